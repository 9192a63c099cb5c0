// The comparing views: the series of each view from the runs' points and records, and the
// scaling verdict with its rule.
#include "viewer/views.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "viewer/graph_file.h"

namespace viewer {
namespace {

double kbps_of(const graph::GraphPoint& p) { return static_cast<double>(p.kbps_milli) / 1000.0; }

// The slot of each size in the union, largest first.
std::map<uint32_t, size_t, std::greater<>> slots_of(const std::vector<uint32_t>& sizes) {
  // A size listed twice keeps its last index, since each assignment overwrites the one before.
  // Lists from union_sizes hold no duplicates, so there each size has exactly one slot.
  std::map<uint32_t, size_t, std::greater<>> slots;
  for (size_t i = 0; i < sizes.size(); ++i) slots[sizes[i]] = i;
  return slots;
}

// A run's aggregate per slot of `sizes`.
std::vector<std::optional<double>> aggregate_values(const LoadedRun& run,
                                                    const std::vector<uint32_t>& sizes) {
  const auto slots = slots_of(sizes);
  // Every slot starts empty, so a size the run never measured stays a gap and does not become a
  // zero figure.
  std::vector<std::optional<double>> values(sizes.size());
  for (const graph::GraphPoint& p : run.points) {
    if (auto at = slots.find(p.file_size); at != slots.end()) values[at->second] = kbps_of(p);
  }
  return values;
}

// Per-pass values of the record placed on the run's own sizes (pass i is point i).
std::vector<std::optional<double>> pass_values(const LoadedRun& run,
                                               const std::vector<uint32_t>& sizes,
                                               const std::vector<std::optional<double>>& passes) {
  const auto slots = slots_of(sizes);
  std::vector<std::optional<double>> values(sizes.size());
  // Point i and pass i are paired by index, and the shorter list ends the loop. The size then
  // picks the slot: with sizes {8192, 4096}, a run whose only point is 4096 and passes {300}, the
  // result is {empty, 300}.
  for (size_t i = 0; i < run.points.size() && i < passes.size(); ++i) {
    if (auto at = slots.find(run.points[i].file_size); at != slots.end()) {
      values[at->second] = passes[i];
    }
  }
  return values;
}

// "2026-12-21 15:49" of the record's start.
std::string start_text(const std::string& start) {
  // Position 10 is read and 16 characters are taken below, so a shorter text is returned
  // unchanged.
  if (start.size() < 16) return start;
  std::string text = start.substr(0, 16);
  if (text[10] == 'T') text[10] = ' ';
  return text;
}

// Without a record the label ends after the station label, as in "A: 1 Station". An empty start or
// drive is left out together with its comma.
std::string run_label(const LoadedRun& run) {
  std::string label = run.header.graph_name + ": " + run.header.station_label;
  if (!run.record) return label;
  const RunDetail& d = run.record->detail;
  if (!d.start.empty()) label += ", " + start_text(d.start);
  if (!d.drive.empty()) label += ", " + d.drive;
  return label;
}

std::string station_name(const StationLine& line) {
  return line.host.empty() ? "station " + std::to_string(line.number) : line.host;
}

std::string pcs(int64_t n) { return n == 1 ? "one PC" : std::to_string(n) + " PCs"; }

// 0: a limit that more PCs do not lift; 2: the PCs scale; 1: between. Judged on the figure as
// the line gives it, to 2 decimals, so that a line never contradicts its own figure.
int verdict_class(double times, double n) {
  // The tolerance absorbs binary rounding: 0.8 * 3 comes out slightly above 2.4 in a double, so
  // without it a shown 2.40 against 3 PCs would miss the scaling class.
  constexpr double kEpsilon = 1e-9;
  const double shown = std::round(times * 100) / 100;
  // The limit is tested first and wins where the two ranges overlap. With n = 1 a figure of 1.00
  // passes the 0.8 share but is still class 0. A raw 1.249 is shown as 1.25 and so passes on to
  // the next test.
  if (shown < kLimitTimes - kEpsilon) return 0;
  return shown >= kScaleShare * n - kEpsilon ? 2 : 1;
}

std::string times_text(double times) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", times);
  return text;
}

}  // namespace

