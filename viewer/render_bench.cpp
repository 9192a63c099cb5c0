// Benchmark: the time to draw a 512-point chart onto the canvas and to encode it as PNG (in
// memory), and the peak memory of the process. Prints figures; asserts nothing.
//   viewer_bench [iterations]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/graph_testing.h"
#include "platform/gfx/png_writer.h"
#include "viewer/chart.h"
#include "viewer/memory_source.h"

namespace {

using Clock = std::chrono::steady_clock;

// Builds a whole graph file in memory, its sizes falling by 128 from 65535. Point 511 gets 65535 -
// 65408 = 127; a point 512 would get -1, which the cast turns into a huge unsigned size, so the
// formula serves at most 512 points.
std::vector<uint8_t> chart_file(int points) {
  graph::GraphHeader h = graph::lab2_header();
  h.graph_name = "BENCH512";
  h.station_label = "8 Stations";
  h.step_size = 128;
  h.y_max = 30000;
  h.y_step = 3000;
  h.point_count = static_cast<int16_t>(points);
  // The offset of the point after the last one is the length of the whole file.
  std::vector<uint8_t> bytes(graph::point_offset(graph::Layout::kV161, points));
  graph::encode_header(h, graph::Layout::kV161, bytes);
  for (int i = 0; i < points; ++i) {
    graph::GraphPoint p{static_cast<uint32_t>(65535 - 128 * i), 5000000 + 40000 * (i % 500)};
    graph::encode_point(
        p, graph::Layout::kV161,
        std::span<uint8_t>(bytes).subspan(graph::point_offset(graph::Layout::kV161, i)));
  }
  return bytes;
}

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Takes its own copy because sorting loses the order of the runs. An even count gives the upper
// middle run as the median: v[25] of 50. The vector must not be empty.
void report(const char* what, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::printf("%-18s median %7.3f ms   min %7.3f   max %7.3f   (%zu runs)\n", what, v[v.size() / 2],
              v.front(), v.back(), v.size());
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is no number; the floor of 1 keeps report from getting an empty
  // vector.
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  std::vector<uint8_t> file = chart_file(512);
  std::vector<uint8_t> png;
  std::vector<double> draw, encode, both;
  for (int r = 0; r < runs; ++r) {
    // The clock starts before the source, canvas and painter are built, so their set-up counts as
    // drawing time.
    Clock::time_point t0 = Clock::now();
    viewer::MemorySource source(file.data(), file.size());
    viewer::LoadedHeader loaded;
    viewer::read_header(source, &loaded);
    gfx::Canvas canvas;
    gfx::Painter painter(canvas);
    viewer::ChartSummary summary;
    viewer::draw_chart(painter, loaded, source, &summary);
    draw.push_back(ms_since(t0));
    Clock::time_point t1 = Clock::now();
    std::string err;
    if (gfx::encode_png(canvas, {{"Graph name", "BENCH512"}}, &png, &err) != 0) {
      std::fprintf(stderr, "PNG encoding failed: %s\n", err.c_str());
      return 1;
    }
    encode.push_back(ms_since(t1));
    both.push_back(ms_since(t0));
  }
  report("draw 512 points", draw);
  report("encode PNG", encode);
  report("draw + encode", both);
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  // ru_maxrss is the high-water mark of the whole process over all runs, which Linux gives in KiB.
  std::printf("peak RSS           %ld KiB\n", ru.ru_maxrss);
  return 0;
}
