// The coordinator's graph file contents and the per-file choice of layout.
#include "station/graph_writer.h"

#include <algorithm>
#include <limits>

#include "station/scale.h"
#include "station/text.h"

namespace station {

std::string station_label(uint16_t stations) {
  if (stations == 1) return cformat("%d Station", 1);
  return cformat("%d Stations", static_cast<int>(stations));
}

// A step below 1 counts as 1, which also avoids a division by zero. Example: 4096 / 512 is 8, so
// the length is 146 + 64 = 210.
uint32_t initial_graph_size(int32_t stop_size, int32_t step_size) {
  int32_t step = step_size < 1 ? 1 : step_size;
  return 146u + 8u * static_cast<uint32_t>(stop_size / step);
}

graph::GraphHeader provisional_header(const std::string& graph_name, uint16_t stations,
                                      int32_t step_size) {
  graph::GraphHeader h;
  h.version_major = graph::kProvisionalMajor;
  h.version_minor = graph::kProvisionalMinor;
  h.title = "LAN Performance";
  h.graph_name = graph_name;
  h.y_axis_label = "Kilobytes per Second";
  h.x_axis_label = "File Sizes";
  h.station_label = station_label(stations);
  h.step_size = static_cast<uint32_t>(step_size);
  h.y_min = 0;
  return h;
}

// Works on its own copy of the header, so the caller's provisional one stays as it was. Scale and
// version pair both follow the one layout argument, because a reader picks the layout by the
// version pair.
graph::GraphHeader final_header(graph::GraphHeader h, uint16_t test_seconds, uint16_t point_count,
                                int64_t whole_peak, graph::Layout layout) {
  bool wide = layout == graph::Layout::kWide;
  VerticalScale scale = wide ? wide_scale(whole_peak) : vertical_scale(whole_peak);
  h.version_major = wide ? graph::kWideMajor : graph::kV161Major;
  h.version_minor = wide ? graph::kWideMinor : graph::kV161Minor;
  h.test_seconds = test_seconds;
  h.point_count = static_cast<int16_t>(point_count);
  h.y_max = scale.y_max;
  h.y_step = scale.y_step;
  h.y_divisions = scale.y_divisions;
  return h;
}

// The peak and the points are tested apart, and one misfit makes the whole file wide. Without
// points the peak alone decides. Pass the points as measured: one already held by v161_point would
// fit and hide the overflow.
graph::Layout choose_layout(int64_t whole_peak, const std::vector<graph::GraphPoint>& points) {
  bool fits = whole_peak <= kV161PeakLimit &&
              std::all_of(points.begin(), points.end(),
                          [](const graph::GraphPoint& p) { return graph::fits_v161(p); });
  return fits ? graph::Layout::kV161 : graph::Layout::kWide;
}

// The caller passes the same layout that final_header was given, since nothing here compares the
// two.
std::vector<uint8_t> file_image(const graph::GraphHeader& header,
                                const std::vector<graph::GraphPoint>& points,
                                graph::Layout layout) {
  // The offset of the point after the last one is the length of the file.
  std::vector<uint8_t> bytes(graph::point_offset(layout, points.size()));
  graph::encode_header(header, layout, std::span(bytes).first(graph::header_size(layout)));
  for (size_t i = 0; i < points.size(); ++i) {
    graph::encode_point(
        points[i], layout,
        std::span(bytes).subspan(graph::point_offset(layout, i), graph::point_size(layout)));
  }
  return bytes;
}

// Only kbps_milli changes, and a value below the 32-bit range is held at its lower end in the same
// way.
graph::GraphPoint v161_point(const graph::GraphPoint& point) {
  graph::GraphPoint p = point;
  p.kbps_milli = std::clamp<int64_t>(p.kbps_milli, std::numeric_limits<int32_t>::min(),
                                     std::numeric_limits<int32_t>::max());
  return p;
}

}  // namespace station