const char* view_name(View view) {
  switch (view) {
    case View::kChart:
      return "chart";
    case View::kRuns:
      return "runs";
    case View::kStations:
      return "stations";
    case View::kLatency:
      return "latency";
    case View::kScaling:
      return "scaling";
  }
  // Reached only for a value outside the enumerators. The switch has no default, which lets a
  // compiler warn when a new view is not handled.
  return "";
}

std::vector<uint32_t> union_sizes(const std::vector<LoadedRun>& runs) {
  std::vector<uint32_t> sizes;
  for (const LoadedRun& run : runs) {
    for (const graph::GraphPoint& p : run.points) sizes.push_back(p.file_size);
  }
  // std::unique drops only neighbouring equals, so the sort has to come first. The descending
  // order also fixes the slot order of every series built on this list.
  std::sort(sizes.begin(), sizes.end(), std::greater<>());
  sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
  return sizes;
}

// The result is at least 1, which lets the callers divide by it when they work out PCs of ALL per
// PC of ALONE.
int64_t station_count(const LoadedRun& run) {
  if (run.record && run.record->detail.stations_in_test > 0) {
    return run.record->detail.stations_in_test;
  }
  int64_t n = 0;
  for (char c : run.header.station_label) {
    if (c < '0' || c > '9') break;
    // The cap is applied at each digit, so a long run of digits cannot overflow n. "3 Stations"
    // gives 3; a label that does not begin with a digit leaves 0, which becomes 1 below.
    n = std::min<int64_t>(n * 10 + (c - '0'), 65535);
  }
  return n > 0 ? n : 1;
}

SeriesChart runs_view(const std::vector<LoadedRun>& runs) {
  SeriesChart c;
  c.title = std::to_string(runs.size()) + " Runs Compared";
  c.sizes = union_sizes(runs);
  for (size_t i = 0; i < runs.size(); ++i) {
    // The run's index picks both colour and marker, and the marker shapes repeat after kMarkers
    // runs.
    c.series.push_back({run_label(runs[i]), series_colour(i), static_cast<int>(i % kMarkers), false,
                        aggregate_values(runs[i], c.sizes)});
  }
  return c;
}

SeriesChart stations_view(const LoadedRun& run) {
  SeriesChart c;
  // The optional is dereferenced unchecked, so the caller must make sure that the run has a
  // record.
  const RunDetail& d = run.record->detail;
  c.title = "Every Station of " + run.header.graph_name;
  c.sizes = union_sizes({run});
  const bool lines = d.stations.size() <= kMaxStationLines;
  if (lines) {
    for (size_t i = 0; i < d.stations.size(); ++i) {
      c.series.push_back({station_name(d.stations[i]), series_colour(i),
                          static_cast<int>(i % kMarkers), false,
                          pass_values(run, c.sizes, d.stations[i].kbps)});
    }
    c.series.push_back({"aggregate", gfx::kWhite, 0, true, aggregate_values(run, c.sizes)});
    return c;
  }
  // One entry is pushed per pass, in pass order, because pass_values matches entry i to the run's
  // point i.
  std::vector<std::optional<double>> low, median, high;
  for (const PassFigures& f : d.passes) {
    low.push_back(f.kbps_min);
    median.push_back(f.kbps_median);
    high.push_back(f.kbps_max);
  }
  c.band = Band{std::to_string(d.stations.size()) + " stations, smallest to largest",
                pass_values(run, c.sizes, low), pass_values(run, c.sizes, high)};
  c.series.push_back({"median station", gfx::kYellow, 0, false, pass_values(run, c.sizes, median)});
  // A station sticks out when it stood below half or above 1.5 times the pass's median in at
  // least half of the passes.
  std::string out;
  const int64_t passes = static_cast<int64_t>(d.passes.size());
  for (const StationLine& line : d.stations) {
    // Doubling the count compares with half the passes without a fraction: one pass of two is
    // enough, while three passes need two. Low is tested first, so a station that qualifies both
    // ways is named low.
    const char* how = 2 * line.passes_low >= passes    ? " low"
                      : 2 * line.passes_high >= passes ? " high"
                                                       : nullptr;
    // With no passes, 0 >= 0 would call every station low, hence the second test.
    if (how == nullptr || passes == 0) continue;
    out += (out.empty() ? "" : ", ") + station_name(line) + how;
  }
  c.legend_notes.push_back(out.empty() ? "No station sticks out of the median's 0.5 to 1.5 times"
                                       : "Sticking out: " + out);
  return c;
}

