// The look at the other stations' files: see file_watch.h.
#include "station/file_watch.h"

namespace station {
namespace {

constexpr std::string_view kStationFilePrefix = "TALVORIX.S";

int base36_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return -1;
}

bool same_entry(const platform::DirEntry& a, const platform::DirEntry& b) {
  return a.size == b.size && a.id == b.id && a.modified_ns == b.modified_ns;
}

}  // namespace

// The length check comes first, so the last two characters are exactly those after the prefix.
// "00" also yields 0, the value for no station; "ZZ" yields 1295.
uint16_t station_number_of(std::string_view name) {
  if (name.size() != kStationFilePrefix.size() + 2 || !name.starts_with(kStationFilePrefix)) {
    return 0;
  }
  const int high = base36_digit(name[name.size() - 2]);
  const int low = base36_digit(name[name.size() - 1]);
  if (high < 0 || low < 0) return 0;
  return static_cast<uint16_t>(high * 36 + low);
}

void FileWatch::look(platform::Env& env, uint16_t count) {
  if (seen_.size() < count) seen_.resize(count);
  // The counter is read before it is raised, so the first look is a full one, then the ninth.
  const bool full = looks_++ % kFullLookEvery == 0;
  ++listings_;
  to_read_.clear();
  if (env.list_files(std::string(kStationFilePrefix), &entries_) != 0) {
    for (uint16_t number = 1; number <= count; ++number) {
      // Forgetting the entry makes the next listing that succeeds read the file again, as there is
      // nothing left to compare it with.
      seen_[number - 1] = Seen{};
      to_read_.push_back(number);
    }
  } else {
    std::vector<bool> listed(count, false);
    for (const platform::DirEntry& entry : entries_) {
      const uint16_t number = station_number_of(entry.name);
      // Keeps the index inside both vectors, which are sure to hold only `count` elements.
      if (number == 0 || number > count) continue;
      listed[number - 1] = true;
      Seen& seen = seen_[number - 1];
      // An unchanged entry keeps the file read by an earlier look.
      if (!full && seen.listed && same_entry(seen.entry, entry)) continue;
      seen.listed = true;
      seen.entry = entry;
      to_read_.push_back(number);
    }
    for (uint16_t number = 1; number <= count; ++number) {
      // A name that vanished loses its entry too, so it is read afresh if it comes back.
      if (!listed[number - 1]) seen_[number - 1] = Seen{};
    }
  }
  read_listed(env, to_read_);
}

void FileWatch::read_now(platform::Env& env, const std::vector<uint16_t>& numbers) {
  for (const uint16_t number : numbers) {
    if (seen_.size() < number) seen_.resize(number);
    seen_[number - 1].listed = false;  // its entry is unknown now
  }
  read_listed(env, numbers);
}

// Callers size seen_ beforehand: growing it while the tasks run would move the elements they write
// to. Numbers start at 1 and should not repeat, so that no two tasks share an element.
void FileWatch::read_listed(platform::Env& env, const std::vector<uint16_t>& numbers) {
  // Each task reads one file into its own entry: the reads' round trips overlap where the
  // Env runs them at once.
  env.for_each_at_once(numbers.size(), [&](size_t i) {
    seen_[numbers[i] - 1].file = read_station_word(env, numbers[i]);
  });
  reads_ += numbers.size();
}

const std::optional<StationFile>& FileWatch::file(uint16_t number) const {
  // Gives the empty case something that outlives the call to refer to. A reference into seen_
  // lasts only until a later look resizes it.
  static const std::optional<StationFile> kNone;
  if (number == 0 || number > seen_.size()) return kNone;
  return seen_[number - 1].file;
}

}  // namespace station
