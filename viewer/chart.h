// The chart of one graph file, drawn through the painter's graphics-kit operations: the frame,
// the header texts, one bar per point (streamed from the file), the labelled vertical scale, the
// plot rectangle and the four summary texts.
#pragma once

#include <cstdint>
#include <string>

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

// The unit of the vertical scale: KBps, the unit of every 1.61 file, while the largest scale
// value has at most five digits. Beyond that the smallest power of 1024 that brings it below
// 1000, so that no label is wider than three digits and a point; the axis caption and the
// summary follow.
struct ScaleUnit {
  int64_t kbps = 1;          // KBps per unit
  const char* caption = "";  // replaces the y_axis_label when kbps > 1
  const char* suffix = "";   // after the AVG and MAX values when kbps > 1
  int decimals = 0;          // of the scale labels: 2 below 10 units, 1 below 100, else 0
};
ScaleUnit scale_unit(const graph::GraphHeader& header);

// Text of scale label value in the unit.
std::string scale_label(int64_t value, const ScaleUnit& unit);

struct ChartSummary {
  int points_read = 0;
  uint32_t first_size = 0;
  uint32_t last_size = 0;
  float average = 0;
  float maximum = 0;
};

// Draws the chart of a header that read_header accepted, reading its points from source one by
// one. Returns false when a point read comes short; the drawing then stops where it was. The
// painter's state is as before the call either way.
// 513 and more points are drawn one column each, a column showing the largest of the points that
// fall on it; averages and maximum always come from all points.
bool draw_chart(gfx::Painter& painter, const LoadedHeader& loaded, ByteSource& source,
                ChartSummary* summary);

}  // namespace viewer
