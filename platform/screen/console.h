// The console the station runs on: screen and keys chosen once at start-up (a terminal gets
// the ncurses renderer and raw keys; anything else the plain renderer and byte keys), and the
// one exit path that restores the terminal first, on signals too.
#pragma once

#include <memory>
#include <string>

#include "platform/keys/keys.h"
#include "platform/screen/screen.h"

namespace platform {

class Console {
 public:
  virtual ~Console() = default;
  virtual Screen& screen() = 0;
  virtual Keys& keys() = 0;
};

// Reopens closed descriptors 0, 1 and 2 on /dev/null, ignores SIGPIPE, decides between terminal
// and plain mode, and installs SIGHUP/SIGINT/SIGTERM handlers that restore the terminal and exit
// with 128 + the signal number. Returns null and sets *error to a user-facing text when the console
// cannot be used (e.g. a terminal smaller than 80 x 25); the terminal is then untouched.
// Terminal mode needs standard output on a terminal that ncurses knows; otherwise plain mode.
// Keys come from standard input: single presses without echo when it is a terminal (signals
// stay on), bytes otherwise. Call once; the console lives until exit_process.
// Linking the console also does the first two steps before main runs, so that output printed
// before open_console (usage, --help) cannot end the process by SIGPIPE either.
std::unique_ptr<Console> open_console(std::string* error);

// Restores the terminal (leaving the full screen, its last picture printed again as plain
// lines) and ends the process with `code`. Every exit of the station goes here; it works before
// open_console too.
[[noreturn]] void exit_process(int code);

}  // namespace platform
