// miralto: draws a graph file as a 640 x 480 chart, in a window or into a PNG.
#include <cstdio>
#include <memory>

#include "platform/os/env.h"
#include "platform/os/paths.h"
#include "viewer/viewer.h"

int main(int argc, char** argv) {
  std::unique_ptr<platform::Env> env = platform::make_system_env(1.0);
  std::unique_ptr<platform::Paths> paths = platform::make_system_paths(*env);
  int code = viewer::run_viewer(argc, argv, *env, *paths, stdout);
  std::fflush(stdout);
  return code;
}
