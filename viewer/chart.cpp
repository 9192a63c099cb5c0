// Chart drawing, exact to the pixel: single-precision KBps and scale, the bar top from 359.7399,
// the scale spacing from 2405 tenths of a pixel, labels and guide lines drawn before each bar's
// columns. Every part sets the painter state it needs inside a saved scope, so that the lines
// and texts after it find the chart's own state (white, solid lines) again.
#include "viewer/chart.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace viewer {
namespace {

using gfx::Painter;

constexpr int kPlotLeft = 80, kPlotTop = 120, kPlotRight = 592, kPlotBottom = 360;
constexpr int kBarBase = 359;
constexpr int kPlotColumns = 512;
constexpr int kLabelSpacing = 8;       // pixels between file-size labels
constexpr int kMaxScaleLines = 65536;  // a 1.61 scale's most: 16-bit bounds, a step of 1
// The wide chart's marks: the caption line's top, between the graph name (down to row 83) and
// the top scale label (from row 112); the legend line's top, between the horizontal caption
// (down to row 423) and the upper summary texts (from row 437).
constexpr int kCaptionRow = 90;
constexpr int kLegendRow = 426;
constexpr char kCacheLegend[] = "the PC's cache, not the drive";

void triplex(Painter& p, int mult, int div, int hjust, int vjust, int direction) {
  p.setusercharsize(mult, div, mult, div);
  p.settextjustify(hjust, vjust);
  p.settextstyle(gfx::kTriplexFont, direction, 0);
}

void draw_header_texts(Painter& p, const graph::GraphHeader& h, const ScaleUnit& unit) {
  const std::string y_caption = *unit.caption != '\0' ? std::string(unit.caption) : h.y_axis_label;
  gfx::SavedState saved(p);
  triplex(p, 5, 4, gfx::kCentreText, gfx::kVCentreText, gfx::kHorizontal);
  p.outtextxy(320, 26, h.title);
  triplex(p, 4, 5, gfx::kCentreText, gfx::kVCentreText, gfx::kHorizontal);
  p.outtextxy(320, 72, h.graph_name);
  {
    gfx::SavedState turned(p);
    p.settextstyle(gfx::kTriplexFont, gfx::kVertical, 0);
    p.outtextxy(19, 240, y_caption);
  }
  p.outtextxy(320, 412, h.x_axis_label);
  triplex(p, 3, 5, gfx::kCentreText, gfx::kBottomText, gfx::kHorizontal);
  p.outtextxy(320, 475, h.station_label);
}

// A row from a double, truncated toward zero; far-off values are held where nothing is drawn,
// because converting an out-of-range double to int is undefined.
int to_row(double v) { return static_cast<int>(std::trunc(std::clamp(v, -1e9, 1e9))); }

// Everything a bar needs from one point, in single precision as the bar heights are defined.
struct Bars {
  float y_scale = 0;
  float kbps_sum = 0;
  float kbps_max = 0;

  float take(const graph::GraphPoint& p) {
    float kbps = static_cast<float>(static_cast<double>(static_cast<float>(p.kbps_milli)) * 0.001);
    kbps_sum = kbps_sum + kbps;
    if (kbps > kbps_max) kbps_max = kbps;
    return kbps;
  }
  int top(float kbps) const {
    return to_row(359.7399 - static_cast<double>(kbps) * static_cast<double>(y_scale));
  }
};

// The file-size label below bar_x and its dotted guide line.
void draw_label(Painter& p, int bar_x, uint32_t file_size) {
  char text[16];
  std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(file_size));
  gfx::SavedState saved(p);
  p.settextjustify(gfx::kRightText, gfx::kTopText);
  p.settextstyle(gfx::kDefaultFont, gfx::kVertical, 1);
  p.setcolor(gfx::kWhite);
  p.outtextxy(bar_x, 361, text);
  p.setcolor(gfx::kLightGrey);
  p.setlinestyle(gfx::kDottedLine, 0x0101, 1);
  p.line(bar_x, kPlotTop, bar_x, kBarBase);
}

void draw_column(Painter& p, int x, int top) {
  p.line(x, top, x, kBarBase);
  p.putpixel(x, top, gfx::kLightRed);
}

