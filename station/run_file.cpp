// The run file: see run_file.h.
#include "station/run_file.h"

#include <array>
#include <vector>

#include "station/extension_file.h"
#include "station/names.h"
#include "station/parameters.h"
#include "station/sync.h"
#include "station/text.h"

namespace station {
namespace {

constexpr std::string_view kFirstLine = "TALVORIX RUN 1";
constexpr std::array<std::string_view, 6> kPhaseNames = {"registration", "starting",   "go",
                                                         "measuring",    "collecting", "ended"};
// No phase of any budget this program sets lasts a day; a larger gap is no coordinator's.
constexpr uint64_t kMaxGapSeconds = 86400;

bool parse_phase(std::string_view text, RunPhase* out) {
  for (size_t i = 0; i < kPhaseNames.size(); ++i) {
    if (text == kPhaseNames[i]) {
      *out = static_cast<RunPhase>(i);
      return true;
    }
  }
  return false;
}

// "sizes <start> <stop> <step>": three values the sync file's header could carry.
bool parse_sizes(std::string_view text, RunFile* run) {
  std::optional<std::vector<std::string_view>> words = split_words(text, 3);
  std::array<uint64_t, 3> v{};
  for (size_t i = 0; i < v.size(); ++i) {
    if (!words || !parse_decimal((*words)[i], 65535, &v[i])) return false;
  }
  run->start_size = static_cast<int32_t>(v[0]);
  run->stop_size = static_cast<int32_t>(v[1]);
  run->step_size = static_cast<int32_t>(v[2]);
  return valid_parameters(run->start_size, run->stop_size, run->step_size, 1);
}

bool parse_fields(const std::vector<std::string_view>& lines, RunFile* run) {
  constexpr std::array<std::string_view, 7> kKeys = {"run",   "marker",  "phase",   "gap",
                                                     "sizes", "seconds", "stations"};
  std::array<std::string_view, kKeys.size()> v;
  for (size_t i = 0; i < kKeys.size(); ++i) {
    std::optional<std::string_view> value = value_of(lines[i + 1], kKeys[i]);
    if (!value) return false;
    v[i] = *value;
  }
  uint64_t gap = 0, seconds = 0, stations = 0;
  const bool ok = parse_identity(v[0], &run->run) &&
                  parse_decimal(v[1], UINT64_MAX, &run->marker) && run->marker >= 1 &&
                  parse_phase(v[2], &run->phase) && parse_decimal(v[3], kMaxGapSeconds, &gap) &&
                  parse_sizes(v[4], run) && parse_decimal(v[5], 65535, &seconds) &&
                  valid_test_seconds(static_cast<uint16_t>(seconds)) &&
                  parse_decimal(v[6], 65534, &stations);
  run->gap_seconds = static_cast<uint32_t>(gap);
  run->test_seconds = static_cast<uint16_t>(seconds);
  run->stations = static_cast<uint16_t>(stations);
  return ok;
}

// The protocol's waits at their full budgets, in milliseconds of pauses.
constexpr uint64_t kLockWaitMs = uint64_t{kLockBudget} * kLockPauseMs;
constexpr uint64_t kLockedReadMs = uint64_t{kLockedReadBudget} * kPollPauseMs;
constexpr uint64_t kBarrierWaitMs = uint64_t{kBarrierPolls} * kPollPauseMs;
// A measurement of several stations: the 2 s pause, the warm-up to 6 s after it, the window
// (the test time) and the 4 s tail.
constexpr uint64_t kMeasurementFrameMs = 2000 + 6000 + 4000;

uint64_t phase_gap_ms(RunPhase phase, uint16_t test_seconds) {
  switch (phase) {
    case RunPhase::kRegistration:  // to the start wait's first refresh, then from one to the next
      return kRegistrationRefreshGapMs;
    case RunPhase::kStarting:    // fixing the stations in test; the first go is under that lock
    case RunPhase::kCollecting:  // the collection, then the next go's lock and read
      return kLockWaitMs + kLockedReadMs;
    case RunPhase::kGo:  // the start barrier: lock, read, wait
      return kLockWaitMs + kLockedReadMs + kBarrierWaitMs;
    case RunPhase::kMeasuring:  // the measurement, then the finish barrier and its wait
      return kMeasurementFrameMs + uint64_t{test_seconds} * 1000 + kLockWaitMs + kLockedReadMs +
             kBarrierWaitMs;
    case RunPhase::kEnded:
      break;
  }
  return 0;
}

}  // namespace

std::string encode_run_file(const RunFile& r) {
  return cformat(
      "%s\nrun %016llx\nmarker %llu\nphase %s\ngap %u\nsizes %d %d %d\nseconds %u\n"
      "stations %u\n",
      std::string(kFirstLine).c_str(), static_cast<unsigned long long>(r.run),
      static_cast<unsigned long long>(r.marker),
      std::string(kPhaseNames[static_cast<size_t>(r.phase)]).c_str(), r.gap_seconds, r.start_size,
      r.stop_size, r.step_size, static_cast<unsigned>(r.test_seconds),
      static_cast<unsigned>(r.stations));
}

std::optional<RunFile> decode_run_file(std::string_view text) {
  if (text.size() > kRunFileMaxBytes) return std::nullopt;
  std::optional<std::vector<std::string_view>> lines = split_lines(text);
  if (!lines || lines->size() != 8 || (*lines)[0] != kFirstLine) return std::nullopt;
  RunFile run;
  if (!parse_fields(*lines, &run)) return std::nullopt;
  return run;
}

uint32_t phase_gap_seconds(RunPhase phase, uint16_t test_seconds) {
  const uint64_t ms = phase_gap_ms(phase, test_seconds);
  return static_cast<uint32_t>((ms * 5 + 3999) / 4000);  // x 1.25, rounded up to seconds
}

std::optional<RunFile> read_run_file(platform::Env& env) {
  std::optional<std::string> text = read_extension_file(env, kRunFileName, kRunFileMaxBytes);
  if (!text) return std::nullopt;
  return decode_run_file(*text);
}

platform::Rc write_run_file(platform::Env& env, const RunFile& run) {
  return write_extension_file(env, kRunTempName, kRunFileName, encode_run_file(run));
}

}  // namespace station
