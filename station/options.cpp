// Command-line parsing: the options beside the positional arguments, and the time
// scale from the environment.
#include "station/options.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/ascii.h"
#include "common/version.h"
#include "station/names.h"

namespace station {
namespace {

// A station count: decimal digits only, 1 to 65535.
bool parse_station_count(std::string_view text, uint16_t* out) {
  if (text.empty() || text.size() > 5) return false;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value < 1 || value > 65535) return false;
  *out = static_cast<uint16_t>(value);
  return true;
}

// A time scale: digits, optionally a point and more digits, from kMinTimeScale to
// kMaxTimeScale. Nothing else is taken (no sign, blank, exponent or hexadecimal), so a value
// means what it reads as; the range keeps every pause from becoming a hang or vanishing.
bool parse_time_scale(std::string_view text, double* out) {
  const size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  const auto digits = [](std::string_view part) {
    return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (!digits(whole) || (point != std::string_view::npos && !digits(fraction))) return false;
  double value = 0.0;
  // from_chars reads the number as written, whatever the locale's decimal point.
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  if (error != std::errc() || end != text.data() + text.size()) return false;
  if (!(value >= kMinTimeScale && value <= kMaxTimeScale)) return false;
  *out = value;
  return true;
}

// An argument is an option when it starts with "--", or with "-" and a letter ("-h"). A "-"
// and a digit is a number ("-5" as a test time, which the corrections then handle), and a lone
// "-" is a name, so both stay positional.
bool is_option(std::string_view arg) {
  return arg.size() >= 2 && arg[0] == '-' && (arg[1] == '-' || ascii::is_letter(arg[1]));
}

// The options without a value, by every name they go by.
struct Flag {
  std::string_view name;
  bool Options::*field;
  bool value;
};
constexpr Flag kFlags[] = {
    {"--help", &Options::help, true},
    {"-h", &Options::help, true},
    {"--version", &Options::version, true},
    {"-V", &Options::version, true},
    {"--no-direct", &Options::cache_bypass, false},
    {"--patient", &Options::patient, true},
    {"--join", &Options::join, true},
};

// The options given so far, by the field each sets (--stations by none): one given twice is
// refused, since which of two values was meant cannot be told.
struct Given {
  std::vector<bool Options::*> flags;
  bool stations = false;
};

bool given_twice(std::string_view name, std::string* error) {
  *error = "talvorix: option " + std::string(name) + " is given twice";
  return false;
}

bool parse_flag(std::string_view name, bool has_value, Options* options, Given* given,
                std::string* error) {
  const Flag* flag = std::find_if(std::begin(kFlags), std::end(kFlags),
                                  [&](const Flag& f) { return f.name == name; });
  if (flag == std::end(kFlags)) {
    *error = "talvorix: unknown option " + std::string(name);
    return false;
  }
  if (has_value) {
    *error = "talvorix: option " + std::string(name) + " takes no value";
    return false;
  }
  if (std::find(given->flags.begin(), given->flags.end(), flag->field) != given->flags.end()) {
    return given_twice(name, error);
  }
  given->flags.push_back(flag->field);
  options->*(flag->field) = flag->value;
  return true;
}

// Parses one option. `next` is the following argument (null at the end); *used_next is set
// when the option took it as its value.
bool parse_option(std::string_view arg, const char* next, Options* options, Given* given,
                  bool* used_next, std::string* error) {
  std::string_view name = arg;
  std::string_view value;
  bool has_value = false;
  if (size_t eq = arg.find('='); eq != std::string_view::npos) {
    name = arg.substr(0, eq);
    value = arg.substr(eq + 1);
    has_value = true;
  }
  if (name != "--stations") return parse_flag(name, has_value, options, given, error);
  if (given->stations) return given_twice(name, error);
  given->stations = true;
  if (!has_value) {
    if (next == nullptr) {
      *error = "talvorix: option --stations needs a value";
      return false;
    }
    value = next;
    *used_next = true;
  }
  if (!parse_station_count(value, &options->auto_start_stations)) {
    *error = "talvorix: bad value for --stations: '" + std::string(value) +
             "' (a station count from 1 to 65535)";
    return false;
  }
  return true;
}

// The graph name's refusal, or true when it is usable.
bool graph_name_usable(std::string_view argument, std::string* error) {
  const GraphNameCheck check = check_graph_name(argument);
  switch (check.fault) {
    case GraphNameFault::kNone:
      return true;
    case GraphNameFault::kEmpty:
      *error = "talvorix: the graph name is empty; give one such as lab2";
      break;
    case GraphNameFault::kControl:
      *error = "talvorix: the graph name holds a control character; use printable ones only";
      break;
    case GraphNameFault::kDevice:
      *error =
          "talvorix: the graph name's first 8 characters name a Windows device (CON, PRN, "
          "AUX, NUL, COM1 to COM9, LPT1 to LPT9), which no result file can be on a Windows "
          "PC; give a plain name such as lab2";
      break;
    case GraphNameFault::kReserved:
      *error = std::string("talvorix: the graph name holds '") + check.reserved +
               "' in its first 8 characters, which name the result files in the current "
               "directory; give a plain name such as lab2";
      break;
  }
  return false;
}

}  // namespace

bool parse_command_line(int argc, const char* const* argv, const char* time_scale_env,
                        ParsedCommandLine* out, std::string* error) {
  bool options_ended = false;
  Given given;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (options_ended || !is_option(arg)) {
      out->positional.emplace_back(arg);
    } else if (arg == "--") {
      options_ended = true;
    } else {
      bool used_next = false;
      const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
      if (!parse_option(arg, next, &out->options, &given, &used_next, error)) return false;
      if (used_next) ++i;
    }
  }
  if (time_scale_env != nullptr && !parse_time_scale(time_scale_env, &out->options.time_scale)) {
    *error = "talvorix: TALVORIX_TIME_SCALE must be a decimal number from 0.01 to 10000, not '" +
             std::string(time_scale_env) + "'";
    return false;
  }
  return out->positional.empty() || graph_name_usable(out->positional[0], error);
}

}  // namespace station