// The outline of a hollow bar: light blue, which stands out from the solid bars' blue where the
// outline meets a guide line or the plot rectangle, with the light-red top edge.
void draw_bar_outline(Painter& p, int left, int top, int right, int bottom) {
  gfx::SavedState outline(p);
  p.setcolor(gfx::kLightBlue);
  p.line(right, top, right, bottom);
  p.line(left, top, left, bottom);
  p.line(left, bottom, right, bottom);
  gfx::SavedState saved(p);
  p.setcolor(gfx::kLightRed);
  p.line(left, top, right, top);
}

// A column too narrow for an outline, of a point read through the cache: dotted in light blue,
// with its light-red top.
void draw_dotted_column(Painter& p, int x, int top) {
  gfx::SavedState saved(p);
  p.setcolor(gfx::kLightBlue);
  p.setlinestyle(gfx::kDottedLine, 0x0101, 1);
  p.line(x, kBarBase, x, top);
  p.putpixel(x, top, gfx::kLightRed);
}

// The bar of columns left .. right (inclusive) with its top on row top: solid, or, for a point
// read through the cache, its outline only (blue sides and base, the light-red top edge), or
// dotted columns where the bar is narrower than 3 and has no inside.
void draw_bar(Painter& p, int left, int right, int top, bool hollow) {
  if (!hollow) {
    for (int x = right; x >= left; --x) draw_column(p, x, top);
  } else if (right - left < 2) {
    for (int x = right; x >= left; --x) draw_dotted_column(p, x, top);
  } else {
    draw_bar_outline(p, left, top, right, kBarBase);
  }
}

// Whether point i is drawn hollow.
bool hollow_at(const std::vector<bool>* hollow, int i) {
  return hollow != nullptr && i < static_cast<int>(hollow->size()) && (*hollow)[i];
}

void note_point(ChartSummary* s, const graph::GraphPoint& point) {
  if (s->points_read == 0) s->first_size = point.file_size;
  s->last_size = point.file_size;
  ++s->points_read;
}

// Up to 512 points: bar_width columns per point, from column 591 leftwards.
bool draw_bars(Painter& p, const LoadedHeader& in, ByteSource& src, Bars& bars, ChartSummary* s,
               const std::vector<bool>* hollow) {
  int count = in.header.point_count;
  int bar_width = kPlotColumns / count;
  int label_interval = std::max(8 / bar_width, 1);
  int label_countdown = label_interval;
  int bar_x = kPlotRight;
  for (int i = 0; i < count; ++i) {
    graph::GraphPoint point;
    if (!read_point(src, in.layout, &point)) return false;
    note_point(s, point);
    int bar_top = bars.top(bars.take(point));
    if (label_countdown == label_interval) draw_label(p, bar_x, point.file_size);
    if (--label_countdown < 1) label_countdown = label_interval;
    draw_bar(p, bar_x - bar_width, bar_x - 1, bar_top, hollow_at(hollow, i));
    bar_x -= bar_width;
  }
  return true;
}

// More points than columns: point i falls on column i * 512 / count from the right; a column
// shows the largest of its points and every eighth column is labelled with its first point. A
// column with a point read through the cache is dotted.
bool draw_dense_bars(Painter& p, const LoadedHeader& in, ByteSource& src, Bars& bars,
                     ChartSummary* s, const std::vector<bool>* hollow) {
  int count = in.header.point_count;
  int column = -1;
  float column_max = 0;
  bool column_hollow = false;
  const auto draw = [&] {
    const int x = kPlotRight - 1 - column;
    column_hollow ? draw_dotted_column(p, x, bars.top(column_max))
                  : draw_column(p, x, bars.top(column_max));
  };
  for (int i = 0; i < count; ++i) {
    graph::GraphPoint point;
    if (!read_point(src, in.layout, &point)) return false;
    note_point(s, point);
    float kbps = bars.take(point);
    int c = static_cast<int>(static_cast<int64_t>(i) * kPlotColumns / count);
    if (c == column) {
      column_max = std::max(column_max, kbps);
      column_hollow = column_hollow || hollow_at(hollow, i);
      continue;
    }
    if (column >= 0) draw();
    column = c;
    column_max = kbps;
    column_hollow = hollow_at(hollow, i);
    if (c % kLabelSpacing == 0) draw_label(p, kPlotRight - c, point.file_size);
  }
  draw();
  return true;
}

// Rows of scale line j and label j. They are defined as 120.0 + 0.1 x grid_step x j and
// 360.0 - 0.1 x grid_step x j in 80-bit precision, truncated toward zero; 0.1 as a double lies
// just above a tenth, which gives these exact forms (t = grid_step x j, in tenths).
int scale_line_row(int64_t t) { return static_cast<int>(kPlotTop + t / 10); }
int64_t scale_label_row(int64_t t, int64_t j) {
  if (j == 0) return 360;
  return t < 3600 ? 359 - t / 10 : 360 - t / 10;
}

}  // namespace

