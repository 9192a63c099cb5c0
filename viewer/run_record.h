// The run's record beside the graph file (<NAME>.JSON, docs/json-format.md) as the viewer uses
// it: figures for the PNG's text chunks (the smallest common window of the passes, the largest
// p99 latency of any station in any pass, the time scale, a shared directory on a station's own
// drive, the sizes read through the cache), and what a wide chart marks (the caption line and
// the hollow bars). The record is outside input: anything wrong with it, or a record of another
// run than the graph file's, gives nothing at all, never a guessed figure.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gfx/png_writer.h"
#include "viewer/graph_file.h"

namespace viewer {

// The record's name for a graph file's path: its ".OUT" replaced by ".JSON" ("runs/LAB2.OUT"
// gives "runs/LAB2.JSON").
std::string record_path(const std::string& graph_path);

// What a record must agree with to be the graph file's: the header's texts and fields, and the
// size of every point, in order (one pass per point).
struct GraphFacts {
  std::string graph_name;
  int64_t test_seconds = 0;
  int64_t step_size = 0;
  std::vector<int64_t> sizes;
  // Each point's aggregate, KBps x 1000: a record of an earlier run with the same parameters
  // (whose record the new run could not write) has other figures. Empty: not checked.
  std::vector<int64_t> aggregates_milli;
};

// The figures of one pass over its stations, for the latency view and the spread of the stations
// view; each missing where no station of the pass gave one.
struct PassFigures {
  std::optional<double> p50;  // the median of the stations' p50 latencies, microseconds
  std::optional<double> p99;  // the largest station p99, microseconds
  std::optional<double> kbps_min, kbps_median, kbps_max;
};

// One station's KBps per pass (missing where its slot could not be read), with the passes in
// which it stood below half or above 1.5 times the pass's median station.
struct StationLine {
  int64_t number = 0;
  std::string host;  // empty when the record names none
  std::vector<std::optional<double>> kbps;
  int64_t passes_low = 0, passes_high = 0;
};

// The most stations drawn one line each; more are drawn as their spread.
inline constexpr size_t kMaxStationLines = 12;

// What the views that compare runs and stations read from a record.
struct RunDetail {
  std::string start;                      // "start", as written; empty when missing
  std::optional<std::string> time_scale;  // "time_scale" as written; none for null
  std::string drive;                      // the stations' file systems, e.g. "fuse.sshfs"
  int64_t stations_in_test = 0;           // parameters.stations_in_test, 0 when missing
  std::vector<PassFigures> passes;        // one per pass
  // Every station of the passes by number, with its KBps per pass only while there are at most
  // kMaxStationLines of them (line.kbps is empty for all when there are more).
  std::vector<StationLine> stations;
};

// What a record that agrees with its graph file gives.
struct RecordFigures {
  // The text chunks, after the graph's own: "Smallest common window", "Largest p99 latency",
  // "Time scale", "Local drive" and "Read through the cache" (their texts: docs/viewer.md).
  std::vector<gfx::PngText> texts;
  // The wide chart's caption line, naming a station's own drive and the time scale; empty when
  // neither applies.
  std::string caption;
  // Per pass (so per point): some station's reads of that pass went through the cache.
  std::vector<bool> through_cache;
  RunDetail detail;
};

// Opens the file of a record's passes by the bare name that the record gives (the record's own
// directory is the opener's to add); nullptr when it cannot be opened.
using PassFileOpener = std::function<std::unique_ptr<ByteSource>(const std::string& name)>;

// The path of the file `name` beside the record at record_path ("runs/LAB2.JSON" and "LAB2.JSP"
// give "runs/LAB2.JSP").
std::string beside_record(const std::string& record_path, const std::string& name);

// The record in source, when it is valid JSON, schema 1 or 2 of TALVORIX, holds the right type
// and range wherever the viewer reads a value, and agrees with `graph`; nothing otherwise. Schema
// 2 keeps the passes in a file of their own, which `open_passes` opens; without it, or when that
// file does not hold the passes the record counts in full, the record gives nothing.
std::optional<RecordFigures> read_record(ByteSource& source, const GraphFacts& graph,
                                         const PassFileOpener& open_passes = {});

}  // namespace viewer
