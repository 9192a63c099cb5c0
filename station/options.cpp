// Command-line parsing (placeholder until built).
#include "station/options.h"

namespace station {
bool parse_command_line(int argc, const char* const* argv, const char*, ParsedCommandLine* out,
                        std::string*) {
  for (int i = 1; i < argc; ++i) out->positional.emplace_back(argv[i]);
  return true;
}
}  // namespace station
