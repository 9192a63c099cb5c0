// The station's command line: positional arguments and the options beside them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace station {

struct Options {
  bool help = false;
  bool version = false;
  uint16_t auto_start_stations = 0;  // --stations N; 0: wait for a key
  bool cache_bypass = true;          // --no-direct turns the O_DIRECT read handle off
  double time_scale = 1.0;           // TALVORIX_TIME_SCALE
  // --patient: a silent station is never taken as gone; only the waits' budgets end the run.
  bool patient = false;
  // --join: never the coordinator; a station that finds none taking stations says so and ends.
  bool join = false;
};

struct ParsedCommandLine {
  Options options;
  std::vector<std::string> positional;  // program name excluded
};

// The range of TALVORIX_TIME_SCALE: slow enough for a demonstration, fast enough for the tests'
// runs of many passes.
inline constexpr double kMinTimeScale = 0.01;
inline constexpr double kMaxTimeScale = 10000.0;

// Parses argv and the environment value of TALVORIX_TIME_SCALE (null when unset). On a bad
// option or value, or a graph name (the first positional argument) with a control character,
// returns false and sets *error to the one line that names it; the caller then prints it and
// the usage text and exits 99. Nothing is touched before that.
bool parse_command_line(int argc, const char* const* argv, const char* time_scale_env,
                        ParsedCommandLine* out, std::string* error);

// The usage text, fixed byte for byte because scripts and users match it: it starts with a line
// feed and ends without one.
std::string usage_text();
// --help: the usage text, then the options and the environment, ended by a line feed.
std::string help_text();
// --version: one line.
std::string version_text();

}  // namespace station
