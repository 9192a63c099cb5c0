// The viewer's command line: the graph name and the options --help (-h), --version (-V), --png
// FILE.
#pragma once

#include <string>

namespace viewer {

struct Options {
  bool help = false;
  bool version = false;
  bool has_name = false;
  std::string graph_name;  // the first argument that is neither an option nor its value
  bool png = false;
  std::string png_path;
  std::string error;  // not empty when the command line is refused; names the culprit
};

// Parses argv[1..argc-1]. Options start with "--", or with "-" and a letter (-h and -V are
// --help and --version); "--" ends them. Further arguments after the graph name are ignored.
Options parse_options(int argc, const char* const* argv);

}  // namespace viewer
