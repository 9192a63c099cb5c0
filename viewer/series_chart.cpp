// The comparing chart: its scale from the largest value (a rate in the binary unit a wide chart
// uses, a plain ratio, or decades of microseconds), the legend in rows above the plot, the sizes
// as the single chart labels them, and the lines with their markers.
#include "viewer/series_chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/graph_format.h"
#include "viewer/chart.h"

namespace viewer {
namespace {

using gfx::Painter;

constexpr int kPlotLeft = 80, kPlotTop = 120, kPlotRight = 592, kPlotBottom = 360;
constexpr int kPlotColumns = 512;
constexpr int kLegendTop = 50, kLegendPitch = 10, kLegendRows = 6;
constexpr int kNotesTop = 428, kNotesPitch = 10;
constexpr int kMaxSteps = 10;

// The scale as the single chart's scale rows take it: a header of the wide layout whose values
// the unit turns into labels.
struct Scale {
  graph::GraphHeader header;
  ScaleUnit unit;
  double per_unit_value = 1;  // values per step of the header's integers
  bool log = false;
};

// The first step of `steps` (ascending) for which the first multiple above target takes at most
// ten steps, with that count.
std::pair<double, int> round_step(double target, const std::vector<double>& steps) {
  for (double step : steps) {
    const int n = static_cast<int>(std::floor(target / step)) + 1;
    if (n <= kMaxSteps) return {step, n};
  }
  return {steps.back(), kMaxSteps};
}

graph::GraphHeader scale_header(int64_t y_min, int64_t y_max, int64_t y_step, int divisions) {
  graph::GraphHeader h;
  h.version_major = graph::kWideMajor;
  h.y_min = y_min;
  h.y_max = y_max;
  h.y_step = y_step;
  h.y_divisions = static_cast<int16_t>(divisions);
  return h;
}

// A rate's scale: steps of 1, 2, 5, ..., 1000 units of KiB/s, then of MiB/s, and so on, as a
// wide file's coordinator chooses them, so that the labels read as round numbers.
Scale rate_scale(double peak) {
  std::vector<double> steps;
  for (int power = 0; power <= graph::kMaxWideUnitPower; ++power) {
    for (double m : {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000}) {
      steps.push_back(m * static_cast<double>(graph::wide_unit_kbps(power)));
    }
  }
  const auto [step, n] = round_step(std::max(peak * 1.1, 1.0), steps);
  Scale s;
  const auto whole = static_cast<int64_t>(step);
  s.header = scale_header(0, whole * n, whole, n);
  s.unit = scale_unit(s.header, graph::Layout::kWide);
  return s;
}

// A ratio's scale: steps of 1, 2 or 5 times a power of ten, from 0.001; the header holds
// thousandths.
Scale ratio_scale(double peak) {
  std::vector<double> steps;
  for (double decade = 0.001; decade < 1e7; decade *= 10) {
    for (double m : {1, 2, 5}) steps.push_back(m * decade);
  }
  const auto [step, n] = round_step(std::max(peak * 1.1, 0.01), steps);
  Scale s;
  const auto thousandths = static_cast<int64_t>(std::llround(step * 1000));
  s.header = scale_header(0, thousandths * n, thousandths, n);
  s.unit = ScaleUnit{1000, "", "", "",
                     std::max(0, -static_cast<int>(std::floor(std::log10(step) + 1e-9)))};
  s.per_unit_value = 0.001;
  return s;
}

// "1us", "10ms", "1s": the label of 10^decade microseconds.
std::string decade_label(int64_t decade) {
  static const char* const units[] = {"us", "ms", "s"};
  if (decade < 0) return "0.1us";
  const int64_t unit = std::min<int64_t>(decade / 3, 2);
  const int64_t figures = decade - 3 * unit;
  return std::string("1") + std::string(static_cast<size_t>(figures), '0') + units[unit];
}

// A latency's scale: whole decades of microseconds from the smallest value's to the largest's,
// from 0.1 us up.
Scale latency_scale(double low, double high) {
  const int64_t lo = std::max<int64_t>(-1, static_cast<int64_t>(std::floor(std::log10(low))));
  int64_t hi = static_cast<int64_t>(std::ceil(std::log10(high)));
  if (hi <= lo) hi = lo + 1;
  const int64_t step = (hi - lo + kMaxSteps - 1) / kMaxSteps;
  hi = lo + (hi - lo + step - 1) / step * step;
  Scale s;
  s.header = scale_header(lo, hi, step, static_cast<int>((hi - lo) / step));
  s.unit = ScaleUnit{1, "us", "", "", 0};
  s.log = true;
  return s;
}

// The row of a value on the scale, as a bar top would stand.
int value_row(const Scale& s, double v) {
  const double span = static_cast<double>(s.header.y_max - s.header.y_min);
  double at = s.log ? std::log10(v) - static_cast<double>(s.header.y_min)
                    : v / s.per_unit_value - static_cast<double>(s.header.y_min);
  const double row = 359.7399 - at * 240.0 / span;
  return static_cast<int>(std::trunc(std::clamp(row, -1e6, 1e6)));
}

// The column of size slot i of n: the middle of its share of the plot's 512 columns.
int slot_x(size_t i, size_t n) {
  return kPlotRight - static_cast<int>((2 * i + 1) * kPlotColumns / (2 * n));
}

void triplex(Painter& p, int mult, int div, int hjust, int vjust, int direction) {
  p.setusercharsize(mult, div, mult, div);
  p.settextjustify(hjust, vjust);
  p.settextstyle(gfx::kTriplexFont, direction, 0);
}

void bitmap_text(Painter& p, int x, int y, int hjust, const std::string& text) {
  p.settextstyle(gfx::kDefaultFont, gfx::kHorizontal, 1);
  p.settextjustify(hjust, gfx::kTopText);
  p.outtextxy(x, y, text);
}

// A 5 x 5 marker of shape `marker` centred on (x, y).
void draw_marker(Painter& p, int x, int y, int marker) {
  switch (marker % kMarkers) {
    case 0:  // square
      p.rectangle(x - 2, y - 2, x + 2, y + 2);
      break;
    case 1:  // cross
      p.line(x - 2, y - 2, x + 2, y + 2);
      p.line(x - 2, y + 2, x + 2, y - 2);
      break;
    case 2:  // plus
      p.line(x - 3, y, x + 3, y);
      p.line(x, y - 3, x, y + 3);
      break;
    case 3:  // diamond
      p.line(x, y - 3, x + 3, y);
      p.line(x + 3, y, x, y + 3);
      p.line(x, y + 3, x - 3, y);
      p.line(x - 3, y, x, y - 3);
      break;
    case 4:  // triangle
      p.line(x - 3, y + 2, x + 3, y + 2);
      p.line(x + 3, y + 2, x, y - 3);
      p.line(x, y - 3, x - 3, y + 2);
      break;
    default:  // filled square
      for (int r = y - 2; r <= y + 2; ++r) p.line(x - 2, r, x + 2, r);
      break;
  }
}

// The sample of a legend entry: a short line with the marker at its middle, or a band's block.
void draw_sample(Painter& p, int x, int y, const Series* series) {
  gfx::SavedState saved(p);
  if (series == nullptr) {
    p.setcolor(gfx::kDarkGrey);
    for (int r = y; r <= y + 7; ++r) p.line(x, r, x + 16, r);
    return;
  }
  p.setcolor(series->colour);
  for (int d = series->thick ? -1 : 0; d <= (series->thick ? 1 : 0); ++d) {
    p.line(x, y + 4 + d, x + 16, y + 4 + d);
  }
  draw_marker(p, x + 8, y + 4, series->marker);
}

// The legend in up to six rows above the plot, in as many columns as its entries need; each
// text is cut to its column.
void draw_legend(Painter& p, const SeriesChart& c) {
  struct Entry {
    const Series* series;
    std::string text;
    bool sample;
  };
  std::vector<Entry> entries;
  for (const Series& s : c.series) entries.push_back({&s, s.label, true});
  if (c.band) entries.push_back({nullptr, c.band->label, true});
  for (const std::string& note : c.legend_notes) entries.push_back({nullptr, note, false});
  if (entries.empty()) return;
  const int columns = static_cast<int>((entries.size() + kLegendRows - 1) / kLegendRows);
  const int rows = static_cast<int>((entries.size() + columns - 1) / columns);
  const int width = 600 / columns;  // from column 36, clear of the vertical caption
  gfx::SavedState saved(p);
  for (size_t i = 0; i < entries.size(); ++i) {
    const int column = static_cast<int>(i) / rows, row = static_cast<int>(i) % rows;
    const int x = 36 + column * width, y = kLegendTop + row * kLegendPitch;
    const int text_x = entries[i].sample ? x + 22 : x;
    std::string text = entries[i].text;
    const size_t fit = static_cast<size_t>((x + width - 4 - text_x) / 8);
    if (text.size() > fit) text = text.substr(0, fit > 3 ? fit - 3 : 0) + "...";
    if (entries[i].sample) draw_sample(p, x, y, entries[i].series);
    p.setcolor(gfx::kWhite);
    bitmap_text(p, text_x, y, gfx::kLeftText, text);
  }
}

// Size labels under the plot and their dotted guide lines: every slot, or every k-th so that
// labels stand 8 columns apart, the first always.
void draw_sizes(Painter& p, const std::vector<uint32_t>& sizes) {
  const size_t n = sizes.size();
  const size_t every = std::max<size_t>(1, (8 * n + kPlotColumns - 1) / kPlotColumns);
  gfx::SavedState saved(p);
  p.settextjustify(gfx::kRightText, gfx::kTopText);
  p.settextstyle(gfx::kDefaultFont, gfx::kVertical, 1);
  for (size_t i = 0; i < n; i += every) {
    const int x = slot_x(i, n);
    p.setcolor(gfx::kLightGrey);
    p.setlinestyle(gfx::kDottedLine, 0x0101, 1);
    p.line(x, kPlotTop, x, kPlotBottom - 1);
    p.setcolor(gfx::kWhite);
    p.outtextxy(x + 4, kPlotBottom + 1, std::to_string(sizes[i]));
  }
}

void draw_band(Painter& p, const Scale& s, const Band& band, size_t n) {
  gfx::SavedState saved(p);
  p.setcolor(gfx::kDarkGrey);
  for (size_t i = 0; i < n && i < band.low.size() && i < band.high.size(); ++i) {
    if (!band.low[i] || !band.high[i]) continue;
    const int left = kPlotRight - static_cast<int>((i + 1) * kPlotColumns / n);
    const int right = kPlotRight - 1 - static_cast<int>(i * kPlotColumns / n);
    for (int x = std::max(left, kPlotLeft + 1); x <= right; ++x) {
      p.line(x, std::max(value_row(s, *band.high[i]), kPlotTop + 1), x,
             std::min(value_row(s, *band.low[i]), kPlotBottom - 1));
    }
  }
}

// The notes as lines of at most 78 characters: a longer note goes on in the next line, indented,
// from its last space that fits; at most kMaxNotes lines.
std::vector<std::string> note_lines(const std::vector<std::string>& notes) {
  constexpr size_t kWidth = 78;
  std::vector<std::string> lines;
  for (std::string note : notes) {
    while (note.size() > kWidth) {
      size_t cut = note.rfind(' ', kWidth);
      if (cut == std::string::npos || cut < 10) cut = kWidth;
      lines.push_back(note.substr(0, cut));
      note = "  " + note.substr(note[cut] == ' ' ? cut + 1 : cut);
    }
    lines.push_back(note);
  }
  if (lines.size() > kMaxNotes) lines.resize(kMaxNotes);
  return lines;
}

bool drawable(const Scale& s, double v) { return !s.log || v > 0; }

void draw_series(Painter& p, const Scale& s, const Series& series, size_t n) {
  const size_t every = std::max<size_t>(1, (8 * n + kPlotColumns - 1) / kPlotColumns);
  gfx::SavedState saved(p);
  p.setcolor(series.colour);
  std::optional<std::pair<int, int>> last;
  for (size_t i = 0; i < n && i < series.values.size(); ++i) {
    if (!series.values[i] || !drawable(s, *series.values[i])) continue;
    const std::pair<int, int> at{slot_x(i, n), value_row(s, *series.values[i])};
    if (last) {
      for (int d = series.thick ? -1 : 0; d <= (series.thick ? 1 : 0); ++d) {
        p.line(last->first, last->second + d, at.first, at.second + d);
      }
    }
    last = at;
  }
  for (size_t i = 0; i < n && i < series.values.size(); i += every) {
    if (!series.values[i] || !drawable(s, *series.values[i])) continue;
    draw_marker(p, slot_x(i, n), value_row(s, *series.values[i]), series.marker);
  }
}

void draw_references(Painter& p, const Scale& s, const std::vector<Reference>& references) {
  gfx::SavedState saved(p);
  p.setcolor(gfx::kWhite);
  p.setlinestyle(gfx::kUserLine, 0xF0F0, 1);
  for (const Reference& r : references) {
    const int row = value_row(s, r.value);
    if (row <= kPlotTop || row >= kPlotBottom) continue;
    p.line(kPlotLeft + 1, row, kPlotRight - 1, row);
    bitmap_text(p, kPlotRight - 3, row - 10, gfx::kRightText, r.label);
  }
}

}  // namespace

uint8_t series_colour(size_t i) {
  static const uint8_t colours[] = {
      gfx::kYellow,   gfx::kLightCyan, gfx::kLightMagenta, gfx::kLightGreen,
      gfx::kLightRed, gfx::kLightBlue, gfx::kBrown,        gfx::kCyan,
      gfx::kMagenta,  gfx::kGreen,     gfx::kLightGrey,    gfx::kRed,
  };
  return colours[i % std::size(colours)];
}

void draw_series_chart(Painter& p, const SeriesChart& c, SeriesSummary* summary) {
  *summary = SeriesSummary{};
  double low = 0, high = 0;
  bool any = false;
  const auto consider = [&](const std::optional<double>& v) {
    if (!v || (c.axis == SeriesAxis::kLatency && !(*v > 0))) return;
    low = any ? std::min(low, *v) : *v;
    high = any ? std::max(high, *v) : *v;
    any = true;
  };
  for (const Series& s : c.series) std::for_each(s.values.begin(), s.values.end(), consider);
  if (c.band) std::for_each(c.band->high.begin(), c.band->high.end(), consider);
  for (const Reference& r : c.references) consider(r.value);
  const Scale scale = c.axis == SeriesAxis::kRate ? rate_scale(any ? high : 0)
                      : c.axis == SeriesAxis::kRatio
                          ? ratio_scale(any ? high : 0)
                          : latency_scale(any ? low : 1, any ? high : 10);
  std::vector<ScaleMark> marks = scale_marks(scale.header, scale.unit);
  for (size_t j = 0; j < marks.size(); ++j) {
    if (scale.log)
      marks[j].label =
          decade_label(scale.header.y_min + static_cast<int64_t>(j) * scale.header.y_step);
    summary->scale_labels.push_back(marks[j].label);
  }
  summary->unit = scale.unit.name;

  gfx::SavedState saved(p);
  p.setcolor(gfx::kWhite);
  p.setlinestyle(gfx::kSolidLine, 0x0101, 1);
  p.setfigures(kChartFigures);
  p.rectangle(0, 0, gfx::kScreenWidth - 1, gfx::kScreenHeight - 1);
  triplex(p, 5, 4, gfx::kCentreText, gfx::kVCentreText, gfx::kHorizontal);
  p.outtextxy(320, 26, c.title);
  {
    const std::string caption = !c.caption.empty() ? c.caption : scale.unit.caption;
    triplex(p, 4, 5, gfx::kCentreText, gfx::kVCentreText, gfx::kVertical);
    p.outtextxy(19, 240, caption);
  }
  triplex(p, 4, 5, gfx::kCentreText, gfx::kVCentreText, gfx::kHorizontal);
  p.outtextxy(320, 412, "File Sizes");
  draw_legend(p, c);
  const size_t n = c.sizes.size();
  if (n > 0) {
    if (c.band) draw_band(p, scale, *c.band, n);
    draw_sizes(p, c.sizes);
  }
  draw_scale(p, marks);
  draw_references(p, scale, c.references);
  if (n > 0) {
    for (const Series& s : c.series) draw_series(p, scale, s, n);
  }
  p.rectangle(kPlotLeft, kPlotTop, kPlotRight, kPlotBottom);
  const std::vector<std::string> lines = note_lines(c.notes);
  for (size_t i = 0; i < lines.size(); ++i) {
    bitmap_text(p, 8, kNotesTop + static_cast<int>(i) * kNotesPitch, gfx::kLeftText, lines[i]);
  }
}

}  // namespace viewer
