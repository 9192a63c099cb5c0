// The viewer program: start-up, loading, the chart and its output (PNG or window). main() is a
// call to run_viewer.
#pragma once

#include <cstdio>

#include "platform/gfx/canvas.h"
#include "platform/os/env.h"
#include "platform/os/paths.h"

namespace viewer {

// Runs the viewer with the command line, reading the graph file through env and writing the PNG
// through env and paths (the Paths on env's handles), drawing on a canvas from make_canvas;
// messages go to out. Returns the exit code: 0 after the chart (written as PNG, or shown until a
// key), 1 after any failure.
int run_viewer(int argc, const char* const* argv, platform::Env& env, platform::Paths& paths,
               std::FILE* out, gfx::CanvasFactory make_canvas = gfx::Canvas::make);

}  // namespace viewer
