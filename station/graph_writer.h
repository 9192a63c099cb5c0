// The graph file as the coordinator writes it: the provisional header at creation, the final
// header after the last pass, and the choice between the 1.61 layout and the wide
// layout for runs whose values do not fit it. Pure functions: the stages do the I/O.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/graph_format.h"

namespace station {

// "1 Station" for one station, otherwise "N Stations".
std::string station_label(uint16_t stations);

// The length the graph file is created with: 146 + 8 x (stop / step), whole-number quotient.
uint32_t initial_graph_size(int32_t stop_size, int32_t step_size);

// The header written at creation: texts, step size and y_min set, every other field 0, so it
// never carries a version pair that a viewer accepts.
graph::GraphHeader provisional_header(const std::string& graph_name, uint16_t stations,
                                      int32_t step_size);

// The final header: the provisional one with the test time, the point count, the vertical
// scale of `whole_peak` by the rule of `layout` (vertical_scale, wide_scale) and its version
// pair. The texts are kept in both layouts.
graph::GraphHeader final_header(graph::GraphHeader header, uint16_t test_seconds,
                                uint16_t point_count, int64_t whole_peak, graph::Layout layout);

// The 1.61 layout when every point's kbps_milli fits 32 bits and the scale of `whole_peak` fits
// the 16-bit fields; wide otherwise.
graph::Layout choose_layout(int64_t whole_peak, const std::vector<graph::GraphPoint>& points);

// The complete byte image of a graph file in `layout`: the header, then the points.
std::vector<uint8_t> file_image(const graph::GraphHeader& header,
                                const std::vector<graph::GraphPoint>& points, graph::Layout layout);

// The point as the 1.61 layout stores it while the run goes on: a kbps_milli beyond 32 bits
// is held at the largest 32-bit value instead of wrapping. The run's end rewrites such a file
// in the wide layout.
graph::GraphPoint v161_point(const graph::GraphPoint& point);

}  // namespace station