SeriesChart latency_view(const LoadedRun& run) {
  SeriesChart c;
  const RunDetail& d = run.record->detail;
  c.title = "Read Latency of " + run.header.graph_name;
  c.caption = "Read Time, log scale";
  c.axis = SeriesAxis::kLatency;
  c.sizes = union_sizes({run});
  // The figures are already reduced to one value per pass in the record; here they are only moved
  // from pass order to size slots.
  std::vector<std::optional<double>> p50, p99;
  for (const PassFigures& f : d.passes) {
    p50.push_back(f.p50);
    p99.push_back(f.p99);
  }
  c.series.push_back(
      {"p50 of the median station", series_colour(0), 0, false, pass_values(run, c.sizes, p50)});
  c.series.push_back(
      {"p99 of the slowest station", series_colour(1), 1, false, pass_values(run, c.sizes, p99)});
  return c;
}

std::string verdict_line(uint32_t smallest, uint32_t largest, int64_t all_pcs, int64_t alone_pcs,
                         double times) {
  static const char* const conclusions[] = {
      "the server or its link is the limit",
      "the PCs scale in part: the drive or the network limits them",
      "the PCs scale; the drive is not yet the limit",
  };
  // alone_pcs must not be zero. With 4 PCs against 2, n is 2, so scaling begins at 1.6 times.
  const double n = static_cast<double>(all_pcs) / static_cast<double>(alone_pcs);
  const std::string sizes = smallest == largest
                                ? std::to_string(smallest)
                                : std::to_string(smallest) + "-" + std::to_string(largest);
  return sizes + " B: " + pcs(all_pcs) + " reach " + times_text(times) + " times " +
         pcs(alone_pcs) + ": " + conclusions[verdict_class(times, n)];
}

std::vector<VerdictBand> scaling_verdict(const LoadedRun& alone, const LoadedRun& all) {
  std::map<uint32_t, double> alone_kbps;
  for (const graph::GraphPoint& p : alone.points) alone_kbps[p.file_size] = kbps_of(p);
  // Bands by the power of two at or below each size, smallest band first.
  std::map<int, VerdictBand> bands;
  // Keyed like bands: first sums ALL's figures, second sums ALONE's for the same sizes.
  std::map<int, std::pair<double, double>> sums;
  for (const graph::GraphPoint& p : all.points) {
    auto a = alone_kbps.find(p.file_size);
    // A size that ALONE lacks has nothing to be compared with. Size 0 has no logarithm, and 0 also
    // marks a band whose smallest is not yet set.
    if (a == alone_kbps.end() || p.file_size == 0) continue;
    // 4096 to 8191 give 12, and 8192 starts band 13.
    const int band = static_cast<int>(std::floor(std::log2(static_cast<double>(p.file_size))));
    VerdictBand& b = bands[band];
    b.smallest = b.smallest == 0 ? p.file_size : std::min(b.smallest, p.file_size);
    b.largest = std::max(b.largest, p.file_size);
    sums[band].first += kbps_of(p);
    sums[band].second += a->second;
  }
  std::vector<VerdictBand> out;
  for (auto& [band, b] : bands) {
    const auto [all_sum, alone_sum] = sums[band];
    // A band where ALONE's figures sum to zero is dropped, as there is nothing to divide by.
    if (!(alone_sum > 0)) continue;
    // A ratio of sums, not a mean of ratios, so sizes with higher throughput weigh more.
    b.times = all_sum / alone_sum;
    b.line = verdict_line(b.smallest, b.largest, station_count(all), station_count(alone), b.times);
    out.push_back(b);
  }
  return out;
}

