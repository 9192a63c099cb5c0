// The viewer's command line: the graph names and the options --help (-h), --version (-V), --png
// FILE, and the views --stations, --latency and --scaling.
#pragma once

#include <string>
#include <vector>

namespace viewer {

struct Options {
  bool help = false;
  bool version = false;
  bool has_name = false;
  std::string graph_name;  // the first argument that is neither an option nor its value
  std::vector<std::string> graph_names;  // every such argument, in order
  bool stations = false;
  bool latency = false;
  bool scaling = false;
  bool png = false;
  std::string png_path;
  std::string error;  // not empty when the command line is refused; names the culprit
};

// Parses argv[1..argc-1]. Options start with "--", or with "-" and a letter (-h and -V are
// --help and --version); "--" ends them. Every other argument names a graph file.
Options parse_options(int argc, const char* const* argv);

}  // namespace viewer
