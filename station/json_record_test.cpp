// Tests of the run's record: its JSON text, field by field, and its dates.
#include "station/json_record.h"

#include <gtest/gtest.h>

#include <string>

namespace station {
namespace {

TEST(JsonRecord, DatesAreLocalTimeWithTheOffset) {
  // The offsets cover zero, both signs and parts of an hour: 5 * 3600 + 45 * 60 is 345 minutes,
  // hence +05:45. Second 60 must pass through unchanged, as the fields are printed without a
  // calendar check.
  struct Case {
    platform::Env::LocalTime time;
    const char* text;
  };
  const Case cases[] = {
      {{2026, 1, 15, 10, 0, 0, 3600}, "2026-01-15T10:00:00+01:00"},
      {{2026, 12, 31, 23, 59, 60, 0}, "2026-12-31T23:59:60+00:00"},  // a leap second
      {{2026, 7, 4, 8, 5, 9, -4 * 3600}, "2026-07-04T08:05:09-04:00"},
      {{2026, 3, 1, 0, 0, 0, 5 * 3600 + 45 * 60}, "2026-03-01T00:00:00+05:45"},
      {{2026, 3, 1, 0, 0, 0, -(3 * 3600 + 30 * 60)}, "2026-03-01T00:00:00-03:30"},
  };
  for (const Case& c : cases) EXPECT_EQ(iso8601_local(c.time), c.text);
}

// A pass of two stations: the first with its station file, the second built to the 1.61 layout
// (no file, so every field but its slot is null, and the pass has no common window).
RunRecord two_station_record() {
  RunRecord r;
  r.start = "2026-01-15T10:00:00+01:00";
  r.graph_name = "LAB2";
  r.test_seconds = 12;
  r.start_size = 512;
  r.stop_size = 4096;
  r.step_size = 512;
  r.stations_in_test = 2;
  r.stations.resize(2);
  r.stations[0] = {"pc\"1", "Linux-6.1.0-18-amd64", "fuse.sshfs", false};
  StationDetail d;
  d.reads = 3000;
  d.bytes = 3000ull * 4096;
  d.bypass = true;
  d.request = 4096;
  d.overrun_ns = 1'234'567;
  d.latency_ns = {{1500, 3999, 4100, 9000, 12'345, 2'000'000}};
  d.go_late_ns = 0;
  d.reading_start_ns = 2'000'000'000;
  d.reading_end_ns = 24'000'123'456;
  d.window_start_ns = 8'000'000'000;
  d.window_end_ns = 20'000'000'000;
  PassRecord p;
  p.size = 4096;
  p.aggregate_milli = 2'000'500;
  p.spread = Spread{1'000'000, 1'000'500, 0.99999987654};
  p.stations = {PassStation{1'000'000, d}, PassStation{1'000'500, std::nullopt}};
  r.passes.push_back(p);
  return r;
}

// The indented text `json` on one line: every blank and line break outside its strings gone,
// and a line feed at the end.
std::string on_one_line(const std::string& json) {
  std::string line;
  bool in_string = false;
  for (size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (in_string && c == '\\') {
      line += json.substr(i++, 2);
      continue;
    }
    if (c == '"') in_string = !in_string;
    if (in_string || (c != ' ' && c != '\n')) line += c;
  }
  return line + "\n";
}

TEST(JsonRecord, EveryFieldOfARunningRecord) {
  const RunRecord r = two_station_record();
  const RecordHead head = encode_json_head(r, {"LAB2.JSP", 1, 1234});
  EXPECT_EQ(head.text, R"({
  "schema": 2,
  "program": "TALVORIX",
  "version": "1.61",
  "start": "2026-01-15T10:00:00+01:00",
  "end": null,
  "ended": "running",
  "message": null,
  "parameters": {
    "graph_name": "LAB2",
    "test_seconds": 12,
    "start_size": 512,
    "stop_size": 4096,
    "step_size": 512,
    "stations_in_test": 2,
    "cache_bypass": true
  },
  "time_scale": null,
  "stations": [
    {
      "number": 1,
      "host": "pc\"1",
      "os": "Linux-6.1.0-18-amd64",
      "file_system": "fuse.sshfs",
      "local_drive": false
    },
    {
      "number": 2,
      "host": null,
      "os": null,
      "file_system": null,
      "local_drive": null
    }
  ],
  "pass_file": {
    "name": "LAB2.JSP",
    "count": 1,
    "bytes": 1234
  }
}
)");
  EXPECT_EQ(encode_json_pass(r.passes[0], r.time_scale), on_one_line(R"(
{
  "size": 4096,
  "complete": true,
  "aggregate_kbps": 2000.500,
  "spread": {
    "min_kbps": 1000.000,
    "max_kbps": 1000.500,
    "jain": 1.000000
  },
  "common_window": {
    "percent": null,
    "outside": []
  },
  "stations": [
    {
      "number": 1,
      "kbps": 1000.000,
      "bytes": 12288000,
      "reads": 3000,
      "reads_per_second": 250.000,
      "cache_bypass": true,
      "request_bytes": 4096,
      "latency_us": {
        "min": 1.500,
        "p50": 3.999,
        "p90": 4.100,
        "p99": 9.000,
        "p99_9": 12.345,
        "max": 2000.000
      },
      "common_window_percent": null,
      "reading_ms": {
        "start": 2000.000,
        "end": 24000.123
      },
      "window_ms": {
        "start": 8000.000,
        "end": 20000.000
      },
      "go_late_ms": 0.000,
      "window_overrun_ms": 1.234
    },
    {
      "number": 2,
      "kbps": 1000.500,
      "bytes": null,
      "reads": null,
      "reads_per_second": null,
      "cache_bypass": null,
      "request_bytes": null,
      "latency_us": null,
      "common_window_percent": null,
      "reading_ms": null,
      "window_ms": null,
      "go_late_ms": null,
      "window_overrun_ms": null
    }
  ]
})"));
}

// The stand-by copy is the head with another ending, and nothing else: the same text as the
// head of a record that ended so.
TEST(JsonRecord, AnotherEndingChangesOnlyThatValue) {
  RunRecord r = two_station_record();
  r.stations[1].host = "ended \"running\"";  // the value is found by place, not by its text
  const RecordHead head = encode_json_head(r, {"LAB2.JSP", 0, 0});
  for (const char* ended : {"interrupted", "complete", "time-out", "running"}) {
    RunRecord other = r;
    other.ended = ended;
    EXPECT_EQ(with_ended(head, ended), encode_json_head(other, {"LAB2.JSP", 0, 0}).text) << ended;
  }
  EXPECT_EQ(passes_file_name("LAB2GRAPH1"), "LAB2GRAP.JSP");
}

// The run's end, a common window that names a station, a slot that could not be read, a window
// without reads, and reads per second of the scaled time line.
TEST(JsonRecord, EndedRunWithACommonWindowAndATimeScale) {
  RunRecord r = two_station_record();
  r.end = "2026-01-15T10:05:00+01:00";
  r.ended = "time-out";
  r.message = "Timed out waiting for other stations to finish.";
  r.time_scale = 40;
  PassRecord& p = r.passes[0];
  p.common_window = CommonWindow{{1000, 916}, 916, {2}};
  p.stations[0].detail->latency_ns.reset();
  p.stations[1] = PassStation{std::nullopt, p.stations[0].detail};
  const std::string text =
      encode_json_head(r, {"LAB2.JSP", 1, 1}).text + encode_json_pass(p, r.time_scale);
  for (const char* part : {
           R"("end": "2026-01-15T10:05:00+01:00",)", R"("ended": "time-out",)",
           R"("message": "Timed out waiting for other stations to finish.",)",
           R"("time_scale": 40,)", R"("percent":91.6,"outside":[2])",
           R"("common_window_percent":100.0,)", R"("common_window_percent":91.6,)",
           R"("kbps":null,)", R"("latency_us":null,)",
           R"("reads_per_second":6.250,)",  // 250 per real second, 40 times as many scaled
       }) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
}

}  // namespace
}  // namespace station
