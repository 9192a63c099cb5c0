// The run's record: see json_record.h.
#include "station/json_record.h"

#include <cmath>
#include <cstdlib>
#include <initializer_list>

#include "common/version.h"
#include "station/json_text.h"
#include "station/names.h"
#include "station/text.h"

namespace station {
namespace {

// Real nanoseconds as milliseconds with 3 decimals (whole microseconds, toward zero).
std::string ms_of_ns(int64_t ns) { return fixed_decimal(ns / 1000, 3); }

// A double with `decimals` decimals, or nothing when it does not fit 64 bits in those units.
std::optional<std::string> rounded(double value, int decimals) {
  // Halves round away from zero. With 6 decimals 0.99999987654 becomes 999999.87654 units, rounds
  // to 1000000 and is written as 1.000000.
  const double units = std::round(value * std::pow(10.0, decimals));
  // The negated comparison also turns away NaN, which fails every comparison. The bound lies just
  // under the largest int64_t, so the cast below is always defined.
  if (!(std::fabs(units) < 9.2e18)) return std::nullopt;
  return fixed_decimal(static_cast<int64_t>(units), decimals);
}

// The shortest decimal (no exponent) that reads back as `value`: a time scale as it was given.
std::string shortest(double value) {
  // Tries 0 decimals first and stops at the first text that parses back to the same double: 40
  // gives "40" at once, while 0.1 fails as "0" and passes as "0.1".
  for (int decimals = 0; decimals < 17; ++decimals) {
    std::string text = cformat("%.*f", decimals, value);
    if (std::strtod(text.c_str(), nullptr) == value) return text;
  }
  // Reached when 16 decimals are still too few, as for very small values. This text may then
  // differ slightly from the value.
  return cformat("%.17f", value);
}

// The caller has already written the key, so a value must follow in either case; a missing one
// becomes null and the key stays in the record.
void optional_number(JsonText& j, const std::optional<std::string>& decimal) {
  if (decimal) {
    j.number(*decimal);
  } else {
    j.null();
  }
}

void optional_string(JsonText& j, const std::optional<std::string>& text) {
  if (text) {
    j.string(*text);
  } else {
    j.null();
  }
}

void null_fields(JsonText& j, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    j.key(key);
    j.null();
  }
}

// Both times are cut to whole microseconds, not rounded: 24000123456 ns is written as 24000.123.
void start_end(JsonText& j, const char* key, int64_t start_ns, int64_t end_ns) {
  j.key(key);
  j.begin_object();
  j.key("start");
  j.number(ms_of_ns(start_ns));
  j.key("end");
  j.number(ms_of_ns(end_ns));
  j.end_object();
}

// Nanoseconds are written as microseconds by placing the point three digits from the right, so
// 12345 becomes 12.345. No floating point is involved.
void latency(JsonText& j, const std::optional<std::array<uint64_t, 6>>& ns) {
  if (!ns) {
    null_fields(j, {"latency_us"});
    return;
  }
  j.key("latency_us");
  // The names are paired with the values by index, so their order must follow that of the
  // six-element array.
  static constexpr const char* kNames[] = {"min", "p50", "p90", "p99", "p99_9", "max"};
  j.begin_object();
  for (size_t i = 0; i < ns->size(); ++i) {
    j.key(kNames[i]);
    // The clamp comes before the cast, because a count above INT64_MAX would otherwise turn
    // negative.
    j.number(fixed_decimal(static_cast<int64_t>(std::min<uint64_t>((*ns)[i], INT64_MAX)), 3));
  }
  j.end_object();
}

// Reads per second of the time line KBps uses: the window's real length runs `time_scale`
// times as many seconds there.
std::optional<std::string> reads_per_second(const StationDetail& d, double time_scale) {
  // Each end is converted before the subtraction, so the difference cannot overflow a 64-bit
  // integer.
  const double real_ns =
      static_cast<double>(d.window_end_ns) - static_cast<double>(d.window_start_ns);
  // An empty or reversed window has no rate; returning here also avoids a division by zero.
  if (real_ns <= 0) return std::nullopt;
  // 3000 reads in a real window of 12 s give 250.000 at scale 1 and 6.250 at scale 40.
  return rounded(static_cast<double>(d.reads) * 1e9 / (real_ns * time_scale), 3);
}

// The fields that come from the station's file, each null without one.
void detail_fields(JsonText& j, const std::optional<StationDetail>& d, double time_scale) {
  if (!d) {
    // These must stay the same keys, in the same order, as those written below, so that a pass
    // line has one shape with or without the detail.
    null_fields(
        j, {"bytes", "reads", "reads_per_second", "cache_bypass", "request_bytes", "latency_us"});
    return;
  }
  j.key("bytes");
  j.unsigned_number(d->bytes);
  j.key("reads");
  j.unsigned_number(d->reads);
  j.key("reads_per_second");
  optional_number(j, reads_per_second(*d, time_scale));
  j.key("cache_bypass");
  j.boolean(d->bypass);
  j.key("request_bytes");
  optional_number(j, d->request ? std::optional(std::to_string(*d->request)) : std::nullopt);
  latency(j, d->latency_ns);
}

void timing_fields(JsonText& j, const std::optional<StationDetail>& d) {
  if (!d) {
    // As in detail_fields, this list has to match the keys written below.
    null_fields(j, {"reading_ms", "window_ms", "go_late_ms", "window_overrun_ms"});
    return;
  }
  start_end(j, "reading_ms", d->reading_start_ns, d->reading_end_ns);
  start_end(j, "window_ms", d->window_start_ns, d->window_end_ns);
  j.key("go_late_ms");
  j.number(ms_of_ns(static_cast<int64_t>(std::min<uint64_t>(d->go_late_ns, INT64_MAX))));
  j.key("window_overrun_ms");
  optional_number(j, d->overrun_ns ? std::optional(ms_of_ns(static_cast<int64_t>(
                                         std::min<uint64_t>(*d->overrun_ns, INT64_MAX))))
                                   : std::nullopt);
}

// The detail is written in two halves so that common_window_percent, which comes from the pass and
// not from the station's file, stands between them. Stations are numbered from 1, while the
// vectors are indexed from 0.
void pass_station(JsonText& j, const PassRecord& pass, size_t index, double time_scale) {
  const PassStation& s = pass.stations[index];
  j.begin_object();
  j.key("number");
  j.number(static_cast<int64_t>(index + 1));
  j.key("kbps");
  optional_number(j, s.kbps_milli ? std::optional(fixed_decimal(*s.kbps_milli, 3)) : std::nullopt);
  detail_fields(j, s.detail, time_scale);
  j.key("common_window_percent");
  const std::optional<CommonWindow>& w = pass.common_window;
  // share_tenths needs an entry for each station of the pass whenever a common window exists. The
  // shares are tenths of a percent, so 916 is written as 91.6.
  optional_number(j, w ? std::optional(fixed_decimal(w->share_tenths[index], 1)) : std::nullopt);
  timing_fields(j, s.detail);
  j.end_object();
}

std::optional<std::string> milli(const std::optional<int64_t>& value) {
  if (!value) return std::nullopt;
  return fixed_decimal(*value, 3);
}

void spread(JsonText& j, const Spread& s) {
  j.key("spread");
  j.begin_object();
  j.key("min_kbps");
  optional_number(j, milli(s.min_milli));
  j.key("max_kbps");
  optional_number(j, milli(s.max_milli));
  j.key("jain");
  optional_number(j, s.jain ? rounded(*s.jain, 6) : std::nullopt);
  j.end_object();
}

// The object is written even without a common window: percent is then null and outside is an empty
// array, not null.
void common_window(JsonText& j, const std::optional<CommonWindow>& w) {
  j.key("common_window");
  j.begin_object();
  j.key("percent");
  optional_number(j, w ? std::optional(fixed_decimal(w->percent_tenths, 1)) : std::nullopt);
  j.key("outside");
  j.begin_array();
  if (w) {
    for (uint16_t number : w->outside) j.number(int64_t{number});
  }
  j.end_array();
  j.end_object();
}

void pass(JsonText& j, const PassRecord& p, double time_scale) {
  j.begin_object();
  j.key("size");
  j.number(int64_t{p.size});
  j.key("complete");
  j.boolean(p.complete);
  j.key("aggregate_kbps");
  // An incomplete pass gets null here, because aggregate_milli still holds a number (0 by default)
  // that would read as a measured result.
  optional_number(j,
                  p.complete ? std::optional(fixed_decimal(p.aggregate_milli, 3)) : std::nullopt);
  spread(j, p.spread);
  common_window(j, p.common_window);
  j.key("stations");
  j.begin_array();
  for (size_t i = 0; i < p.stations.size(); ++i) pass_station(j, p, i, time_scale);
  j.end_array();
  j.end_object();
}

void station_facts(JsonText& j, const StationFacts& s, size_t index) {
  j.begin_object();
  j.key("number");
  j.number(static_cast<int64_t>(index + 1));
  j.key("host");
  optional_string(j, s.host);
  j.key("os");
  optional_string(j, s.os);
  j.key("file_system");
  optional_string(j, s.file_system);
  j.key("local_drive");
  // Three states are kept apart: true, false and null for a station whose file system is not
  // known.
  if (s.local_drive) {
    j.boolean(*s.local_drive);
  } else {
    j.null();
  }
  j.end_object();
}

void parameters(JsonText& j, const RunRecord& r) {
  j.key("parameters");
  j.begin_object();
  j.key("graph_name");
  j.string(r.graph_name);
  j.key("test_seconds");
  j.number(int64_t{r.test_seconds});
  j.key("start_size");
  j.number(int64_t{r.start_size});
  j.key("stop_size");
  j.number(int64_t{r.stop_size});
  j.key("step_size");
  j.number(int64_t{r.step_size});
  j.key("stations_in_test");
  j.number(int64_t{r.stations_in_test});
  j.key("cache_bypass");
  j.boolean(r.cache_bypass);
  j.end_object();
}

// *ended_at: where the value of `ended` begins in the text.
void run_fields(JsonText& j, const RunRecord& r, size_t* ended_at) {
  j.key("schema");
  j.number(int64_t{kJsonSchema});
  j.key("program");
  j.string("TALVORIX");
  j.key("version");
  j.string(version::kText);
  j.key("start");
  j.string(r.start);
  j.key("end");
  optional_string(j, r.end);
  // The offset is taken between the key and its value. key() has already added the colon and
  // blank, and a value after a key puts nothing before itself, so the offset lands on the opening
  // quote.
  j.key("ended");
  *ended_at = j.text().size();
  j.string(r.ended);
  j.key("message");
  optional_string(j, r.message);
  parameters(j, r);
  j.key("time_scale");
  // A scale of exactly 1.0 means none was given and is written as null.
  optional_number(j, r.time_scale == 1.0 ? std::nullopt : std::optional(shortest(r.time_scale)));
}

}  // namespace

