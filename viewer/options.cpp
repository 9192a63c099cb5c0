// Command-line parsing for the viewer.
#include "viewer/options.h"

#include <string_view>

namespace viewer {

Options parse_options(int argc, const char* const* argv) {
  Options o;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (options_done || a.size() < 2 || a.substr(0, 2) != "--") {
      if (!o.has_name) {
        o.has_name = true;
        o.graph_name = std::string(a);
      }
    } else if (a == "--") {
      options_done = true;
    } else if (a == "--help") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (a == "--png" || a.substr(0, 6) == "--png=") {
      bool inline_value = a.size() > 5;
      if (!inline_value && i + 1 >= argc) {
        o.error = "Option --png needs a file name.";
        return o;
      }
      o.png = true;
      o.png_path = inline_value ? std::string(a.substr(6)) : std::string(argv[++i]);
      if (o.png_path.empty()) {
        o.error = "Option --png needs a file name.";
        return o;
      }
    } else {
      o.error = "Unknown option: " + std::string(a);
      return o;
    }
  }
  return o;
}

}  // namespace viewer