void draw_scale(Painter& p, const std::vector<ScaleMark>& marks) {
  gfx::SavedState saved(p);
  p.setlinestyle(gfx::kDottedLine, 0x0101, 1);
  triplex(p, 3, 5, gfx::kRightText, gfx::kVCentreText, gfx::kHorizontal);
  for (const ScaleMark& mark : marks) {
    p.setcolor(gfx::kLightGrey);
    p.line(kPlotLeft + 1, mark.line_row, kPlotRight, mark.line_row);
    p.setcolor(gfx::kWhite);
    p.outtextxy(76, mark.label_row, mark.label);
  }
}

namespace {

void draw_summary(Painter& p, const graph::GraphHeader& h, const ScaleUnit& unit,
                  const ChartSummary& s) {
  char text[96];
  double div = static_cast<double>(unit.kbps);
  gfx::SavedState saved(p);
  triplex(p, 3, 5, gfx::kLeftText, gfx::kBottomText, gfx::kHorizontal);
  std::snprintf(text, sizeof text, "AVG: %-4.2f%s", s.average / div, unit.suffix);
  p.outtextxy(5, 475, text);
  std::snprintf(text, sizeof text, "MAX: %-4.2f%s", s.maximum / div, unit.suffix);
  p.outtextxy(5, 470 - p.textheight(text), text);
  p.settextjustify(gfx::kRightText, gfx::kBottomText);
  std::snprintf(text, sizeof text, "Test Time: %u s", static_cast<unsigned>(h.test_seconds));
  p.outtextxy(635, 475, text);
  std::snprintf(text, sizeof text, "Step Size: %lu", static_cast<unsigned long>(h.step_size));
  p.outtextxy(635, 470 - p.textheight(text), text);
}

// The blue bars of all points, with their file-size labels.
bool draw_points(Painter& p, const LoadedHeader& in, ByteSource& src, Bars& bars, ChartSummary* s,
                 const std::vector<bool>* hollow) {
  gfx::SavedState saved(p);
  p.setcolor(gfx::kBlue);
  return in.header.point_count > kPlotColumns ? draw_dense_bars(p, in, src, bars, s, hollow)
                                              : draw_bars(p, in, src, bars, s, hollow);
}

// The caption line under the graph name, in yellow in the 8 x 8 font, centred between the
// vertical caption (up to x 33 over these rows) and the screen frame, cut to fit.
void draw_caption(Painter& p, std::string text) {
  constexpr int kLeft = 36, kRight = 636;
  constexpr size_t kMaxCharacters = (kRight - kLeft) / 8;
  if (text.size() > kMaxCharacters) text = text.substr(0, kMaxCharacters - 3) + "...";
  gfx::SavedState saved(p);
  p.setcolor(gfx::kYellow);
  p.settextstyle(gfx::kDefaultFont, gfx::kHorizontal, 1);
  p.settextjustify(gfx::kCentreText, gfx::kTopText);
  p.outtextxy((kLeft + kRight) / 2, kCaptionRow, text);
}

// The legend line of the hollow bars, between the horizontal caption and the summary texts: a
// small hollow bar, then what it means.
void draw_cache_legend(Painter& p) {
  const std::string text = kCacheLegend;
  const int width = 12 + 8 + 8 * static_cast<int>(text.size());
  const int left = 320 - width / 2;
  gfx::SavedState saved(p);
  draw_bar_outline(p, left, kLegendRow - 1, left + 11, kLegendRow + 8);
  p.setcolor(gfx::kWhite);
  p.settextstyle(gfx::kDefaultFont, gfx::kHorizontal, 1);
  p.settextjustify(gfx::kLeftText, gfx::kTopText);
  p.outtextxy(left + 20, kLegendRow, text);
}

}  // namespace

