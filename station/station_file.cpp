// A station's own file: see station_file.h.
#include "station/station_file.h"

#include <vector>

#include "station/extension_file.h"
#include "station/text.h"

namespace station {
namespace {

// Files are written only under this first line, while reading takes this one or the one below, and
// which of them matched decides which key list the detail is read with.
constexpr std::string_view kFirstLine = "TALVORIX STATION 3";
// The layout of the build before, which a station of it still writes.
constexpr std::string_view kFirstLineV2 = "TALVORIX STATION 2";
// The detail's keys, which follow the run and the station when the file has a detail.
constexpr std::array<std::string_view, 14> kKeys = {
    "host",   "os",      "fs",         "local",      "pass",       "kbps_milli", "window",
    "bypass", "request", "latency_ns", "go_late_ns", "reading_ns", "window_ns",  "overrun_ns"};
// The same order as kKeys without local, request and overrun_ns. parse_fields puts those three
// back by position, so a change to either list must be matched there.
constexpr std::array<std::string_view, 11> kKeysV2 = {
    "host",   "os",         "fs",         "pass",       "kbps_milli", "window",
    "bypass", "latency_ns", "go_late_ns", "reading_ns", "window_ns"};
constexpr std::string_view kNone = "none";
// A word's position is cast to platform::Locality and back, so the order here must follow the
// enumerators.
constexpr std::array<std::string_view, 3> kLocalityWords = {"elsewhere", "memory", "disk"};
// Indexed by StationPhase in both directions, so the order is part of the file's layout.
constexpr std::array<std::string_view, 3> kPhaseWords = {"registered", "measuring", "finishing"};
// Indexed by Leaving for writing, and the index found is cast back to Leaving on reading. The last
// word takes a station number after it.
constexpr std::array<std::string_view, 5> kLeavingWords = {"interrupt", "terminate", "hangup",
                                                           "failure", "after"};
// The same index as kLeavingWords, in words for people. A reason added to one array needs its
// entry in the other at the same place.
constexpr std::array<std::string_view, 5> kLeavingReasons = {
    "interrupted (Ctrl-C)", "terminated (SIGTERM)", "its terminal closed (SIGHUP)",
    "stopped on a failure of its own", "stopped because another station left"};
// The longest expected phase a reader takes: a day.
constexpr uint64_t kMaxExpectSeconds = 86400;

// The number becomes two base-36 digits: station 40 with kind 'S' gives 40 / 36 = 1 and 40 % 36 =
// 4, so "TALVORIX.S14". Station 0 and numbers past the highest give an empty name, which the
// callers take as having no file. The highest must stay below 36 * 36 = 1296, or the first digit
// would index past kDigits.
std::string name_with(char kind, uint16_t station_number) {
  if (station_number == 0 || station_number > kHighestStationWithFile) return "";
  constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  return std::string("TALVORIX.") + kind + kDigits[station_number / 36] +
         kDigits[station_number % 36];
}

// The format strings use %llu and %lld, and the 64-bit types need not be long long on each
// platform, so the arguments are cast to match.
unsigned long long ull(uint64_t v) { return static_cast<unsigned long long>(v); }
long long ll(int64_t v) { return static_cast<long long>(v); }

std::string encode_latency(const std::optional<std::array<uint64_t, 6>>& latency) {
  if (!latency) return std::string(kNone);
  const std::array<uint64_t, 6>& l = *latency;
  return cformat("%llu %llu %llu %llu %llu %llu", ull(l[0]), ull(l[1]), ull(l[2]), ull(l[3]),
                 ull(l[4]), ull(l[5]));
}

// "none" succeeds and leaves *out untouched, so the caller has to pass an optional that is still
// empty.
bool parse_run(std::string_view text, std::optional<uint64_t>* out) {
  if (text == kNone) return true;
  uint64_t run = 0;
  if (!parse_identity(text, &run)) return false;
  *out = run;
  return true;
}

// Takes what detail_token produces: one to kDetailTokenMaxBytes printable ASCII characters, with
// no blank among them.
bool parse_token(std::string_view text, std::string* out) {
  if (text.empty() || text.size() > kDetailTokenMaxBytes) return false;
  for (char c : text) {
    // Covers bytes above 127 whether char is signed or not: they are either negative, and so below
    // the blank, or greater than '~'.
    if (c <= ' ' || c > '~') return false;
  }
  *out = std::string(text);
  return true;
}

// "<pass> <size>": a pass from 1 and a size the sync file's header could carry.
bool parse_pass(std::string_view text, StationDetail* d) {
  std::optional<std::vector<std::string_view>> w = split_words(text, 2);
  uint64_t pass = 0, size = 0;
  // "3 4096" is pass 3 at size 4096. Zero is refused for both, and consistent() relies on this
  // because it divides by the size.
  if (!w || !parse_decimal((*w)[0], UINT32_MAX, &pass) || pass == 0 ||
      !parse_decimal((*w)[1], 65535, &size) || size == 0) {
    return false;
  }
  d->pass = static_cast<uint32_t>(pass);
  d->size = static_cast<int32_t>(size);
  return true;
}

// Unsigned numbers, `count` of them, each at most INT64_MAX so that differences stay signed.
bool parse_counts(std::string_view text, size_t count, uint64_t* out) {
  std::optional<std::vector<std::string_view>> w = split_words(text, count);
  if (!w) return false;
  // A number that fails leaves the earlier ones already stored in `out`, so the caller must not
  // use the array after false.
  for (size_t i = 0; i < count; ++i) {
    if (!parse_decimal((*w)[i], INT64_MAX, &out[i])) return false;
  }
  return true;
}

bool parse_latency(std::string_view text, std::optional<std::array<uint64_t, 6>>* out) {
  if (text == kNone) return true;
  std::array<uint64_t, 6> l{};
  if (!parse_counts(text, l.size(), l.data())) return false;
  // Equal neighbours pass: 5 5 7 7 9 9 is valid, while 5 4 7 7 9 9 is not.
  for (size_t i = 1; i < l.size(); ++i) {
    if (l[i] < l[i - 1]) return false;  // percentiles never fall
  }
  *out = l;
  return true;
}

bool parse_times(std::string_view text, int64_t* start, int64_t* end) {
  std::optional<std::vector<std::string_view>> w = split_words(text, 2);
  // An interval of no length is accepted. *start and *end may have been written even when the
  // result is false.
  return w && parse_signed((*w)[0], start) && parse_signed((*w)[1], end) && *start <= *end;
}

bool parse_bypass(std::string_view text, bool* out) {
  if (text != "0" && text != "1") return false;
  *out = text == "1";
  return true;
}

// What no station writes: latencies without reads or reads without them, more bytes than the
// reads of the size carry (a failed read adds none), a window outside the reading.
bool consistent(const StationDetail& d) {
  const uint64_t size = static_cast<uint64_t>(d.size);
  // The bytes divided by the size, rounded up: 10000 bytes at size 4096 need 2 + 1 = 3 reads. More
  // reads than that are fine, fewer are not.
  const uint64_t reads_needed = d.bytes / size + (d.bytes % size != 0 ? 1 : 0);
  // A request is never smaller than the transfer it serves: 4096 for size 1000 fits, 512 for size
  // 4096 does not. Without a request there is nothing to check.
  const bool request_fits = !d.request || (*d.request >= size && *d.request <= kLargestRequest);
  // The first comparison demands both or neither: no reads with no latencies, or some reads with
  // latencies.
  return (d.reads == 0) == !d.latency_ns && reads_needed <= d.reads && request_fits &&
         d.reading_start_ns <= d.window_start_ns && d.window_end_ns <= d.reading_end_ns;
}

// The index of `word` in `words`, or nothing.
template <size_t N>
std::optional<size_t> word_index(const std::array<std::string_view, N>& words,
                                 std::string_view word) {
  for (size_t i = 0; i < N; ++i) {
    if (words[i] == word) return i;
  }
  return std::nullopt;
}

bool parse_locality(std::string_view text, std::optional<platform::Locality>* out) {
  if (text == kNone) return true;
  const std::optional<size_t> i = word_index(kLocalityWords, text);
  if (i) *out = static_cast<platform::Locality>(*i);
  return i.has_value();
}

// A number up to `max`, or none.
template <typename T>
bool parse_optional(std::string_view text, uint64_t max, std::optional<T>* out) {
  // As in parse_run, "none" leaves *out as it came. `max` must fit T, since the value is cast
  // without another check.
  if (text == kNone) return true;
  uint64_t v = 0;
  if (!parse_decimal(text, max, &v)) return false;
  *out = static_cast<T>(v);
  return true;
}

// The values of a version 3 detail, or of a version 2 one (`v2`), which lacks the local,
// request and overrun_ns lines.
bool parse_fields(const std::vector<std::string_view>& values, bool v2, StationDetail* d) {
  // A copy, since the older layout is widened in place to the 14 positions that the code below
  // reads.
  std::vector<std::string_view> v = values;
  if (v2) {
    // The positions are those of kKeys, so the lower one goes first: the blank at 3 moves bypass
    // to 7 and latency_ns to 8, and the one at 8 then lands between them. In the other order
    // request would end up one place too late.
    for (size_t at : {3, 8}) v.insert(v.begin() + static_cast<std::ptrdiff_t>(at), kNone);
    v.push_back(kNone);
  }
  // Read as unsigned up to INT64_MAX, so that a negative rate is refused and the cast to int64_t
  // below keeps the value.
  uint64_t kbps = 0;
  std::array<uint64_t, 2> window{};
  // The chain stops at the first value that fails and leaves *d half filled, so a caller has to
  // drop it on false.
  const bool ok = parse_token(v[0], &d->host) && parse_token(v[1], &d->os) &&
                  parse_token(v[2], &d->fs) && parse_locality(v[3], &d->locality) &&
                  parse_pass(v[4], d) && parse_decimal(v[5], INT64_MAX, &kbps) &&
                  parse_counts(v[6], 2, window.data()) && parse_bypass(v[7], &d->bypass) &&
                  parse_optional(v[8], kLargestRequest, &d->request) &&
                  parse_latency(v[9], &d->latency_ns) && parse_counts(v[10], 1, &d->go_late_ns) &&
                  parse_times(v[11], &d->reading_start_ns, &d->reading_end_ns) &&
                  parse_times(v[12], &d->window_start_ns, &d->window_end_ns) &&
                  parse_optional(v[13], INT64_MAX, &d->overrun_ns);
  d->kbps_milli = static_cast<int64_t>(kbps);
  d->reads = window[0];
  d->bytes = window[1];
  // consistent() runs only once each value has parsed, as it divides by a size that must not be
  // zero.
  return ok && consistent(*d);
}

// "<phase> <pass> <expected seconds>": a pass only past registration.
bool parse_phase(std::string_view text, StationWord* w) {
  std::optional<std::vector<std::string_view>> v = split_words(text, 3);
  if (!v) return false;
  const std::optional<size_t> phase = word_index(kPhaseWords, (*v)[0]);
  uint64_t pass = 0, expect = 0;
  if (!phase || !parse_decimal((*v)[1], UINT32_MAX, &pass) ||
      !parse_decimal((*v)[2], kMaxExpectSeconds, &expect)) {
    return false;
  }
  w->phase = static_cast<StationPhase>(*phase);
  w->pass = static_cast<uint32_t>(pass);
  w->expect_seconds = static_cast<uint32_t>(expect);
  // Pass 0 and the registered phase go together: "registered 0 30" is taken, "registered 1 30" and
  // "measuring 0 30" are refused.
  return (w->phase == StationPhase::kRegistered) == (w->pass == 0);
}

// "<why>", or "after <station>" for a station that stopped because that one left first.
bool parse_leaving(std::string_view text, StationWord* w) {
  const size_t blank = text.find(' ');
  // Without a blank the position is npos, and substr then takes the whole text as the word.
  const std::optional<size_t> why = word_index(kLeavingWords, text.substr(0, blank));
  if (!why) return false;
  w->leaving = static_cast<Leaving>(*why);
  // The other reasons stand alone, so "failure 3" is refused.
  if (w->leaving != Leaving::kAfter) return blank == std::string_view::npos;
  uint64_t after = 0;
  // "after 7" names station 7. A bare "after" and "after 0" are refused.
  if (blank == std::string_view::npos ||
      !parse_decimal(text.substr(blank + 1), kHighestStationWithFile, &after) || after == 0) {
    return false;
  }
  w->after = static_cast<uint16_t>(after);
  return true;
}

// The values of `keys.size()` lines from lines[*at] on, each its key, one blank and a value.
template <size_t N>
std::optional<std::vector<std::string_view>> values_of(
    const std::vector<std::string_view>& lines, size_t* at,
    const std::array<std::string_view, N>& keys) {
  // Checked up front, so that the loop can index the lines without looking at the end each time.
  if (lines.size() < *at + N) return std::nullopt;
  std::vector<std::string_view> values;
  for (const std::string_view key : keys) {
    // The keys must come in exactly the order of `keys`. *at moves on even when a line does not
    // match, so it means nothing after a failure.
    std::optional<std::string_view> value = value_of(lines[(*at)++], key);
    if (!value) return std::nullopt;
    values.push_back(*value);
  }
  return values;
}

template <typename T>
std::string optional_number(const std::optional<T>& v) {
  return v ? std::to_string(*v) : std::string(kNone);
}

std::string encode_detail(const StationDetail& d) {
  const std::string locality = d.locality
                                   ? std::string(kLocalityWords[static_cast<size_t>(*d.locality)])
                                   : std::string(kNone);
  // The lines must keep the keys and the order of kKeys, because values_of matches them one by
  // one. The three names go through detail_token so that each stays one word that parse_token
  // takes back.
  return cformat(
      "host %s\nos %s\nfs %s\nlocal %s\npass %u %d\nkbps_milli %lld\nwindow %llu %llu\n"
      "bypass %d\nrequest %s\nlatency_ns %s\ngo_late_ns %llu\nreading_ns %lld %lld\n"
      "window_ns %lld %lld\noverrun_ns %s\n",
      detail_token(d.host).c_str(), detail_token(d.os).c_str(), detail_token(d.fs).c_str(),
      locality.c_str(), d.pass, d.size, ll(d.kbps_milli), ull(d.reads), ull(d.bytes),
      d.bypass ? 1 : 0, optional_number(d.request).c_str(), encode_latency(d.latency_ns).c_str(),
      ull(d.go_late_ns), ll(d.reading_start_ns), ll(d.reading_end_ns), ll(d.window_start_ns),
      ll(d.window_end_ns), optional_number(d.overrun_ns).c_str());
}

// The run, the station and the detail when there is one, from lines[1] on; *at ends past them.
bool decode_head(const std::vector<std::string_view>& lines, bool v2, size_t* at, StationFile* f) {
  constexpr std::array<std::string_view, 2> kHead = {"run", "station"};
  std::optional<std::vector<std::string_view>> head = values_of(lines, at, kHead);
  uint64_t station = 0;
  if (!head || !parse_run((*head)[0], &f->run) ||
      !parse_decimal((*head)[1], kHighestStationWithFile, &station) || station == 0) {
    return false;
  }
  f->station = static_cast<uint16_t>(station);
  // The detail is optional and known by its first key. Otherwise *at stays on this line, which the
  // caller reads as the phase.
  if (*at >= lines.size() || !lines[*at].starts_with("host ")) return true;
  std::optional<std::vector<std::string_view>> values =
      v2 ? values_of(lines, at, kKeysV2) : values_of(lines, at, kKeys);
  StationDetail d;
  if (!values || !parse_fields(*values, v2, &d)) return false;
  // The detail's own lines carry neither run nor station, so both are copied from the head for
  // callers that receive the detail alone.
  d.run = f->run;
  d.station = f->station;
  f->detail = d;
  return true;
}

}  // namespace

std::string station_file_name(uint16_t station_number) { return name_with('S', station_number); }

std::string station_temp_file_name(uint16_t station_number) {
  return name_with('T', station_number);
}

std::string detail_token(std::string_view text) {
  std::string token(text.substr(0, kDetailTokenMaxBytes));
  for (char& c : token) {
    if (c <= ' ' || c > '~') c = '?';
  }
  return token.empty() ? "unknown" : token;
}

// Run, station and pass all come from the detail, so the word and the detail agree as
// decode_station_file demands.
StationFile finishing_file(const StationDetail& detail, uint32_t expect_seconds) {
  StationFile f;
  f.run = detail.run;
  f.station = detail.station;
  f.detail = detail;
  f.word = StationWord{StationPhase::kFinishing, detail.pass, expect_seconds, std::nullopt};
  return f;
}

std::string_view leaving_word(Leaving why) { return kLeavingWords[static_cast<size_t>(why)]; }

std::string_view leaving_reason(Leaving why) { return kLeavingReasons[static_cast<size_t>(why)]; }

// The text ends right after "leaving ". Appending a word of kLeavingWords other than "after" and a
// line feed gives what encode_station_file writes for that reason. Any leaving already set is
// cleared in the copy, or the line would appear twice.
std::string encode_until_leaving(const StationFile& f) {
  StationFile open = f;
  open.word.leaving.reset();
  return encode_station_file(open) + "leaving ";
}

std::string encode_station_file(const StationFile& f) {
  // An identity is written with leading zeros to 16 hexadecimal digits, so 0x2a becomes
  // 000000000000002a.
  const std::string run = f.run ? cformat("%016llx", ull(*f.run)) : std::string(kNone);
  std::string text = cformat("%s\nrun %s\nstation %u\n", std::string(kFirstLine).c_str(),
                             run.c_str(), static_cast<unsigned>(f.station));
  if (f.detail) text += encode_detail(*f.detail);
  const StationWord& w = f.word;
  text +=
      cformat("phase %s %u %u\n", std::string(kPhaseWords[static_cast<size_t>(w.phase)]).c_str(),
              w.pass, w.expect_seconds);
  // The leaving line is built in up to three pieces, such as "leaving after 7" and its line feed.
  // An empty optional compares unequal to kAfter, so without a reason nothing is added.
  if (w.leaving) text += cformat("leaving %s", std::string(leaving_word(*w.leaving)).c_str());
  if (w.leaving == Leaving::kAfter) text += cformat(" %u", static_cast<unsigned>(w.after));
  if (w.leaving) text += "\n";
  return text;
}

// All or nothing: a line that is unknown, out of order or left over makes the whole file count as
// unreadable.
std::optional<StationFile> decode_station_file(std::string_view text) {
  if (text.size() > kStationFileMaxBytes) return std::nullopt;
  std::optional<std::vector<std::string_view>> lines = split_lines(text);
  if (!lines || lines->empty()) return std::nullopt;
  const bool v2 = (*lines)[0] == kFirstLineV2;
  if (!v2 && (*lines)[0] != kFirstLine) return std::nullopt;
  StationFile f;
  size_t at = 1;
  // decode_head leaves `at` behind the head and any detail, and the phase line must still follow.
  if (!decode_head(*lines, v2, &at, &f) || at >= lines->size()) return std::nullopt;
  std::optional<std::string_view> phase = value_of((*lines)[at++], "phase");
  if (!phase || !parse_phase(*phase, &f.word)) return std::nullopt;
  // A detail belongs to the pass the station finishes, or to the one before the pass it
  // measures.
  if (f.detail && f.detail->pass != f.word.pass &&
      !(f.word.phase == StationPhase::kMeasuring && f.detail->pass + 1 == f.word.pass)) {
    // Finishing pass 5 with a detail of pass 4 ends here, measuring pass 5 with that detail does
    // not. A registered station is at pass 0, so it can carry no detail.
    return std::nullopt;
  }
  if (at < lines->size()) {
    std::optional<std::string_view> leaving = value_of((*lines)[at++], "leaving");
    if (!leaving || !parse_leaving(*leaving, &f.word)) return std::nullopt;
  }
  if (at != lines->size()) return std::nullopt;
  return f;
}

// An invalid number, a failed read, a malformed file and a wrong station all give std::nullopt,
// and the caller cannot tell them apart.
std::optional<StationFile> read_station_word(platform::Env& env, uint16_t station_number) {
  const std::string name = station_file_name(station_number);
  if (name.empty()) return std::nullopt;
  std::optional<std::string> text = read_extension_file(env, name, kStationFileMaxBytes);
  if (!text) return std::nullopt;
  std::optional<StationFile> file = decode_station_file(*text);
  // The number inside must match the one in the name, or another station's word would be taken for
  // this one's.
  if (!file || file->station != station_number) return std::nullopt;
  return file;
}

// Also empty for a valid file that has no detail yet, as when the station has only registered.
std::optional<StationDetail> read_station_file(platform::Env& env, uint16_t station_number) {
  std::optional<StationFile> file = read_station_word(env, station_number);
  if (!file) return std::nullopt;
  return file->detail;
}

// The names come from file.station, so that field decides which file is replaced. A number without
// a name is refused before anything is written.
platform::Rc write_station_file(platform::Env& env, const StationFile& file) {
  const std::string name = station_file_name(file.station);
  if (name.empty()) return platform::kRcRefused;
  return write_extension_file(env, station_temp_file_name(file.station), name,
                              encode_station_file(file));
}

// Written as finishing the detail's pass, with no expected seconds and no leaving.
platform::Rc write_station_file(platform::Env& env, const StationDetail& detail) {
  return write_station_file(env, finishing_file(detail, 0));
}

platform::Rc remove_station_file(platform::Env& env, uint16_t station_number) {
  const std::string name = station_file_name(station_number);
  // A station that can have no file has nothing to remove, which counts as success here, unlike in
  // writing.
  if (name.empty()) return 0;
  platform::Rc first = 0;
  for (const std::string& n : {name, station_temp_file_name(station_number)}) {
    // The temporary file is tried even if removing the first one failed. A file that is not there
    // is no error, and the first real error is the one returned.
    const platform::Rc rc = env.remove_file(n);
    if (rc != 0 && rc != platform::kRcNotFound && first == 0) first = rc;
  }
  return first;
}

}  // namespace station
