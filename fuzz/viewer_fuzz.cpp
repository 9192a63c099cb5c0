// libFuzzer target: an arbitrary byte string as a graph file, through the header checks and the
// whole chart drawing onto a canvas.
#include <cstddef>
#include <cstdint>

#include "platform/gfx/painter.h"
#include "viewer/chart.h"
#include "viewer/graph_file.h"
#include "viewer/memory_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  viewer::MemorySource source(data, size);
  viewer::LoadedHeader loaded;
  if (viewer::read_header(source, &loaded) != viewer::HeaderStatus::kOk) return 0;
  gfx::Canvas canvas;
  gfx::Painter painter(canvas);
  viewer::ChartSummary summary;
  viewer::draw_chart(painter, loaded, source, &summary);
  return 0;
}
