// talvorix: the station program. Parses the command line, opens the console and the
// operating-system seam, and runs the station; every exit goes through platform::exit_process.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/os/current_dir.h"
#include "platform/os/env.h"
#include "platform/screen/console.h"
#include "station/options.h"
#include "station/run.h"

namespace {

// Texts of --help, --version and a refused command line go straight to standard output: they
// come before the console exists and before anything touches the shared directory.
[[noreturn]] void print_and_exit(const std::string& text, int code) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
  platform::exit_process(code);
}

}  // namespace

// The texts below may go to a pipe whose reader is gone; a write then fails quietly instead of
// killing the process, so the exit code stays ours: linking the console prepares the standard
// output for that before main runs (see platform/screen/console.h).
int main(int argc, char** argv) {
  station::ParsedCommandLine command_line;
  std::string error;
  if (!station::parse_command_line(argc, argv, std::getenv("TALVORIX_TIME_SCALE"), &command_line,
                                   &error)) {
    print_and_exit(error + "\n" + station::usage_text(), station::kExitUsage);
  }
  if (command_line.options.help) print_and_exit(station::help_text(), station::kExitComplete);
  if (command_line.options.version) {
    print_and_exit(station::version_text(), station::kExitComplete);
  }
  std::unique_ptr<platform::Console> console = platform::open_console(&error);
  if (!console) print_and_exit(error + "\n", station::kExitFailure);
  std::unique_ptr<platform::Env> env = platform::make_system_env(command_line.options.time_scale);
  station::Station station(*env, console->screen(), console->keys());
  station.options = command_line.options;
  station.arguments = std::move(command_line.positional);
  station.directory = platform::current_directory();
  platform::exit_process(station::run_station(station));
}