ScaleUnit scale_unit(const graph::GraphHeader& h, graph::Layout layout) {
  if (layout == graph::Layout::kV161) return ScaleUnit{};
  static const ScaleUnit units[] = {
      {int64_t{1} << 0, "KiB/s", "Kibibytes per Second", " KiB/s", 0},
      {int64_t{1} << 10, "MiB/s", "Mebibytes per Second", " MiB/s", 0},
      {int64_t{1} << 20, "GiB/s", "Gibibytes per Second", " GiB/s", 0},
      {int64_t{1} << 30, "TiB/s", "Tebibytes per Second", " TiB/s", 0},
      {int64_t{1} << 40, "PiB/s", "Pebibytes per Second", " PiB/s", 0},
      {int64_t{1} << 50, "EiB/s", "Exbibytes per Second", " EiB/s", 0},
  };
  static_assert(std::size(units) == graph::kMaxWideUnitPower + 1);
  // The largest magnitude on the scale, as an unsigned value so that INT64_MIN has one.
  auto magnitude = [](int64_t v) {
    return v < 0 ? uint64_t{0} - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  };
  const uint64_t largest = std::max(magnitude(h.y_min), magnitude(h.y_max));
  ScaleUnit unit = units[graph::wide_unit_power(largest)];
  // A file of this coordinator has whole labels; one from elsewhere may not, and then gets the
  // decimals that keep its labels within five figures.
  if (h.y_min % unit.kbps != 0 || h.y_step % unit.kbps != 0) {
    const double in_units = static_cast<double>(largest) / static_cast<double>(unit.kbps);
    unit.decimals = in_units < 10 ? 2 : in_units < 100 ? 1 : 0;
  }
  return unit;
}

std::string scale_label(int64_t value, const ScaleUnit& unit) {
  char text[32];
  if (unit.decimals == 0 && value % unit.kbps == 0) {
    std::snprintf(text, sizeof text, "%" PRId64, value / unit.kbps);
  } else {
    const double v = static_cast<double>(value) / static_cast<double>(unit.kbps);
    std::snprintf(text, sizeof text, "%.*f", unit.decimals, v);
  }
  return text;
}

std::vector<ScaleMark> scale_marks(const graph::GraphHeader& h, const ScaleUnit& unit) {
  const int64_t grid_step = 2405 / h.y_divisions;
  std::vector<ScaleMark> marks;
  for (int64_t j = 0; j < kMaxScaleLines; ++j) {
    __int128 value = static_cast<__int128>(h.y_min) + static_cast<__int128>(j) * h.y_step;
    if (value > h.y_max) break;
    const int64_t t = grid_step * j;
    const int line_row = scale_line_row(t);
    const int64_t label_row = scale_label_row(t, j);
    // Further lines and labels would fall ever further outside the screen.
    if (line_row > gfx::kScreenHeight + 40 && label_row < -40) break;
    marks.push_back(
        {line_row, static_cast<int>(label_row), scale_label(static_cast<int64_t>(value), unit)});
  }
  return marks;
}

bool draw_chart(Painter& p, const LoadedHeader& in, ByteSource& src, ChartSummary* summary,
                const ChartMarks* record_marks) {
  const graph::GraphHeader& h = in.header;
  *summary = ChartSummary{};
  const ScaleUnit& unit = summary->unit = scale_unit(h, in.layout);
  gfx::SavedState saved(p);
  p.setcolor(gfx::kWhite);
  p.setlinestyle(gfx::kSolidLine, 0x0101, 1);
  p.setfigures(kChartFigures);
  p.rectangle(0, 0, gfx::kScreenWidth - 1, gfx::kScreenHeight - 1);
  draw_header_texts(p, h, unit);
  Bars bars;
  bars.y_scale =
      static_cast<float>(240.0 / static_cast<double>(static_cast<__int128>(h.y_max) - h.y_min));
  // The record's marks are the wide layout's only: a 1.61 chart stays as it always was.
  const ChartMarks* m = in.layout == graph::Layout::kWide ? record_marks : nullptr;
  const bool any_hollow =
      m != nullptr && std::ranges::find(m->through_cache, true) != m->through_cache.end();
  if (!draw_points(p, in, src, bars, summary, any_hollow ? &m->through_cache : nullptr)) {
    return false;
  }
  summary->average = bars.kbps_sum / static_cast<float>(h.point_count);
  summary->maximum = bars.kbps_max;
  const std::vector<ScaleMark> marks = scale_marks(h, unit);
  for (const ScaleMark& mark : marks) summary->scale_labels.push_back(mark.label);
  draw_scale(p, marks);
  p.rectangle(kPlotLeft, kPlotTop, kPlotRight, kPlotBottom);
  draw_summary(p, h, unit, *summary);
  if (m != nullptr && !m->caption.empty()) draw_caption(p, m->caption);
  if (any_hollow) draw_cache_legend(p);
  return true;
}

}  // namespace viewer
