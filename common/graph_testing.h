// Test fixtures shared by the graph format's and the viewer's tests: the worked example of a
// two-station run (graph name LAB2, 12 s, sizes 2048 and 1024, step 1024, scale 0..400 by 40).
#pragma once

#include "common/graph_format.h"

namespace graph {

inline GraphHeader lab2_header() {
  GraphHeader h;
  h.version_major = kV161Major;
  h.version_minor = kV161Minor;
  h.title = "LAN Performance";
  h.graph_name = "LAB2";
  h.y_axis_label = "Kilobytes per Second";
  h.x_axis_label = "File Sizes";
  h.station_label = "2 Stations";
  h.step_size = 1024;
  h.test_seconds = 12;
  h.y_min = 0;
  h.y_max = 400;
  h.y_step = 40;
  h.y_divisions = 10;
  h.point_count = 2;
  return h;
}

}  // namespace graph