SeriesChart scaling_view(const LoadedRun& alone, const LoadedRun& all,
                         const std::vector<VerdictBand>& verdict) {
  SeriesChart c;
  const int64_t all_pcs = station_count(all), alone_pcs = station_count(alone);
  const double n = static_cast<double>(all_pcs) / static_cast<double>(alone_pcs);
  c.title = "Scaling: " + all.header.graph_name + " over " + alone.header.graph_name;
  char caption[64];
  // Cutting at ".00" prints a whole ratio as "3", while 1.50 has no match and stays whole.
  std::snprintf(caption, sizeof caption, "All over %s x Alone",
                times_text(n).substr(0, times_text(n).find(".00")).c_str());
  c.caption = caption;
  c.axis = SeriesAxis::kRatio;
  c.sizes = union_sizes({alone, all});
  const auto alone_values = aggregate_values(alone, c.sizes);
  const auto all_values = aggregate_values(all, c.sizes);
  std::vector<std::optional<double>> share(c.sizes.size());
  for (size_t i = 0; i < c.sizes.size(); ++i) {
    if (alone_values[i] && all_values[i] && *alone_values[i] > 0) {
      // With 3 PCs against one, 3000 over 3 x 1000 gives 1.0, perfect scaling. A size missing from
      // either run, or with a zero ALONE figure, stays a gap.
      share[i] = *all_values[i] / (n * *alone_values[i]);
    }
  }
  c.series.push_back({run_label(all) + " over " + pcs(all_pcs) + " x " + alone.header.graph_name,
                      series_colour(0), 0, false, share});
  // If ALL only equals ALONE, the share is 1 / n, which places the "no gain" line: 1/3 for three
  // PCs against one.
  c.references = {{1.0, pcs(all_pcs) + " x " + pcs(alone_pcs)}, {1.0 / n, "no gain"}};
  // Under the plot, neighbouring bands of the same conclusion share a line.
  for (size_t i = 0; i < verdict.size();) {
    size_t end = i;
    double low = verdict[i].times, high = verdict[i].times;
    while (end + 1 < verdict.size() &&
           verdict_class(verdict[end + 1].times, n) == verdict_class(verdict[i].times, n)) {
      ++end;
      low = std::min(low, verdict[end].times);
      high = std::max(high, verdict[end].times);
    }
    // Any figure of the group gives the same conclusion, because all its bands have one class.
    // Passing low also puts a known text into the line for the replacement below.
    std::string line =
        verdict_line(verdict[i].smallest, verdict[end].largest, all_pcs, alone_pcs, low);
    if (high != low) {
      const std::string from = " reach " + times_text(low) + " ";
      // The search text is built by the same times_text call that verdict_line uses, so it is
      // found. If the wording " reach " changes there, it must change here too, or replace throws
      // on the failed find.
      line.replace(line.find(from), from.size(),
                   " reach " + times_text(low) + " to " + times_text(high) + " ");
    }
    c.notes.push_back(line);
    i = end + 1;
  }
  // At most three notes remain: two conclusions and the pointer to the full list.
  if (c.notes.size() > 2) {
    c.notes.resize(2);
    c.notes.push_back("... every band's line is printed and in the PNG's text chunks");
  }
  return c;
}

std::vector<gfx::PngText> view_texts(View view, const std::vector<LoadedRun>& runs,
                                     const SeriesSummary& summary,
                                     const std::vector<VerdictBand>& verdict) {
  std::string run_list;
  for (const LoadedRun& run : runs) {
    if (!run_list.empty()) run_list += "; ";
    run_list += run.name + " (" + run.header.station_label;
    if (run.record && !run.record->detail.start.empty()) {
      run_list += ", " + run.record->detail.start;
    }
    run_list += ")";
  }
  std::string scale;
  for (size_t i = 0; i < summary.scale_labels.size(); ++i) {
    scale += (i == 0 ? "" : ", ") + summary.scale_labels[i];
  }
  // Latency labels carry their own units, such as "10us" and "1ms", so no common unit is added.
  if (!summary.unit.empty() && view != View::kLatency) scale += " " + summary.unit;
  std::vector<gfx::PngText> texts = {
      {"Software",
       "MIRALTO " + std::to_string(kVersionMajor) + "." + std::to_string(kVersionMinor)},
      {"View", view_name(view)},
      {"Runs", run_list},
      {"Scale", scale},
  };
  // One chunk per band, unmerged, so the bands that the chart's notes join or leave out are still
  // here. An empty verdict adds none.
  for (const VerdictBand& b : verdict) texts.push_back({"Verdict", b.line});
  return texts;
}

}  // namespace viewer