std::string iso8601_local(const platform::Env::LocalTime& t) {
  // The sign is printed separately, so hours and minutes are split from the magnitude. An offset
  // of -12600 s gives 210 minutes and then "-03:30"; odd seconds are dropped.
  const int offset_minutes = std::abs(t.utc_offset_seconds) / 60;
  return cformat("%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", t.year, t.month, t.day, t.hour,
                 t.minute, t.second, t.utc_offset_seconds < 0 ? '-' : '+', offset_minutes / 60,
                 offset_minutes % 60);
}

std::string passes_file_name(std::string_view graph_name) {
  std::string name = json_file_name(graph_name);
  // Relies on json_file_name ending in the four letters JSON, which are swapped for JSP:
  // LAB2GRAPH1 gives LAB2GRAP.JSP.
  name.replace(name.size() - 4, 4, "JSP");
  return name;
}

RecordHead encode_json_head(const RunRecord& r, const PassesFile& passes) {
  JsonText j;
  size_t ended_at = 0;
  j.begin_object();
  run_fields(j, r, &ended_at);
  j.key("stations");
  j.begin_array();
  for (size_t i = 0; i < r.stations.size(); ++i) station_facts(j, r.stations[i], i);
  j.end_array();
  j.key("pass_file");
  j.begin_object();
  j.key("name");
  j.string(passes.name);
  j.key("count");
  j.unsigned_number(passes.count);
  j.key("bytes");
  j.unsigned_number(passes.bytes);
  j.end_object();
  j.end_object();
  // The value is encoded a second time on its own, only to learn its length with quotes and
  // escapes. Outside a container the writer adds no separator or line feed, so "running" counts 9
  // characters.
  JsonText ended;
  ended.string(r.ended);
  return RecordHead{j.text(), ended_at, ended.text().size()};
}

// Works on a copy, so the head's offset and size stay valid for further calls. The new value may
// be longer or shorter than the old one, and the text after it moves along.
std::string with_ended(const RecordHead& head, std::string_view ended) {
  JsonText value;
  value.string(ended);
  std::string text = head.text;
  text.replace(head.ended_at, head.ended_size, value.text());
  return text;
}

// The one-line layout puts no line break inside the pass, and closing the outermost object adds
// the single line feed that ends it. The time scale affects only reads_per_second.
std::string encode_json_pass(const PassRecord& p, double time_scale) {
  JsonText j(JsonText::Layout::kOneLine);
  pass(j, p, time_scale);
  return j.text();
}

}  // namespace station
