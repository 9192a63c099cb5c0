// Command-line parsing for the viewer.
#include "viewer/options.h"

#include <string_view>

#include "common/ascii.h"

namespace viewer {
namespace {

// An argument is an option when it starts with "--", or with "-" and a letter ("-h"); any other
// argument is a name, "-5" and "-" included.
bool is_option(std::string_view arg) {
  return arg.size() >= 2 && arg[0] == '-' && (arg[1] == '-' || ascii::is_letter(arg[1]));
}

}  // namespace

Options parse_options(int argc, const char* const* argv) {
  Options o;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (options_done || !is_option(a)) {
      if (!o.has_name) {
        o.has_name = true;
        o.graph_name = std::string(a);
      }
      o.graph_names.emplace_back(a);
    } else if (a == "--") {
      options_done = true;
    } else if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--version" || a == "-V") {
      o.version = true;
    } else if (a == "--stations") {
      o.stations = true;
    } else if (a == "--latency") {
      o.latency = true;
    } else if (a == "--scaling") {
      o.scaling = true;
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
