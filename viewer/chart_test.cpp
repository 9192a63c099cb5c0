// Pixel checks of the chart against the stated geometry: the worked example of the LAB2 run,
// the bar layouts that change with the point count, the scale, and the dense and wide forms.
#include "viewer/chart.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/graph_testing.h"
#include "viewer/memory_source.h"

namespace viewer {
namespace {

using gfx::Canvas;
using gfx::Painter;
using Pixels = std::set<std::pair<int, int>>;

graph::GraphHeader header(int16_t count, int64_t y_max, int64_t y_step) {
  graph::GraphHeader h = graph::lab2_header();
  h.y_max = y_max;
  h.y_step = y_step;
  h.point_count = count;
  return h;
}

std::vector<uint8_t> file_bytes(const graph::GraphHeader& h,
                                const std::vector<graph::GraphPoint>& points,
                                graph::Layout layout = graph::Layout::kV161) {
  std::vector<uint8_t> bytes(graph::point_offset(layout, points.size()));
  graph::encode_header(h, layout, bytes);
  for (size_t i = 0; i < points.size(); ++i) {
    graph::encode_point(points[i], layout,
                        std::span<uint8_t>(bytes).subspan(graph::point_offset(layout, i)));
  }
  return bytes;
}

struct Rendered {
  Canvas canvas;
  bool complete = false;
  ChartSummary summary;
};

Rendered render(const std::vector<uint8_t>& bytes, const ChartMarks* marks = nullptr) {
  Rendered r;
  MemorySource source(bytes.data(), bytes.size());
  LoadedHeader loaded;
  EXPECT_EQ(read_header(source, &loaded), HeaderStatus::kOk);
  Painter painter(r.canvas);
  r.complete = draw_chart(painter, loaded, source, &r.summary, marks);
  return r;
}

std::vector<graph::GraphPoint> lab2_points() { return {{2048, 310250}, {1024, 250750}}; }

// The pixels of one text drawn alone with the given style, as the chart would draw it.
Pixels text_alone(const std::function<void(Painter&)>& draw) {
  Canvas c;
  Painter p(c);
  p.setfigures(kChartFigures);
  draw(p);
  Pixels out;
  for (int y = 0; y < c.height(); ++y) {
    for (int x = 0; x < c.width(); ++x) {
      if (c.at(x, y) != gfx::kBlack) out.insert({x, y});
    }
  }
  return out;
}

Pixels file_size_label(int bar_x, const char* text) {
  return text_alone([&](Painter& p) {
    p.settextjustify(gfx::kRightText, gfx::kTopText);
    p.settextstyle(gfx::kDefaultFont, gfx::kVertical, 1);
    p.outtextxy(bar_x, 361, text);
  });
}

Pixels scale_label_alone(int row, const std::string& text) {
  return text_alone([&](Painter& p) {
    p.setusercharsize(3, 5, 3, 5);
    p.settextjustify(gfx::kRightText, gfx::kVCentreText);
    p.settextstyle(gfx::kTriplexFont, gfx::kHorizontal, 0);
    p.outtextxy(76, row, text);
  });
}

// The white pixels of a canvas region.
Pixels white_in(const Canvas& c, int left, int top, int right, int bottom) {
  Pixels out;
  for (int y = std::max(top, 0); y <= std::min(bottom, c.height() - 1); ++y) {
    for (int x = left; x <= right; ++x) {
      if (c.at(x, y) == gfx::kWhite) out.insert({x, y});
    }
  }
  return out;
}

Pixels clip(const Pixels& p, int left, int top, int right, int bottom) {
  Pixels out;
  for (auto [x, y] : p) {
    if (x >= left && x <= right && y >= top && y <= bottom) out.insert({x, y});
  }
  return out;
}

// The pixels in one set and not the other, for failure messages.
std::string difference(const Pixels& got, const Pixels& want) {
  std::string out;
  for (auto [x, y] : got) {
    if (!want.count({x, y})) out += " +" + std::to_string(x) + "," + std::to_string(y);
  }
  for (auto [x, y] : want) {
    if (!got.count({x, y})) out += " -" + std::to_string(x) + "," + std::to_string(y);
  }
  return out.substr(0, 400);
}

void expect_same(const Pixels& got, const Pixels& want, const std::string& what) {
  EXPECT_TRUE(got == want) << what << ":" << difference(got, want);
  EXPECT_FALSE(want.empty()) << what;
}

bool is_scale_row(int y) { return y >= 120 && y <= 360 && (y - 120) % 24 == 0; }

// Column x holds a bar from row top down to 359: light red at the top, blue below; scale lines
// and guide lines drawn later may put grey dots over it. Above the top nothing of the bar.
void expect_bar_column(const Canvas& c, int x, int top, const char* what) {
  bool guide = false;
  for (int y = std::max(top, 0); y <= 359; ++y) {
    uint8_t want = y == top ? gfx::kLightRed : gfx::kBlue;
    uint8_t got = c.at(x, y);
    if (got == gfx::kLightGrey && (is_scale_row(y) || guide)) continue;
    if (got == gfx::kLightGrey && y < 360) {
      guide = true;  // a guide line on this column
      continue;
    }
    ASSERT_EQ(got, want) << what << " column " << x << " row " << y;
  }
  if (top > 121) {
    uint8_t above = c.at(x, top - 1);
    EXPECT_TRUE(above == gfx::kBlack || above == gfx::kLightGrey)
        << what << " column " << x << " above the top: " << int(above);
  }
}

TEST(Chart, Lab2WorkedExample) {
  Rendered r = render(file_bytes(header(2, 400, 40), lab2_points()));
  ASSERT_TRUE(r.complete);
  const Canvas& c = r.canvas;
  for (int x = 336; x <= 591; ++x) expect_bar_column(c, x, 173, "first bar");
  for (int x = 81; x <= 335; ++x) expect_bar_column(c, x, 209, "second bar");
  EXPECT_EQ(c.at(337, 172), gfx::kBlack);
  EXPECT_EQ(c.at(335, 208), gfx::kBlack);

  // The file-size labels, each in its 8-pixel column band from row 361 down.
  expect_same(white_in(c, 560, 361, 600, 399), file_size_label(592, "2048"), "label 2048");
  Pixels label = white_in(c, 560, 361, 600, 399);
  ASSERT_FALSE(label.empty());
  for (auto [x, y] : label) {
    EXPECT_TRUE(x >= 584 && x <= 591 && y >= 361 && y <= 392) << x << "," << y;
  }
  expect_same(white_in(c, 300, 361, 340, 399), file_size_label(336, "1024"), "label 1024");

  // The dotted guide line of the second bar on column 336, over the first bar's column: two
  // rows drawn, two skipped.
  int grey_run = 0, plain_run = 0;
  for (int y = 121; y <= 359; ++y) {
    bool grey = c.at(336, y) == gfx::kLightGrey;
    grey_run = grey ? grey_run + 1 : 0;
    plain_run = grey ? 0 : plain_run + 1;
    ASSERT_LE(grey_run, 2) << "row " << y;
    ASSERT_LE(plain_run, is_scale_row(y + 1) || is_scale_row(y) ? 3 : 2) << "row " << y;
  }

  // Scale lines on rows 144 .. 336 (120 and 360 are under the rectangle): dotted grey.
  for (int row = 144; row <= 336; row += 24) {
    int grey = 0;
    for (int x = 81; x <= 591; ++x) grey += c.at(x, row) == gfx::kLightGrey;
    EXPECT_NEAR(grey, 255, 6) << "scale line row " << row;  // every other of 511 columns
    EXPECT_NE(c.at(100, row - 1), gfx::kLightGrey) << "row above " << row;
  }

  // Scale labels 0, 40, ..., 400 on the rows of the table.
  const int label_rows[] = {360, 335, 311, 287, 263, 239, 215, 191, 167, 143, 119};
  for (int j = 0; j <= 10; ++j) {
    int row = label_rows[j];
    std::string text = std::to_string(40 * j);
    expect_same(white_in(c, 36, row - 12, 77, row + 12),
                clip(scale_label_alone(row, text), 36, row - 12, 77, row + 12), "label " + text);
  }

  // The plot rectangle, drawn last of the plot: white over the guide line at 592 and over the
  // second bar's leftmost column 80.
  for (int x = 80; x <= 592; ++x) {
    ASSERT_EQ(c.at(x, 120), gfx::kWhite) << x;
    ASSERT_EQ(c.at(x, 360), gfx::kWhite) << x;
  }
  for (int y = 120; y <= 360; ++y) {
    ASSERT_EQ(c.at(80, y), gfx::kWhite) << y;
    ASSERT_EQ(c.at(592, y), gfx::kWhite) << y;
  }
  // The screen frame.
  EXPECT_EQ(c.at(0, 0), gfx::kWhite);
  EXPECT_EQ(c.at(639, 479), gfx::kWhite);

  // The summary: AVG and MAX on the left, the second line's bottom on row 454.
  char avg[32], max[32];
  std::snprintf(avg, sizeof avg, "AVG: %-4.2f", r.summary.average);
  std::snprintf(max, sizeof max, "MAX: %-4.2f", r.summary.maximum);
  EXPECT_STREQ(avg, "AVG: 280.50");
  EXPECT_STREQ(max, "MAX: 310.25");
  Pixels summary = text_alone([](Painter& p) {
    p.setusercharsize(3, 5, 3, 5);
    p.settextjustify(gfx::kLeftText, gfx::kBottomText);
    p.settextstyle(gfx::kTriplexFont, gfx::kHorizontal, 0);
    p.outtextxy(5, 475, "AVG: 280.50");
    p.outtextxy(5, 454, "MAX: 310.25");
    p.settextjustify(gfx::kRightText, gfx::kBottomText);
    p.outtextxy(635, 475, "Test Time: 12 s");
    p.outtextxy(635, 454, "Step Size: 1024");
  });
  expect_same(white_in(c, 2, 430, 200, 477), clip(summary, 2, 430, 200, 477), "left summary");
  expect_same(white_in(c, 440, 430, 637, 477), clip(summary, 440, 430, 637, 477), "right summary");
  EXPECT_EQ(r.summary.first_size, 2048u);
  EXPECT_EQ(r.summary.last_size, 1024u);
}

// The five header texts, each with its size factor, direction, justification and point, in a
// region that holds nothing else.
TEST(Chart, HeaderTextsStandWhereTheirStyleAndPointPutThem) {
  Rendered r = render(file_bytes(header(2, 400, 40), lab2_points()));
  ASSERT_TRUE(r.complete);
  struct Case {
    const char* text;
    int mult, div, direction, vjust, x, y;
    int left, top, right, bottom;  // the region to compare
  };
  const Case cases[] = {
      {"LAN Performance", 5, 4, gfx::kHorizontal, gfx::kVCentreText, 320, 26, 1, 1, 638, 50},
      {"LAB2", 4, 5, gfx::kHorizontal, gfx::kVCentreText, 320, 72, 100, 51, 540, 100},
      {"Kilobytes per Second", 4, 5, gfx::kVertical, gfx::kVCentreText, 19, 240, 1, 51, 34, 430},
      {"File Sizes", 4, 5, gfx::kHorizontal, gfx::kVCentreText, 320, 412, 200, 401, 440, 430},
      {"2 Stations", 3, 5, gfx::kHorizontal, gfx::kBottomText, 320, 475, 200, 440, 440, 478},
  };
  for (const Case& k : cases) {
    Pixels want = text_alone([&](Painter& p) {
      p.setusercharsize(k.mult, k.div, k.mult, k.div);
      p.settextjustify(gfx::kCentreText, k.vjust);
      p.settextstyle(gfx::kTriplexFont, k.direction, 0);
      p.outtextxy(k.x, k.y, k.text);
    });
    expect_same(white_in(r.canvas, k.left, k.top, k.right, k.bottom),
                clip(want, k.left, k.top, k.right, k.bottom), k.text);
  }
}

// The layouts that change with the point count: bar width, label interval, the columns used.
TEST(Chart, BarLayoutFollowsThePointCount) {
  struct Case {
    int count;
    int bar_width;
    int label_interval;
  };
  for (Case k : {Case{1, 512, 1}, Case{128, 4, 2}, Case{300, 1, 8}, Case{512, 1, 8}}) {
    std::vector<graph::GraphPoint> points;
    for (int i = 0; i < k.count; ++i) {
      points.push_back({static_cast<uint32_t>(65535 - 7 * i), 100000 + 500 * (i % 50)});
    }
    Rendered r = render(file_bytes(header(static_cast<int16_t>(k.count), 400, 40), points));
    ASSERT_TRUE(r.complete) << k.count;
    const Canvas& c = r.canvas;
    for (int i = 0; i < k.count; ++i) {
      float kbps = static_cast<float>(static_cast<double>(points[i].kbps_milli) * 0.001);
      int top = static_cast<int>(359.7399 - kbps * static_cast<double>(0.6f));
      for (int x = 592 - i * k.bar_width - 1; x >= 592 - (i + 1) * k.bar_width; --x) {
        if (x == 80) continue;  // under the plot rectangle
        expect_bar_column(c, x, top, ("bar " + std::to_string(i)).c_str());
        if (HasFatalFailure()) return;
      }
    }
    int end = 592 - k.count * k.bar_width;
    if (end > 80) {
      EXPECT_EQ(c.at(end - 1, 359), gfx::kBlack) << k.count << ": nothing left of the bars";
    }
    // Labels: bars 0, interval, 2 x interval, ... carry their file size at their right edge.
    for (int i = 0; i < k.count; i += k.label_interval) {
      int x = 592 - i * k.bar_width;
      std::string text = std::to_string(points[i].file_size);
      expect_same(white_in(c, x - 8, 361, x - 1, 399),
                  clip(file_size_label(x, text.c_str()), x - 8, 361, x - 1, 399),
                  std::to_string(k.count) + " points, label of bar " + std::to_string(i));
    }
  }
}

TEST(Chart, BarTopsAtZeroAtTheTopAndAboveTheScale) {
  // 0 KBps: one light-red pixel on row 359. y_max: top on row 119, one above the rectangle.
  // Twice y_max: the bar runs off the top of the screen, clipped.
  Rendered r = render(
      file_bytes(header(4, 400, 40), {{4096, 0}, {3072, 400000}, {2048, 800000}, {1024, -5000}}));
  ASSERT_TRUE(r.complete);
  const Canvas& c = r.canvas;
  for (int x = 464; x <= 591; ++x) {
    EXPECT_EQ(c.at(x, 359), gfx::kLightRed) << x;
    EXPECT_EQ(c.at(x, 358), gfx::kBlack) << x;
  }
  for (int x = 336; x <= 463; ++x) {
    if (x == 464 - 0) continue;
    EXPECT_EQ(c.at(x, 119), gfx::kLightRed) << x;
    EXPECT_EQ(c.at(x, 118), gfx::kBlack) << x;
  }
  for (int x = 209; x <= 335; ++x) {
    for (int y : {0, 50, 118, 119}) ASSERT_EQ(c.at(x, y), gfx::kBlue) << x << "," << y;
  }
  // A negative point: its top lies below the base row, so the column runs upwards to 359.
  EXPECT_EQ(c.at(100, 362), gfx::kLightRed);
  char max[32];
  std::snprintf(max, sizeof max, "MAX: %-4.2f", r.summary.maximum);
  EXPECT_STREQ(max, "MAX: 800.00");
}

// Scale lines on rows 120 + floor(grid_step x j / 10), labels on 360 and then on
// 359 - floor(grid_step x j / 10), grid_step being 2405 / y_divisions; labels stop at y_max.
TEST(Chart, ScaleRowsFollowTheSpacingOf2405Tenths) {
  struct Case {
    int64_t y_max, y_step;
    int16_t divisions;
    std::vector<int> line_rows, label_rows;
  };
  const Case cases[] = {
      {30000,
       3000,
       10,
       {120, 144, 168, 192, 216, 240, 264, 288, 312, 336, 360},
       {360, 335, 311, 287, 263, 239, 215, 191, 167, 143, 119}},
      {700,
       100,
       7,
       {120, 154, 188, 222, 257, 291, 325, 360},
       {360, 325, 291, 257, 222, 188, 154, 119}},
      {1000, 300, 10, {120, 144, 168, 192}, {360, 335, 311, 287}},  // 0, 300, 600, 900
  };
  for (const Case& k : cases) {
    graph::GraphHeader h = header(1, k.y_max, k.y_step);
    h.y_divisions = k.divisions;
    Rendered r = render(file_bytes(h, {{4096, 0}}));
    ASSERT_TRUE(r.complete);
    const Canvas& c = r.canvas;
    std::string name = std::to_string(k.y_max) + "/" + std::to_string(k.divisions);
    for (size_t j = 0; j < k.label_rows.size(); ++j) {
      int row = k.label_rows[j];
      std::string text = std::to_string(k.y_step * static_cast<int64_t>(j));
      expect_same(white_in(c, 36, row - 12, 77, row + 12),
                  clip(scale_label_alone(row, text), 36, row - 12, 77, row + 12),
                  name + " label " + text);
    }
    // No further label above the last one.
    int last = k.label_rows.back();
    EXPECT_TRUE(white_in(c, 36, std::max(last - 30, 90), 77, last - 13).empty()) << name;
    // Grey dots on the scale rows between the rectangle's edges, none on the rows beside them.
    for (int row = 121; row < 360; ++row) {
      int grey = 0;
      for (int x = 81; x <= 591; ++x) grey += c.at(x, row) == gfx::kLightGrey;
      bool is_line = std::find(k.line_rows.begin(), k.line_rows.end(), row) != k.line_rows.end();
      if (is_line) {
        EXPECT_NEAR(grey, 255, 6) << name << " row " << row;  // every other of 511
      } else {
        EXPECT_EQ(grey, 0) << name << " row " << row;
      }
    }
  }
}

TEST(Chart, MoreThan512PointsShowTheLargestPointOfEachColumn) {
  const int count = 1023;
  std::vector<graph::GraphPoint> points;
  double sum = 0;
  for (int i = 0; i < count; ++i) {
    int64_t milli = (i % 3 == 0 ? 300000 : 100000) + i * 10;
    points.push_back({static_cast<uint32_t>(65535 - 64 * i), milli});
    sum += static_cast<double>(milli) * 0.001;
  }
  Rendered r = render(file_bytes(header(count, 400, 40), points));
  ASSERT_TRUE(r.complete);
  for (int column = 0; column < 512; ++column) {
    float best = -1;
    for (int i = 0; i < count; ++i) {
      if (i * 512 / count != column) continue;
      best = std::max(best, static_cast<float>(static_cast<double>(points[i].kbps_milli) * 0.001));
    }
    int x = 591 - column;
    if (x == 80) continue;
    expect_bar_column(r.canvas, x, static_cast<int>(359.7399 - best * static_cast<double>(0.6f)),
                      "dense");
    if (HasFatalFailure()) return;
  }
  EXPECT_NEAR(r.summary.average, sum / count, 0.05);
  EXPECT_EQ(r.summary.points_read, count);
  EXPECT_EQ(r.summary.last_size, points.back().file_size);
  // A label every 8 columns, naming the first point of its column.
  expect_same(
      white_in(r.canvas, 576, 361, 583, 399),
      clip(file_size_label(584, std::to_string(points[16].file_size).c_str()), 576, 361, 583, 399),
      "dense label");
}

TEST(Chart, StopsAtAMissingPoint) {
  std::vector<uint8_t> bytes = file_bytes(header(3, 400, 40), lab2_points());
  Rendered r = render(bytes);
  EXPECT_FALSE(r.complete);
  EXPECT_EQ(r.summary.points_read, 2);
  bytes.pop_back();  // a cut point counts as missing too
  r = render(bytes);
  EXPECT_FALSE(r.complete);
  EXPECT_EQ(r.summary.points_read, 1);
}

// The chart sets the state it draws with and gives the caller's back, whether it completes or
// stops at a missing point: a painter left dotted and green draws the same chart as a fresh one,
// and is dotted and green again afterwards.
TEST(Chart, DrawsInItsOwnStateAndRestoresTheCallers) {
  for (int16_t count : {2, 3}) {
    std::vector<uint8_t> bytes = file_bytes(header(count, 400, 40), lab2_points());
    Rendered fresh = render(bytes);
    Canvas canvas;
    Painter p(canvas);
    p.setcolor(gfx::kGreen);
    p.setlinestyle(gfx::kDottedLine, 0, 1);
    p.settextstyle(gfx::kTriplexFont, gfx::kVertical, 0);
    MemorySource source(bytes.data(), bytes.size());
    LoadedHeader loaded;
    ASSERT_EQ(read_header(source, &loaded), HeaderStatus::kOk);
    ChartSummary summary;
    EXPECT_EQ(draw_chart(p, loaded, source, &summary), fresh.complete) << count;
    EXPECT_TRUE(std::ranges::equal(canvas.pixels(), fresh.canvas.pixels())) << count << " points";
    canvas.clear();
    p.line(0, 0, 7, 0);
    std::string row;
    for (int x = 0; x < 8; ++x) row += canvas.at(x, 0) == gfx::kGreen ? '#' : '.';
    EXPECT_EQ(row, "##..##..") << count << " points";
  }
}

// 1.61 files keep KBps under their own caption. Wide files show the binary unit that their
// scale top reaches 10 of; a coordinator's scale is whole in it, another's gets decimals that keep
// its labels within five figures.
TEST(Chart, ScaleUnitsOfBothLayouts) {
  constexpr auto kV161 = graph::Layout::kV161;
  constexpr auto kWide = graph::Layout::kWide;
  struct Case {
    graph::Layout layout;
    int64_t y_min, y_max, y_step, value;
    const char* label;
    const char* name;
    const char* caption;
  };
  const Case cases[] = {
      {kV161, 0, 30000, 3000, 30000, "30000", "KBps", ""},
      {kV161, -32768, 32767, 1, -32768, "-32768", "KBps", ""},
      {kWide, 0, 10239, 1, 10239, "10239", "KiB/s", "Kibibytes per Second"},
      {kWide, 0, 30 << 10, 5 << 10, 30 << 10, "30", "MiB/s", "Mebibytes per Second"},
      {kWide, 0, 10000 << 10, 1000 << 10, 10000 << 10, "10000", "MiB/s", "Mebibytes per Second"},
      {kWide, 0, 12 << 20, 2 << 20, 2 << 20, "2", "GiB/s", "Gibibytes per Second"},
      {kWide, 0, 40LL << 40, 5LL << 40, 35LL << 40, "35", "PiB/s", "Pebibytes per Second"},
      // scales of another writer: decimals by the size of the top in the unit
      {kWide, 0, 100000, 10000, 50000, "48.8", "MiB/s", "Mebibytes per Second"},
      {kWide, 0, 4000000, 400000, 400000, "391", "MiB/s", "Mebibytes per Second"},
      {kWide, 0, INT64_MAX, INT64_MAX, INT64_MAX, "8192", "EiB/s", "Exbibytes per Second"},
      {kWide, INT64_MIN, 0, 1, INT64_MIN, "-8192", "EiB/s", "Exbibytes per Second"},
  };
  for (const Case& k : cases) {
    graph::GraphHeader h = header(1, k.y_max, k.y_step);
    h.y_min = k.y_min;
    const ScaleUnit unit = scale_unit(h, k.layout);
    EXPECT_EQ(scale_label(k.value, unit), k.label) << k.y_max;
    EXPECT_STREQ(unit.name, k.name) << k.y_max;
    EXPECT_STREQ(unit.caption, k.caption) << k.y_max;
  }
}

// A wide file with the scale its coordinator writes for a peak of 31000 KBps: 0 to 35 MiB/s in
// 7 steps of 5. The chart's label list is what it draws, each label where the spacing of
// 2405 / 7 tenths puts it, under the unit's caption, with the unit after AVG and MAX.
TEST(Chart, WideChartDrawsRoundLabelsInItsUnit) {
  graph::GraphHeader h = header(2, 35 << 10, 5 << 10);
  h.version_major = graph::kWideMajor;
  h.version_minor = graph::kWideMinor;
  h.y_divisions = 7;
  Rendered r =
      render(file_bytes(h, {{65535, 31'000'000}, {32768, 25'600'000}}, graph::Layout::kWide));
  ASSERT_TRUE(r.complete);
  const Canvas& c = r.canvas;
  // 31000 KBps of 35840: the first bar's top at 359.7399 - 31000 x 240 / 35840.
  expect_bar_column(c, 500, 152, "wide");

  const std::vector<std::string> labels = {"0", "5", "10", "15", "20", "25", "30", "35"};
  EXPECT_EQ(r.summary.scale_labels, labels);
  const int label_rows[] = {360, 325, 291, 257, 222, 188, 154, 119};
  for (size_t j = 0; j < labels.size(); ++j) {
    const int row = label_rows[j];
    expect_same(white_in(c, 36, row - 12, 77, row + 12),
                clip(scale_label_alone(row, labels[j]), 36, row - 12, 77, row + 12),
                "label " + labels[j]);
  }
  Pixels caption = text_alone([](Painter& p) {
    p.setusercharsize(4, 5, 4, 5);
    p.settextjustify(gfx::kCentreText, gfx::kVCentreText);
    p.settextstyle(gfx::kTriplexFont, gfx::kVertical, 0);
    p.outtextxy(19, 240, "Mebibytes per Second");
  });
  expect_same(white_in(c, 1, 50, 33, 420), caption, "caption");
  Pixels summary = text_alone([](Painter& p) {
    p.setusercharsize(3, 5, 3, 5);
    p.settextjustify(gfx::kLeftText, gfx::kBottomText);
    p.settextstyle(gfx::kTriplexFont, gfx::kHorizontal, 0);
    p.outtextxy(5, 475, "AVG: 27.64 MiB/s");  // 28300 KBps
    p.outtextxy(5, 454, "MAX: 30.27 MiB/s");  // 31000 KBps
  });
  expect_same(white_in(c, 2, 430, 260, 477), clip(summary, 2, 430, 260, 477), "left summary");
}

graph::GraphHeader wide_header(int16_t count) {
  graph::GraphHeader h = header(count, 35 << 10, 5 << 10);
  h.version_major = graph::kWideMajor;
  h.version_minor = graph::kWideMinor;
  h.y_divisions = 7;
  return h;
}

// The scale rows of wide_header's 7 divisions, 2405 / 7 tenths apart, between the plot's edges.
bool is_wide_scale_row(int y) {
  for (int row : {154, 188, 222, 257, 291, 325}) {
    if (y == row) return true;
  }
  return false;
}

// Pixels of one colour in a region.
Pixels colour_in(const Canvas& c, uint8_t colour, int left, int top, int right, int bottom) {
  Pixels out;
  for (int y = top; y <= bottom; ++y) {
    for (int x = left; x <= right; ++x) {
      if (c.at(x, y) == colour) out.insert({x, y});
    }
  }
  return out;
}

// The record's marks on a wide chart: the bar of a size read through the cache is its outline
// only, in light blue under a light-red top edge; a legend line says what that is; the caption
// line stands under the graph name. Everything else is the chart without marks, and a 1.61
// chart given the same marks is the chart without them, pixel for pixel.
TEST(Chart, WideChartShowsTheRecordsCaptionAndHollowBars) {
  const std::vector<graph::GraphPoint> points = {
      {4096, 30'000'000}, {3584, 20'000'000}, {3072, 25'000'000}};
  const ChartMarks marks{"tmpfs on station 1: this PC's memory, not a network drive",
                         {false, true, false}};
  const std::vector<uint8_t> bytes = file_bytes(wide_header(3), points, graph::Layout::kWide);
  Rendered plain = render(bytes);
  Rendered marked = render(bytes, &marks);
  ASSERT_TRUE(plain.complete && marked.complete);
  const Canvas& c = marked.canvas;
  // The middle bar, columns 252 .. 421: 20000 KBps of 35840 puts its top on row 225.
  // The left side, column 252, carries the dotted guide line of the next bar's label.
  for (int x = 253; x <= 421; ++x) ASSERT_EQ(c.at(x, 225), gfx::kLightRed) << x;
  for (int x = 253; x <= 420; ++x) ASSERT_EQ(c.at(x, 359), gfx::kLightBlue) << x;
  for (int y = 226; y <= 358; ++y) {
    const uint8_t right = c.at(421, y);
    ASSERT_TRUE(right == gfx::kLightBlue || (is_wide_scale_row(y) && right == gfx::kLightGrey))
        << "right side, row " << y;
    ASSERT_TRUE(c.at(252, y) == gfx::kLightBlue || c.at(252, y) == gfx::kLightGrey) << y;
    for (int x = 253; x <= 420; ++x) {
      const uint8_t inside = c.at(x, y);
      ASSERT_TRUE(inside == gfx::kBlack || (is_wide_scale_row(y) && inside == gfx::kLightGrey))
          << "inside " << x << "," << y;
    }
  }
  EXPECT_EQ(colour_in(c, gfx::kBlue, 252, 121, 421, 359), Pixels{}) << "no solid blue";
  // The solid bars and the rest of the plot are as without marks.
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) {
      const bool mark = (x >= 252 && x <= 421 && y >= 121 && y <= 359) || (y >= 90 && y <= 97) ||
                        (y >= 425 && y <= 434);
      if (!mark) {
        ASSERT_EQ(c.at(x, y), plain.canvas.at(x, y)) << x << "," << y;
      }
    }
  }
  // The caption in yellow, centred between the vertical caption and the frame.
  Pixels caption = text_alone([&](Painter& p) {
    p.settextstyle(gfx::kDefaultFont, gfx::kHorizontal, 1);
    p.settextjustify(gfx::kCentreText, gfx::kTopText);
    p.outtextxy(336, 90, marks.caption);
  });
  expect_same(colour_in(c, gfx::kYellow, 1, 86, 638, 110), caption, "caption");
  EXPECT_EQ(colour_in(plain.canvas, gfx::kYellow, 1, 86, 638, 110), Pixels{});
  // The legend: a small hollow bar, then its text in white.
  const std::string legend = "the PC's cache, not the drive";
  const int left = 320 - (20 + 8 * static_cast<int>(legend.size())) / 2;
  Pixels text = text_alone([&](Painter& p) {
    p.settextstyle(gfx::kDefaultFont, gfx::kHorizontal, 1);
    p.settextjustify(gfx::kLeftText, gfx::kTopText);
    p.outtextxy(left + 20, 426, legend);
  });
  expect_same(white_in(c, 1, 424, 638, 434), text, "legend text");
  EXPECT_EQ(c.at(left, 430), gfx::kLightBlue);
  EXPECT_EQ(c.at(left + 11, 430), gfx::kLightBlue);
  EXPECT_EQ(c.at(left + 5, 425), gfx::kLightRed);
  EXPECT_EQ(c.at(left + 5, 430), gfx::kBlack);
  EXPECT_TRUE(white_in(plain.canvas, 1, 424, 638, 434).empty());

