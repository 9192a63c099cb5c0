// miralto: draws a graph file as a 640 x 480 chart, in a window or into a PNG.
#include <cstdio>
#include <memory>

#include "platform/os/env.h"
#include "viewer/viewer.h"

int main(int argc, char** argv) {
  std::unique_ptr<platform::Env> env = platform::make_system_env(1.0);
  int code = viewer::run_viewer(argc, argv, *env, stdout);
  std::fflush(stdout);
  return code;
}
