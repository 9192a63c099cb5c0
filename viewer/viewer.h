// The viewer program: start-up, loading, the chart and its output (PNG or window). main() is a
// call to run_viewer.
#pragma once

#include <cstdio>

namespace viewer {

// Runs the viewer with the command line; messages go to out. Returns the exit code: 0 after
// the chart (written as PNG, or shown until a key), 1 after any failure.
int run_viewer(int argc, const char* const* argv, std::FILE* out);

}  // namespace viewer
