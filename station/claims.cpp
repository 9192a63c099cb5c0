// Registration by claims: see claims.h.
#include "station/claims.h"

#include <algorithm>
#include <cinttypes>

#include "station/extension_file.h"
#include "station/names.h"
#include "station/text.h"

namespace station {
namespace {

// Turns directories that stations create into registered station numbers. make_claim takes a
// number by creating its directory, withdraw_claim puts a mark beside it, and plan_confirmation
// reads both to choose the numbers that a lock holder may confirm. Register keeps confirmed
// numbers as ascending ranges with a gap between neighbours, and the encoder and the strict
// decoder carry it to and from its file. The names on the drive are the state that stations share,
// so both kinds are built by one function.
constexpr std::string_view kFirstLine = "TALVORIX REGISTER 2";
constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// A single number is written twice, as in "5-5", since a word without a dash is refused. `range`
// is set only on success.
bool parse_range(std::string_view word, std::pair<uint16_t, uint16_t>* range) {
  const size_t dash = word.find('-');
  if (dash == std::string_view::npos) return false;
  uint64_t first = 0;
  uint64_t last = 0;
  if (!parse_decimal(word.substr(0, dash), kHighestClaim, &first) ||
      !parse_decimal(word.substr(dash + 1), kHighestClaim, &last) || first < 2 || last < first) {
    return false;
  }
  *range = {static_cast<uint16_t>(first), static_cast<uint16_t>(last)};
  return true;
}

std::string numbered_name(char kind, uint16_t station_number) {
  if (station_number < 2 || station_number > kHighestClaim) return "";
  // Station 100 gives "2S": 100 / 36 is 2, and the remainder 28 is S. The highest, 1295, is 35 *
  // 36 + 35, "ZZ", so two digits always suffice.
  return std::string("TALVORIX.") + kind + kDigits[station_number / 36] +
         kDigits[station_number % 36];
}

// The station number of a withdrawal's name, or 0 for any other name.
uint16_t withdrawal_number(std::string_view name) {
  constexpr std::string_view kPrefix = "TALVORIX.W";
  if (name.size() != kPrefix.size() + 2 || name.substr(0, kPrefix.size()) != kPrefix) return 0;
  uint32_t number = 0;
  for (const char c : name.substr(kPrefix.size())) {
    // The search stops at 36 characters, which keeps the array's terminating zero from passing as
    // a digit. Lower-case letters are not found either.
    const char* digit = std::find(kDigits, kDigits + 36, c);
    if (digit == kDigits + 36) return 0;
    number = number * 36 + static_cast<uint32_t>(digit - kDigits);
  }
  // "00" and "01" are no claimable numbers and count as no withdrawal. Two digits reach 1295 at
  // most, so the result is a valid index for plan_confirmation's table.
  return number >= 2 ? static_cast<uint16_t>(number) : 0;
}

}  // namespace

std::string claim_name(uint16_t station_number) { return numbered_name('K', station_number); }
std::string withdrawal_name(uint16_t station_number) { return numbered_name('W', station_number); }

bool Register::lists(uint16_t station_number) const {
  return std::any_of(claimed.begin(), claimed.end(), [station_number](const auto& r) {
    return r.first <= station_number && station_number <= r.second;
  });
}

void Register::add(uint16_t first, uint16_t last) {
  std::vector<std::pair<uint16_t, uint16_t>> merged;
  for (const auto& r : claimed) {
    // The + 1 makes touching ranges merge too: adding 5-7 to 2-4 and 8-9 gives 2-9. One pass is
    // enough because the ranges already held do not touch each other, so growing over one cannot
    // reach another that was passed over.
    if (r.second + 1 < first || last + 1 < r.first) {
      merged.push_back(r);
    } else {
      first = std::min(first, r.first);
      last = std::max(last, r.second);
    }
  }
  merged.emplace_back(first, last);
  // The merged range was appended last, whatever its place, and decode_register refuses ranges out
  // of order.
  std::sort(merged.begin(), merged.end());
  claimed = std::move(merged);
}

void Register::drop_above(uint16_t count) {
  std::vector<std::pair<uint16_t, uint16_t>> kept;
  for (auto r : claimed) {
    if (r.first > count) continue;
    // A range that straddles the count is cut, not dropped: with a count of 8, 7-9 becomes 7-8.
    r.second = std::min(r.second, count);
    kept.push_back(r);
  }
  claimed = std::move(kept);
}

std::string encode_register(const Register& r) {
  std::string text(kFirstLine);
  text += cformat("\nrun %016" PRIx64 "\nhold %u %u\nclaimed", r.run, unsigned{r.hold},
                  unsigned{r.base});
  if (r.claimed.empty()) text += " none";
  for (const auto& [first, last] : r.claimed)
    text += cformat(" %u-%u", unsigned{first}, unsigned{last});
  text += "\n";
  return text;
}

std::optional<Register> decode_register(std::string_view text) {
  if (text.size() > kRegisterMaxBytes) return std::nullopt;
  std::optional<std::vector<std::string_view>> lines = split_lines(text);
  if (!lines || lines->size() != 4 || (*lines)[0] != kFirstLine) return std::nullopt;
  Register r;
  const std::optional<std::string_view> run = value_of((*lines)[1], "run");
  const std::optional<std::string_view> hold = value_of((*lines)[2], "hold");
  const std::optional<std::string_view> claimed = value_of((*lines)[3], "claimed");
  if (!run || !parse_identity(*run, &r.run) || !hold || !claimed) return std::nullopt;
  const std::optional<std::vector<std::string_view>> marks = split_words(*hold, 2);
  uint64_t mark = 0;
  uint64_t base = 0;
  if (!marks || !parse_decimal((*marks)[0], 0xFFFF, &mark) ||
      !parse_decimal((*marks)[1], 0xFFFF, &base) || base == 0) {
    return std::nullopt;
  }
  r.hold = static_cast<uint16_t>(mark);
  r.base = static_cast<uint16_t>(base);
  // Only this word stands for an empty list; an empty value would fail in parse_range below.
  if (*claimed == "none") return r;
  std::string_view rest = *claimed;
  while (true) {
    const size_t blank = rest.find(' ');
    std::pair<uint16_t, uint16_t> range;
    // At the last word `blank` is npos and substr takes all that remains. A doubled or trailing
    // blank yields an empty word, which is refused.
    if (!parse_range(rest.substr(0, blank), &range)) return std::nullopt;
    // After 2-4, a range from 5 is refused because it should have been written as part of the
    // first; one from 6 is accepted.
    if (!r.claimed.empty() && range.first <= r.claimed.back().second + 1) return std::nullopt;
    r.claimed.push_back(range);
    if (blank == std::string_view::npos) return r;
    rest.remove_prefix(blank + 1);
  }
}

std::optional<Register> read_register(platform::Env& env) {
  std::optional<std::string> text = read_extension_file(env, kRegisterFileName, kRegisterMaxBytes);
  if (!text) return std::nullopt;
  return decode_register(*text);
}

platform::Rc write_register(platform::Env& env, const Register& r) {
  const std::string text = encode_register(r);
  // Checked before anything is written, since decode_register would refuse a longer text. Many
  // separate ranges can reach the limit.
  if (text.size() > kRegisterMaxBytes) return platform::kRcRefused;
  return write_extension_file(env, kRegisterTempName, kRegisterFileName, text);
}

// Any refused create moves on to the next name, since a name that stands is refused with
// another code on each system (and for a moment with a refused access on Windows, while it is
// being removed). Only the first refusal looks whether anything stands there: where nothing
// does, the create itself fails (a read-only drive), and no name would do better.
uint16_t make_claim(platform::Env& env, uint16_t count, platform::Rc* rc) {
  *rc = 0;
  bool looked = false;
  // The counter is wider than the station number, so a count of 65535 does not wrap to 0. Number 1
  // is skipped even where the count is 0.
  for (uint32_t number = std::max<uint32_t>(count + 1u, 2); number <= kHighestClaim; ++number) {
    const std::string name = claim_name(static_cast<uint16_t>(number));
    const platform::Rc made = env.make_dir(name);
    if (made == 0) return static_cast<uint16_t>(number);
    if (!looked) {
      looked = true;
      platform::DirState state = platform::DirState::kAbsent;
      // The call's own result is not looked at: `state` starts as absent, so an inspection that
      // sets nothing ends the search with the create's code.
      env.inspect_dir(name, &state);
      if (state == platform::DirState::kAbsent) {
        *rc = made;
        return 0;
      }
    }
  }
  // The names ran out: *rc is still 0, which tells this from a failed create.
  return 0;
}

platform::Rc withdraw_claim(platform::Env& env, uint16_t station_number) {
  platform::FileHandle file = platform::kNoFile;
  const platform::Rc rc =
      env.open(withdrawal_name(station_number), platform::OpenFlags::kOpenOrCreate, 0, {}, &file);
  if (rc == 0) env.close(file);
  return rc;
}

// The withdrawals are listed first, in one listing of the directory, and then each claim is
// looked at. A withdrawal made after the listing is one whose owner finds its claim listed; one
// made before a lock try that this hold follows is in the listing. Where the listing fails,
// every claim counts as withdrawn: the holder takes the next number, as the 1.61 way.
Confirmation plan_confirmation(platform::Env& env, uint16_t count) {
  std::vector<platform::DirEntry> entries;
  const bool listed = env.list_files("TALVORIX.W", &entries) == 0;
  std::vector<bool> withdrawn(kHighestClaim + 1u, !listed);
  // A name that is no withdrawal marks entry 0, which confirmable never accepts.
  for (const platform::DirEntry& e : entries) withdrawn[withdrawal_number(e.name)] = true;
  const auto confirmable = [&](uint32_t number) {
    // The range test must come before the lookup, which has entries only up to kHighestClaim; it
    // also ends the loops below.
    if (number < 2 || number > kHighestClaim || withdrawn[number]) return false;
    platform::DirState state = platform::DirState::kAbsent;
    env.inspect_dir(claim_name(static_cast<uint16_t>(number)), &state);
    return state == platform::DirState::kEmptyDir;
  };
  // With a count of 4 and claims 5, 6, 8 and 9, the first loop stops at 7, the holder's own
  // number, and the second at 10, so `last` is 9. With no claim at 8, `last` would be 7 as well.
  uint32_t number = count + 1u;
  while (confirmable(number)) ++number;
  Confirmation c;
  c.own = static_cast<uint16_t>(number);
  ++number;
  while (confirmable(number)) ++number;
  c.last = static_cast<uint16_t>(number - 1);
  return c;
}

void remove_claims(platform::Env& env, uint16_t through) {
  uint32_t misses = 0;
  for (uint32_t number = 2; number <= kHighestClaim && misses < kClaimRemovalMisses; ++number) {
    const auto n = static_cast<uint16_t>(number);
    const bool claim = env.remove_dir(claim_name(n)) == 0;
    // Both removals are tried for each number, since a withdrawal may stand without its claim.
    const bool withdrawal = env.remove_file(withdrawal_name(n)) == 0;
    if (claim || withdrawal) {
      misses = 0;
    } else if (number > through) {
      // Gaps up to `through` are not counted, as numbers taken under the lock have no claim. With
      // `through` at 10 and nothing above it, the loop ends after 11 to 42. A removal that fails
      // for another reason counts as a miss too.
      ++misses;
    }
  }
}

void remove_registration_files(platform::Env& env, uint16_t through) {
  remove_claims(env, through);
  env.remove_file(kRegisterFileName);
}

}  // namespace station
