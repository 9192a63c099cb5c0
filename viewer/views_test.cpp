// The views that compare: the verdict's summary lines from a table of cases, its bands, and
// pixel checks of small cases of the comparing chart (a few known points, exact pixels).
#include "viewer/views.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/graph_testing.h"
#include "platform/gfx/painter.h"
#include "viewer/memory_source.h"
#include "viewer/series_chart.h"

namespace viewer {
namespace {

LoadedRun run_of(const std::string& name, const std::string& stations,
                 const std::vector<graph::GraphPoint>& points) {
  LoadedRun run;
  run.name = name + ".OUT";
  run.header = graph::lab2_header();
  run.header.graph_name = name;
  run.header.station_label = stations;
  run.points = points;
  return run;
}

TEST(Verdict, SummaryLinesFromTheRule) {
  struct Case {
    uint32_t smallest, largest;
    int64_t all, alone;
    double times;
    const char* line;
  };
  const Case cases[] = {
      {4096, 8192, 3, 1, 1.02,
       "4096-8192 B: 3 PCs reach 1.02 times one PC: the server or its link is the limit"},
      {4096, 8192, 3, 1, 2.9,
       "4096-8192 B: 3 PCs reach 2.90 times one PC: the PCs scale; the drive is not yet the "
       "limit"},
      {512, 1023, 3, 1, 1.25,  // the limit's threshold is the first value of the middle
       "512-1023 B: 3 PCs reach 1.25 times one PC: the PCs scale in part: the drive or the "
       "network limits them"},
      {512, 512, 3, 1, 2.4,  // 0.8 x 3 PCs: scaling
       "512 B: 3 PCs reach 2.40 times one PC: the PCs scale; the drive is not yet the limit"},
      {512, 512, 3, 1, 2.39,
       "512 B: 3 PCs reach 2.39 times one PC: the PCs scale in part: the drive or the network "
       "limits them"},
      {32, 63, 4, 2, 1.7,  // N is 4 PCs over 2: 1.6 is the share that scales
       "32-63 B: 4 PCs reach 1.70 times 2 PCs: the PCs scale; the drive is not yet the limit"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(verdict_line(c.smallest, c.largest, c.all, c.alone, c.times), c.line);
  }
}

// Bands are the powers of two up to the next, over the sizes both runs have; ALL's figures
// summed over ALONE's.
TEST(Verdict, BandsOverTheSizesOfBothRuns) {
  const LoadedRun alone =
      run_of("ALONE", "1 Station", {{8192, 100000}, {6144, 100000}, {4096, 100000}, {1024, 50000}});
  const LoadedRun all =
      run_of("ALL", "3 Stations", {{8192, 300000}, {4096, 200000}, {2048, 10}, {1024, 50000}});
  const std::vector<VerdictBand> bands = scaling_verdict(alone, all);
  ASSERT_EQ(bands.size(), 3u);
  EXPECT_EQ(bands[0].line,
            "1024 B: 3 PCs reach 1.00 times one PC: the server or its link is the limit");
  EXPECT_EQ(bands[1].smallest, 4096u);
  EXPECT_EQ(bands[1].largest, 4096u);
  EXPECT_DOUBLE_EQ(bands[1].times, 2.0);
  EXPECT_EQ(bands[2].smallest, 8192u);
  EXPECT_DOUBLE_EQ(bands[2].times, 3.0);
  EXPECT_EQ(union_sizes({alone, all}), (std::vector<uint32_t>{8192, 6144, 4096, 2048, 1024}));
}

// Two runs over the union of their sizes: sizes 2048 and 1024 on columns 464 and 208; a scale of
// 0 to 2500 KiB/s in steps of 500 (the first that reaches above 1.1 x 2000 within ten), so 2000
// KBps stands on row 167, 1000 on 263 and 500 on 311. Run A is a yellow line with square
// markers, run B, which has only 2048, one light-cyan cross.
TEST(SeriesChart, RunsOnTheUnionOfTheirSizes) {
  const std::vector<LoadedRun> runs = {run_of("A", "1 Station", {{2048, 1000000}, {1024, 500000}}),
                                       run_of("B", "2 Stations", {{2048, 2000000}})};
  const SeriesChart chart = runs_view(runs);
  EXPECT_EQ(chart.title, "2 Runs Compared");
  EXPECT_EQ(chart.series[0].label, "A: 1 Station");
  gfx::Canvas c;
  gfx::Painter p(c);
  SeriesSummary summary;
  draw_series_chart(p, chart, &summary);
  EXPECT_EQ(summary.scale_labels,
            (std::vector<std::string>{"0", "500", "1000", "1500", "2000", "2500"}));
  EXPECT_EQ(summary.unit, "KiB/s");
  // A's square markers, 5 x 5 outlines.
  for (auto [x, y] : {std::pair{464, 263}, std::pair{208, 311}}) {
    for (int d = -2; d <= 2; ++d) {
      EXPECT_EQ(c.at(x + d, y - 2), gfx::kYellow) << x << "," << y;
      EXPECT_EQ(c.at(x + d, y + 2), gfx::kYellow) << x << "," << y;
      EXPECT_EQ(c.at(x - 2, y + d), gfx::kYellow) << x << "," << y;
    }
  }
  // Its line between them: one yellow pixel per column, on the straight line within a row.
  for (int x = 220; x <= 452; x += 8) {
    const double y = 263 + (464.0 - x) * 48.0 / 256.0;
    int found = -1;
    for (int row = 250; row <= 320; ++row) {
      if (c.at(x, row) == gfx::kYellow) found = row;
    }
    EXPECT_NEAR(found, y, 1.0) << "column " << x;
  }
  // B's cross at (464, 167) and no line from it.
  for (int d = -2; d <= 2; ++d) {
    EXPECT_EQ(c.at(464 + d, 167 + d), gfx::kLightCyan) << d;
    EXPECT_EQ(c.at(464 + d, 167 - d), gfx::kLightCyan) << d;
  }
  for (int x = 81; x < 450; ++x) {
    for (int y = 121; y < 360; ++y) ASSERT_NE(c.at(x, y), gfx::kLightCyan) << x << "," << y;
  }
  // The legend: each run's sample line on row 54 and 64 from column 36.
  for (int x = 36; x <= 52; ++x) {
    if (x >= 42 && x <= 46) continue;  // the marker
    EXPECT_EQ(c.at(x, 54), gfx::kYellow) << x;
    EXPECT_EQ(c.at(x, 64), gfx::kLightCyan) << x;
  }
}

// A spread: the band from the smallest to the largest station in dark grey under the median
// line; and a latency on whole decades, 10 us to 1000 us over rows 359.7 to 119.7.
TEST(SeriesChart, SpreadBandAndLogScale) {
  SeriesChart band;
  band.sizes = {4096};
  band.band = Band{"spread", {1000.0}, {2000.0}};
  band.series.push_back({"median", gfx::kYellow, 5, false, {1500.0}});
  gfx::Canvas c;
  gfx::Painter p(c);
  SeriesSummary summary;
  draw_series_chart(p, band, &summary);
  // 0 to 2500 in steps of 500: 2000 on row 167, 1000 on 263, the median 1500 on 215.
  EXPECT_EQ(c.at(100, 168), gfx::kDarkGrey);
  EXPECT_EQ(c.at(100, 263), gfx::kDarkGrey);
  EXPECT_EQ(c.at(100, 264), gfx::kBlack);
  EXPECT_EQ(c.at(100, 166), gfx::kBlack);
  EXPECT_EQ(c.at(336, 215), gfx::kYellow);  // the filled square at the slot's middle

  SeriesChart latency;
  latency.axis = SeriesAxis::kLatency;
  latency.sizes = {4096, 2048};
  latency.series.push_back({"p50", gfx::kYellow, 0, false, {10.0, 1000.0}});
  gfx::Canvas l;
  gfx::Painter lp(l);
  draw_series_chart(lp, latency, &summary);
  EXPECT_EQ(summary.scale_labels, (std::vector<std::string>{"10us", "100us", "1ms"}));
  EXPECT_EQ(l.at(464, 359 - 2), gfx::kYellow);  // 10 us: the square around row 359
  EXPECT_EQ(l.at(208, 119 + 2), gfx::kYellow);  // 1000 us: around row 119
}

// The scaling view of ALL (3 stations) at 3 times ALONE's figure: the share 1.0 on a scale of 0
// to 1.2 by 0.2 stands on row 159, on the dashed white line of perfect scaling; the line of no
// gain, 1/3, on row 293; the verdict under the plot.
TEST(SeriesChart, ScalingAgainstItsReferenceLines) {
  const LoadedRun alone = run_of("ALONE", "1 Station", {{2048, 1000000}});
  const LoadedRun all = run_of("ALL", "3 Stations", {{2048, 3000000}});
  const std::vector<VerdictBand> verdict = scaling_verdict(alone, all);
  const SeriesChart chart = scaling_view(alone, all, verdict);
  ASSERT_EQ(chart.notes.size(), 1u);
  EXPECT_EQ(chart.notes[0],
            "2048 B: 3 PCs reach 3.00 times one PC: the PCs scale; the drive is not yet the limit");
  gfx::Canvas c;
  gfx::Painter p(c);
  SeriesSummary summary;
  draw_series_chart(p, chart, &summary);
  EXPECT_EQ(summary.scale_labels,
            (std::vector<std::string>{"0.0", "0.2", "0.4", "0.6", "0.8", "1.0", "1.2"}));
  for (int d = -2; d <= 2; ++d) EXPECT_EQ(c.at(336 + d, 157), gfx::kYellow) << d;
  for (int row : {159, 293}) {
    std::string dashes;
    for (int x = 81; x <= 96; ++x) dashes += c.at(x, row) == gfx::kWhite ? '#' : '.';
    EXPECT_EQ(dashes, "####....####....") << "row " << row;
  }
}

// A record of `stations` stations over the passes of 2048 and 1024 bytes: station n reads
// kbps(n, pass) with p50 10 x n and p99 100 x n microseconds; station 2 names no host.
std::string station_record(int stations, double (*kbps)(int, int)) {
  std::string hosts, passes;
  for (int n = 1; n <= stations; ++n) {
    hosts += std::string(n > 1 ? ", " : "") + "{\"number\": " + std::to_string(n) +
             ", \"host\": " + (n == 2 ? std::string("null") : "\"pc" + std::to_string(n) + "\"") +
             "}";
  }
  for (int pass = 0; pass < 2; ++pass) {
    std::string list;
    for (int n = 1; n <= stations; ++n) {
      list += std::string(n > 1 ? ", " : "") + "{\"number\": " + std::to_string(n) +
              ", \"kbps\": " + std::to_string(kbps(n, pass)) +
              ", \"latency_us\": {\"p50\": " + std::to_string(10 * n) +
              ", \"p99\": " + std::to_string(100 * n) + "}}";
    }
    passes += std::string(pass > 0 ? ", " : "") + "{\"size\": " + (pass == 0 ? "2048" : "1024") +
              ", \"stations\": [" + list + "]}";
  }
  return R"({"schema": 1, "program": "TALVORIX", "time_scale": null,
             "parameters": {"graph_name": "LAB2", "test_seconds": 12, "step_size": 1024},
             "stations": [)" +
         hosts + R"(], "passes": [)" + passes + "]}";
}

LoadedRun recorded_run(const std::string& doc) {
  LoadedRun run = run_of("LAB2", "3 Stations", {{2048, 300000}, {1024, 200000}});
  MemorySource source(reinterpret_cast<const uint8_t*>(doc.data()), doc.size());
  run.record = read_record(source, GraphFacts{"LAB2", 12, 1024, {2048, 1024}, {}});
  EXPECT_TRUE(run.record.has_value());
  return run;
}

// Up to 12 stations: a line each, by host or number, with the aggregate; the latency view's
// median p50 and largest p99 per pass. Beyond 12: the spread and the station that sticks out.
TEST(StationViews, LinesSpreadAndLatencyFromTheRecord) {
  const LoadedRun three =
      recorded_run(station_record(3, [](int n, int pass) { return 100.0 * n + pass; }));
  if (!three.record) return;
  const SeriesChart lines = stations_view(three);
  ASSERT_EQ(lines.series.size(), 4u);
  EXPECT_EQ(lines.series[0].label, "pc1");
  EXPECT_EQ(lines.series[1].label, "station 2");
  EXPECT_EQ(lines.series[3].label, "aggregate");
  EXPECT_TRUE(lines.series[3].thick);
  // Sizes largest first: pass 0 is 2048.
  EXPECT_EQ(lines.series[2].values, (std::vector<std::optional<double>>{300.0, 301.0}));
  EXPECT_EQ(lines.series[3].values, (std::vector<std::optional<double>>{300.0, 200.0}));
  EXPECT_FALSE(lines.band);

  const SeriesChart latency = latency_view(three);
  ASSERT_EQ(latency.series.size(), 2u);
  EXPECT_EQ(latency.series[0].values, (std::vector<std::optional<double>>{20.0, 20.0}));
  EXPECT_EQ(latency.series[1].values, (std::vector<std::optional<double>>{300.0, 300.0}));
  EXPECT_EQ(latency.axis, SeriesAxis::kLatency);

  // 14 stations at 100 KBps, station 9 at 10 in both passes, station 4 at 400 in one only.
  const LoadedRun many = recorded_run(station_record(14, [](int n, int pass) {
    return n == 9 ? 10.0 : n == 4 && pass == 0 ? 400.0 : 100.0;
  }));
  if (!many.record) return;
  const SeriesChart spread = stations_view(many);
  ASSERT_TRUE(spread.band);
  EXPECT_EQ(spread.band->label, "14 stations, smallest to largest");
  EXPECT_EQ(spread.band->low, (std::vector<std::optional<double>>{10.0, 10.0}));
  EXPECT_EQ(spread.band->high, (std::vector<std::optional<double>>{400.0, 100.0}));
  ASSERT_EQ(spread.series.size(), 1u);
  EXPECT_EQ(spread.series[0].values, (std::vector<std::optional<double>>{100.0, 100.0}));
  // Station 4 stood out in one pass of two, which is half: it is named as well.
  EXPECT_EQ(spread.legend_notes, (std::vector<std::string>{"Sticking out: pc4 high, pc9 low"}));
}

}  // namespace
}  // namespace viewer
