// miralto: draws a graph file as a 640 x 480 chart, in a window or into a PNG.
#include <cstdio>

#include "viewer/viewer.h"

int main(int argc, char** argv) {
  int code = viewer::run_viewer(argc, argv, stdout);
  std::fflush(stdout);
  return code;
}
