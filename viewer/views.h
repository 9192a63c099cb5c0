// The views that compare, built from loaded runs: several runs' aggregates on one chart, every
// station of one run, its latency, and the scaling verdict of a run of one PC against a run of
// all; each as the lines of a SeriesChart and the PNG's text chunks that say what it shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/graph_format.h"
#include "platform/gfx/png_writer.h"
#include "platform/os/env.h"
#include "viewer/run_record.h"
#include "viewer/series_chart.h"

namespace viewer {

// A graph file read whole (at most 1023 points), with its record when one stands beside it and
// is the file's.
struct LoadedRun {
  std::string name;  // the graph file as messages name it, "LAB2.OUT"
  std::string path;  // the file opened
  platform::FileId id;
  graph::GraphHeader header;
  std::vector<graph::GraphPoint> points;
  std::optional<RecordFigures> record;
};

// The views; kChart is the single chart of one graph file, drawn as it always was.
enum class View { kChart, kRuns, kStations, kLatency, kScaling };

// The view's name as the PNG's "View" chunk and miralto(1) give it.
const char* view_name(View view);

// The transfer sizes of all the runs, each once, largest first.
std::vector<uint32_t> union_sizes(const std::vector<LoadedRun>& runs);

// The station count of a run: its record's stations in test, else the leading number of the
// header's station label ("3 Stations"), else 1.
int64_t station_count(const LoadedRun& run);

// Each run's aggregate as its own line over the union of the sizes.
SeriesChart runs_view(const std::vector<LoadedRun>& runs);

// Each station's KBps of the run's record, one line each with the aggregate, or, beyond
// kMaxStationLines stations, their spread (the band of the smallest to the largest, the median
// line) with the stations that stick out named. The run must have a record.
SeriesChart stations_view(const LoadedRun& run);

// The median station's p50 and the slowest station's p99 per size, on a log scale. The run must
// have a record.
SeriesChart latency_view(const LoadedRun& run);

// One band of sizes of the scaling verdict: its sizes, how many times ALONE's figure ALL
// reached, and the summary line.
struct VerdictBand {
  uint32_t smallest = 0, largest = 0;
  double times = 0;
  std::string line;
};

// The thresholds of the verdict: ALL reaching less than kLimitTimes times ALONE means a limit
// that more PCs do not lift; at least kScaleShare of N times means the PCs scale.
inline constexpr double kLimitTimes = 1.25;
inline constexpr double kScaleShare = 0.8;

// The verdict per band of sizes (each power of two up to the next), over the sizes both runs
// have: ALL's aggregates summed over ALONE's, against n PCs of ALL per PC of ALONE.
std::vector<VerdictBand> scaling_verdict(const LoadedRun& alone, const LoadedRun& all);

// The summary line of a band: "4096-8160 B: 3 PCs reach 1.02 times one PC: the server or its
// link is the limit".
std::string verdict_line(uint32_t smallest, uint32_t largest, int64_t all_pcs, int64_t alone_pcs,
                         double times);

// ALL's aggregate over N times ALONE's per size, with the reference lines of no gain and of
// perfect scaling, and the verdict lines under the plot.
SeriesChart scaling_view(const LoadedRun& alone, const LoadedRun& all,
                         const std::vector<VerdictBand>& verdict);

// The text chunks of a view: "Software", "View", "Runs" (each run's graph file, station label
// and start), "Scale", and for the verdict one "Verdict" chunk per band.
std::vector<gfx::PngText> view_texts(View view, const std::vector<LoadedRun>& runs,
                                     const SeriesSummary& summary,
                                     const std::vector<VerdictBand>& verdict);

}  // namespace viewer