  // No size read through the cache: no hollow bar and no legend; an empty caption: no line.
  const ChartMarks none{"", {false, false, false}};
  Rendered unmarked = render(bytes, &none);
  EXPECT_TRUE(std::ranges::equal(unmarked.canvas.pixels(), plain.canvas.pixels()));

  graph::GraphHeader v161 = header(3, 400, 40);
  const std::vector<uint8_t> old_bytes =
      file_bytes(v161, {{4096, 300000}, {3584, 200000}, {3072, 250000}});
  Rendered old_plain = render(old_bytes);
  Rendered old_marked = render(old_bytes, &marks);
  EXPECT_TRUE(std::ranges::equal(old_marked.canvas.pixels(), old_plain.canvas.pixels()))
      << "a 1.61 chart draws no marks";
}

// Bars narrower than 3 columns have no inside: a size read through the cache is a dotted
// light-blue column under its light-red top, as is a dense chart's column with such a point.
TEST(Chart, NarrowAndDenseBarsOfCachedSizesAreDotted) {
  for (int count : {300, 700}) {
    std::vector<graph::GraphPoint> points;
    ChartMarks marks;
    for (int i = 0; i < count; ++i) {
      points.push_back({static_cast<uint32_t>(65535 - 7 * i), 20'000'000});
      marks.through_cache.push_back(i == 20);
    }
    Rendered r = render(
        file_bytes(wide_header(static_cast<int16_t>(count)), points, graph::Layout::kWide), &marks);
    ASSERT_TRUE(r.complete);
    // Point 20: bar 20 of 300, or column 20 x 512 / 700 = 14; clear of the guide lines.
    const int x = count == 300 ? 571 : 577;
    std::string column;
    for (int y = 225; y <= 359; ++y) {
      const uint8_t at = r.canvas.at(x, y);
      column += at == gfx::kLightRed    ? 'r'
                : at == gfx::kLightBlue ? 'b'
                : at == gfx::kBlack     ? '.'
                                        : '?';
    }
    // From the base upwards two drawn, two skipped; grey scale dots aside.
    std::string want = "r";
    for (int y = 226; y <= 359; ++y) want += (359 - y) % 4 < 2 ? 'b' : '.';
    for (size_t i = 0; i < want.size(); ++i) {
      if (column[i] == '?' && is_wide_scale_row(225 + static_cast<int>(i))) column[i] = want[i];
    }
    EXPECT_EQ(column, want) << count << " points, column " << x;
    EXPECT_EQ(r.canvas.at(x + 1, 300), gfx::kBlue) << count << ": the next column is solid";
  }
}

