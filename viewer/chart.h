// The chart of one graph file, drawn through the painter's graphics-kit operations: the frame,
// the header texts, one bar per point (streamed from the file), the labelled vertical scale, the
// plot rectangle and the four summary texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/graph_format.h"
#include "platform/gfx/painter.h"
#include "viewer/graph_file.h"

namespace viewer {

// The figures of the chart's Triplex texts: 4/5 of their width on an advance of 15 font units
// instead of 20. At full width the five figures of a scale label (a 1.61 scale reaches 30000)
// drawn at 3/5 and ending at x 76 would reach x 16, into the vertical caption centred on x 19,
// whose descender line lies at x 30; condensed they start at x 32 and still stand 2 pixels
// apart. The other texts take the same figures, so that every number on the chart looks alike.
inline constexpr gfx::CondensedFigures kChartFigures{0.8, 15};

// The unit of the vertical scale. A 1.61 file shows KBps under its own y_axis_label, as it
// always has. A wide file shows the binary unit of graph::wide_unit_power (KiB/s, MiB/s, GiB/s,
// ...), in which its coordinator made every tick a round number, with a caption of that unit in
// place of the file's and the unit after the AVG and MAX figures.
struct ScaleUnit {
  int64_t kbps = 1;  // KBps per unit
  const char* name = "KBps";
  const char* caption = "";  // replaces the y_axis_label when not empty
  const char* suffix = "";   // after the AVG and MAX values
  int decimals = 0;          // of the scale labels: 0 when every label is a whole number of units
};
ScaleUnit scale_unit(const graph::GraphHeader& header, graph::Layout layout);

// Text of scale label value in the unit.
std::string scale_label(int64_t value, const ScaleUnit& unit);

// One line of the vertical scale and its label, as draw_chart draws them: from y_min upwards in
// steps of y_step while the value is not above y_max, and only while a line or a label can still
// fall on the screen.
struct ScaleMark {
  int line_row = 0;
  int label_row = 0;
  std::string label;
};
std::vector<ScaleMark> scale_marks(const graph::GraphHeader& header, const ScaleUnit& unit);

// Draws the scale's dotted lines across the plot and its labels to the left of it.
void draw_scale(gfx::Painter& painter, const std::vector<ScaleMark>& marks);

struct ChartSummary {
  ScaleUnit unit;
  std::vector<std::string> scale_labels;  // bottom to top, as drawn
  int points_read = 0;
  uint32_t first_size = 0;
  uint32_t last_size = 0;
  float average = 0;
  float maximum = 0;
};

// What the run's record adds to a wide chart; a 1.61 chart draws none of it, so that it stays
// as it always was.
struct ChartMarks {
  // The caption line under the graph name: a station's own drive, the time scale. None when
  // empty; cut to the screen's width with "...".
  std::string caption;
  // Per point: read through the cache by some station, so drawn as a hollow bar, and then a
  // legend line says what a hollow bar is.
  std::vector<bool> through_cache;
};

// Draws the chart of a header that read_header accepted, reading its points from source one by
// one. Returns false when a point read comes short; the drawing then stops where it was. The
// painter's state is as before the call either way.
// 513 and more points are drawn one column each, a column showing the largest of the points that
// fall on it; averages and maximum always come from all points.
bool draw_chart(gfx::Painter& painter, const LoadedHeader& loaded, ByteSource& source,
                ChartSummary* summary, const ChartMarks* marks = nullptr);

}  // namespace viewer
