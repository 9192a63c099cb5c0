// The chart of the views that compare: several runs, every station, the latency and the scaling
// verdict. It keeps the single chart's frame, plot rectangle, scale rows and size labels, and
// draws lines over the sizes instead of bars: one line per series (a colour and a marker each,
// so that they stay apart in print and for colour-blind readers), a band of a spread, horizontal
// reference lines, a legend above the plot and note lines below it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/gfx/painter.h"

namespace viewer {

// What the vertical axis shows.
enum class SeriesAxis {
  kRate,     // KBps, shown in the binary unit of its top (KiB/s, MiB/s, ...), from 0
  kRatio,    // a plain number, from 0
  kLatency,  // microseconds on a log scale, whole decades
};

struct Series {
  std::string label;  // the legend's text
  uint8_t colour = 15;
  int marker = 0;      // the marker's shape, 0 to kMarkers - 1
  bool thick = false;  // drawn three rows thick (the aggregate over stations)
  // One value per size of the chart, in the axis's unit; missing where the series has none.
  std::vector<std::optional<double>> values;
};

inline constexpr int kMarkers = 6;

// A spread: the band from the low to the high value per size, drawn dark grey under the lines.
struct Band {
  std::string label;
  std::vector<std::optional<double>> low, high;
};

// A horizontal line across the plot at value, named at its right end inside the plot.
struct Reference {
  double value = 0;
  std::string label;
};

struct SeriesChart {
  std::string title;    // the view, at the top in the large Triplex font
  std::string caption;  // the vertical axis caption; for kRate the unit's when empty
  SeriesAxis axis = SeriesAxis::kRate;
  std::vector<uint32_t> sizes;  // the horizontal axis, largest first (drawn at the right)
  std::vector<Series> series;
  std::optional<Band> band;
  std::vector<Reference> references;
  std::vector<std::string> legend_notes;  // further legend lines with no sample
  std::vector<std::string> notes;         // lines under the plot, at most kMaxNotes
};

inline constexpr size_t kMaxNotes = 5;

// The colours and markers of series i, as the views give them: apart in hue and lightness, and
// each with a marker of its own shape.
uint8_t series_colour(size_t i);

// What the chart drew, for the PNG's text chunks.
struct SeriesSummary {
  std::vector<std::string> scale_labels;  // bottom to top
  std::string unit;                       // "MiB/s", "us", "" for a ratio
};

// Draws the chart; the painter's state is as before the call.
void draw_series_chart(gfx::Painter& painter, const SeriesChart& chart, SeriesSummary* summary);

}  // namespace viewer
