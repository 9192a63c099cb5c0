// The run's record <NAME>.JSON: what the coordinator knows of the run (when, with which
// parameters, on which stations and file systems) and of every pass (each station's KBps,
// reads, latencies and times, the spread and the common window), and its JSON text: a head
// rewritten whole at every write, and one line per pass in the passes file beside it, which
// only grows. docs/json-format.md has every field.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/env.h"
#include "station/pass_figures.h"
#include "station/station_file.h"

namespace station {

// The layout's version: raised only when a key changes its meaning or the layout its shape (2:
// the passes in a file of their own).
inline constexpr int kJsonSchema = 2;

// One station's part of one pass: its slot, and its detail when its station file was accepted.
struct PassStation {
  std::optional<int64_t> kbps_milli;    // nullopt: the slot could not be read
  std::optional<StationDetail> detail;  // host, os and fs are kept per station, not here
};

struct PassRecord {
  int32_t size = 0;
  // false: a station left during the pass, which holds what the others measured; it has no
  // aggregate and no graph point.
  bool complete = true;
  int64_t aggregate_milli = 0;  // the graph point's value
  Spread spread;
  std::optional<CommonWindow> common_window;
  std::vector<PassStation> stations;  // by index
};

// What a station file says of the station itself; nullopt until one was accepted.
struct StationFacts {
  std::optional<std::string> host, os, file_system;
  std::optional<bool> local_drive;  // the file system is this PC's memory or disk
};

struct RunRecord {
  std::string start;               // ISO 8601, see iso8601_local
  std::optional<std::string> end;  // nullopt while the run goes on
  std::string ended = "running";   // "running", "complete", "time-out" or "failure"
  std::optional<std::string> message;
  std::string graph_name;
  uint16_t test_seconds = 0;
  int32_t start_size = 0, stop_size = 0, step_size = 0;
  uint16_t stations_in_test = 0;
  bool cache_bypass = true;
  double time_scale = 1.0;             // 1: none
  std::vector<StationFacts> stations;  // by index
  std::vector<PassRecord> passes;      // in pass order
};

// "YYYY-MM-DDTHH:MM:SS+hh:mm": the local time with its offset from UTC.
std::string iso8601_local(const platform::Env::LocalTime& time);

// <first 8 characters of the graph name>.JSP: the record's passes file.
std::string passes_file_name(std::string_view graph_name);

// Which passes of the passes file the head counts: the first `count` lines, `bytes` bytes.
struct PassesFile {
  std::string name;
  uint64_t count = 0;
  uint64_t bytes = 0;
};

// The head's text, ended by a line feed, with where the value of `ended` stands in it (its
// quotes included), so that a copy with another ending needs no second encoding.
struct RecordHead {
  std::string text;
  size_t ended_at = 0;
  size_t ended_size = 0;
};

// The record's head <NAME>.JSON: the run's fields and stations, and the passes file's part of
// the record (docs/json-format.md). record.passes is not read.
RecordHead encode_json_head(const RunRecord& record, const PassesFile& passes);
// The head's text with `ended` in place of its own.
std::string with_ended(const RecordHead& head, std::string_view ended);
// One pass as its line of the passes file: one JSON text on one line, ended by a line feed.
std::string encode_json_pass(const PassRecord& pass, double time_scale);

}  // namespace station
