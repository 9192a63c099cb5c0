// The run's record <NAME>.JSON: what the coordinator knows of the run (when, with which
// parameters, on which stations and file systems) and of every pass (each station's KBps,
// reads, latencies and times, the spread and the common window), and its JSON text.
// docs/json-format.md has every field.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/env.h"
#include "station/pass_figures.h"
#include "station/station_file.h"

namespace station {

// The layout's version: raised only when a key changes its meaning.
inline constexpr int kJsonSchema = 1;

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

// The record's JSON text, ended by a line feed (docs/json-format.md).
std::string encode_json_record(const RunRecord& record);

}  // namespace station
