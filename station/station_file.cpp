// A station's own file: see station_file.h.
#include "station/station_file.h"

#include <cerrno>
#include <vector>

#include "station/extension_file.h"
#include "station/text.h"

namespace station {
namespace {

constexpr std::string_view kFirstLine = "TALVORIX STATION 1";
constexpr std::array<std::string_view, 13> kKeys = {
    "run",    "station", "host",       "os",         "fs",         "pass",     "kbps_milli",
    "window", "bypass",  "latency_ns", "go_late_ns", "reading_ns", "window_ns"};
constexpr std::string_view kNone = "none";

std::string name_with(char kind, uint16_t station_number) {
  if (station_number == 0 || station_number > kHighestStationWithFile) return "";
  constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  return std::string("TALVORIX.") + kind + kDigits[station_number / 36] +
         kDigits[station_number % 36];
}

unsigned long long ull(uint64_t v) { return static_cast<unsigned long long>(v); }
long long ll(int64_t v) { return static_cast<long long>(v); }

std::string encode_latency(const std::optional<std::array<uint64_t, 6>>& latency) {
  if (!latency) return std::string(kNone);
  const std::array<uint64_t, 6>& l = *latency;
  return cformat("%llu %llu %llu %llu %llu %llu", ull(l[0]), ull(l[1]), ull(l[2]), ull(l[3]),
                 ull(l[4]), ull(l[5]));
}

bool parse_run(std::string_view text, std::optional<uint64_t>* out) {
  if (text == kNone) return true;
  uint64_t run = 0;
  if (!parse_identity(text, &run)) return false;
  *out = run;
  return true;
}

bool parse_token(std::string_view text, std::string* out) {
  if (text.empty() || text.size() > kDetailTokenMaxBytes) return false;
  for (char c : text) {
    if (c <= ' ' || c > '~') return false;
  }
  *out = std::string(text);
  return true;
}

// "<pass> <size>": a pass from 1 and a size the sync file's header could carry.
bool parse_pass(std::string_view text, StationDetail* d) {
  std::optional<std::vector<std::string_view>> w = split_words(text, 2);
  uint64_t pass = 0, size = 0;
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
  for (size_t i = 0; i < count; ++i) {
    if (!parse_decimal((*w)[i], INT64_MAX, &out[i])) return false;
  }
  return true;
}

bool parse_latency(std::string_view text, std::optional<std::array<uint64_t, 6>>* out) {
  if (text == kNone) return true;
  std::array<uint64_t, 6> l{};
  if (!parse_counts(text, l.size(), l.data())) return false;
  for (size_t i = 1; i < l.size(); ++i) {
    if (l[i] < l[i - 1]) return false;  // percentiles never fall
  }
  *out = l;
  return true;
}

bool parse_times(std::string_view text, int64_t* start, int64_t* end) {
  std::optional<std::vector<std::string_view>> w = split_words(text, 2);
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
  const uint64_t reads_needed = d.bytes / size + (d.bytes % size != 0 ? 1 : 0);
  return (d.reads == 0) == !d.latency_ns && reads_needed <= d.reads &&
         d.reading_start_ns <= d.window_start_ns && d.window_end_ns <= d.reading_end_ns;
}

bool parse_fields(const std::array<std::string_view, kKeys.size()>& v, StationDetail* d) {
  uint64_t station = 0, kbps = 0;
  std::array<uint64_t, 2> window{};
  const bool ok =
      parse_run(v[0], &d->run) && parse_decimal(v[1], kHighestStationWithFile, &station) &&
      station >= 1 && parse_token(v[2], &d->host) && parse_token(v[3], &d->os) &&
      parse_token(v[4], &d->fs) && parse_pass(v[5], d) && parse_decimal(v[6], INT64_MAX, &kbps) &&
      parse_counts(v[7], 2, window.data()) && parse_bypass(v[8], &d->bypass) &&
      parse_latency(v[9], &d->latency_ns) && parse_counts(v[10], 1, &d->go_late_ns) &&
      parse_times(v[11], &d->reading_start_ns, &d->reading_end_ns) &&
      parse_times(v[12], &d->window_start_ns, &d->window_end_ns);
  d->station = static_cast<uint16_t>(station);
  d->kbps_milli = static_cast<int64_t>(kbps);
  d->reads = window[0];
  d->bytes = window[1];
  return ok && consistent(*d);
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

std::string encode_station_file(const StationDetail& d) {
  const std::string run = d.run ? cformat("%016llx", ull(*d.run)) : std::string(kNone);
  return cformat(
      "%s\nrun %s\nstation %u\nhost %s\nos %s\nfs %s\npass %u %d\nkbps_milli %lld\n"
      "window %llu %llu\nbypass %d\nlatency_ns %s\ngo_late_ns %llu\nreading_ns %lld %lld\n"
      "window_ns %lld %lld\n",
      std::string(kFirstLine).c_str(), run.c_str(), static_cast<unsigned>(d.station),
      detail_token(d.host).c_str(), detail_token(d.os).c_str(), detail_token(d.fs).c_str(), d.pass,
      d.size, ll(d.kbps_milli), ull(d.reads), ull(d.bytes), d.bypass ? 1 : 0,
      encode_latency(d.latency_ns).c_str(), ull(d.go_late_ns), ll(d.reading_start_ns),
      ll(d.reading_end_ns), ll(d.window_start_ns), ll(d.window_end_ns));
}

std::optional<StationDetail> decode_station_file(std::string_view text) {
  if (text.size() > kStationFileMaxBytes) return std::nullopt;
  std::optional<std::vector<std::string_view>> lines = split_lines(text);
  if (!lines || lines->size() != kKeys.size() + 1 || (*lines)[0] != kFirstLine) {
    return std::nullopt;
  }
  std::array<std::string_view, kKeys.size()> values;
  for (size_t i = 0; i < kKeys.size(); ++i) {
    std::optional<std::string_view> value = value_of((*lines)[i + 1], kKeys[i]);
    if (!value) return std::nullopt;
    values[i] = *value;
  }
  StationDetail detail;
  if (!parse_fields(values, &detail)) return std::nullopt;
  return detail;
}

std::optional<StationDetail> read_station_file(platform::Env& env, uint16_t station_number) {
  const std::string name = station_file_name(station_number);
  if (name.empty()) return std::nullopt;
  std::optional<std::string> text = read_extension_file(env, name, kStationFileMaxBytes);
  if (!text) return std::nullopt;
  std::optional<StationDetail> detail = decode_station_file(*text);
  if (!detail || detail->station != station_number) return std::nullopt;
  return detail;
}

platform::Rc write_station_file(platform::Env& env, const StationDetail& detail) {
  const std::string name = station_file_name(detail.station);
  if (name.empty()) return EINVAL;
  return write_extension_file(env, station_temp_file_name(detail.station), name,
                              encode_station_file(detail));
}

platform::Rc remove_station_file(platform::Env& env, uint16_t station_number) {
  const std::string name = station_file_name(station_number);
  if (name.empty()) return 0;
  platform::Rc first = 0;
  for (const std::string& n : {name, station_temp_file_name(station_number)}) {
    const platform::Rc rc = env.remove_file(n);
    if (rc != 0 && rc != ENOENT && first == 0) first = rc;
  }
  return first;
}

}  // namespace station