// Runs of lit columns, left to right: one per character when the characters stand apart.
std::vector<std::pair<int, int>> column_runs(const Pixels& p) {
  std::set<int> xs;
  for (auto [x, y] : p) xs.insert(x);
  std::vector<std::pair<int, int>> runs;
  for (int x : xs) {
    if (!runs.empty() && runs.back().second == x - 1) {
      runs.back().second = x;
    } else {
      runs.push_back({x, x});
    }
  }
  return runs;
}

// Every scale label, five figures included (a 1.61 scale reaches 30000, a wide one 10000 units),
// stays clear of the vertical caption to its left, and its characters stand apart.
TEST(Chart, ScaleLabelsStayClearOfTheVerticalCaption) {
  struct Case {
    int64_t y_max, y_step;
    int16_t divisions;
    bool wide;
  };
  const Case cases[] = {
      {400, 40, 10, false},         {10000, 1000, 10, false},
      {30000, 3000, 10, false},     {10000, 1000, 10, true},  // KiB/s
      {45 << 10, 5 << 10, 9, true}, {10000 << 10, 1000 << 10, 10, true},
      {12 << 20, 2 << 20, 6, true}, {900000000, 90000000, 10, true},  // another writer's
  };
  for (const Case& k : cases) {
    graph::GraphHeader h = header(1, k.y_max, k.y_step);
    h.y_divisions = k.divisions;
    const ScaleUnit unit = scale_unit(h, k.wide ? graph::Layout::kWide : graph::Layout::kV161);
    const std::string caption = *unit.caption != '\0' ? unit.caption : h.y_axis_label;
    Pixels caption_pixels = text_alone([&](Painter& p) {
      p.setusercharsize(4, 5, 4, 5);
      p.settextjustify(gfx::kCentreText, gfx::kVCentreText);
      p.settextstyle(gfx::kTriplexFont, gfx::kVertical, 0);
      p.outtextxy(19, 240, caption);
    });
    int caption_right = 0;
    for (auto [x, y] : caption_pixels) caption_right = std::max(caption_right, x);
    for (const ScaleMark& mark : scale_marks(h, unit)) {
      auto runs = column_runs(scale_label_alone(mark.label_row, mark.label));
      ASSERT_FALSE(runs.empty()) << mark.label;
      EXPECT_GT(runs.front().first, caption_right + 1)
          << "label " << mark.label << " of y_max " << k.y_max << " runs into the caption";
      EXPECT_EQ(runs.size(), mark.label.size()) << "characters of " << mark.label << " touch";
    }
  }
}

}  // namespace
}  // namespace viewer