namespace station {

std::string usage_text() {
  return std::string("\nTALVORIX version ") + version::kText +
         "."
         "\nSyntax is:\n\n>TALVORIX <graph name> <...configureable options...>"
         "\nwhere options are:"
         "\n <test time seconds to test (12 to 65535)>         default = 12    "
         "\n <start size (1 to 65535)>                         default = 1     "
         "\n <stop size  (start size to 65535)>                default = 4096  "
         "\n <step size  (stop-start+1)/512 to (stop-start+1)> default = (stop-start+1)/128";
}

std::string help_text() {
  return usage_text() +
         "\n\nOptions (anywhere on the line; -- ends them, so that a graph name after it may"
         "\nstart with - and a letter; - and a digit is a number, as in -5):"
         "\n --stations N   the coordinator starts the test by itself once N stations,"
         "\n                itself included, are registered"
         "\n --no-direct    read the test file through the client cache (no O_DIRECT)"
         "\n --join         join a coordinator that waits for stations, never become one;"
         "\n                with none waiting here, say so within 5 s and end (code 3)"
         "\n --patient      never take a silent station as gone after a minute: wait out the"
         "\n                protocol's full budgets (for links known to stall)"
         "\n --help, -h     this text"
         "\n --version, -V  the version"
         "\n\nEnvironment:"
         "\n TALVORIX_TIME_SCALE=k   pauses last 1/k of their time and the clock runs k times"
         "\n                         faster (k from 0.01 to 10000, default 1; for tests and"
         "\n                         demos)\n";
}

std::string version_text() { return std::string("TALVORIX version ") + version::kText + "\n"; }

}  // namespace station
