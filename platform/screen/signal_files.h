// The files that a signal which ends the process leaves behind: process-wide arrangements, made
// by the station while it runs and carried out by the console's signal handler (console.cpp,
// console_win32.cpp) before it exits. Each system has its file (signal_files.cpp,
// signal_files_win32.cpp); none of it is done at a normal exit.
#pragma once

#include <string>
#include <utility>

namespace platform {

// Arranges that a signal that ends the process at once (a closed terminal, an interrupt, a
// termination) first renames `from` over `to` in the current directory, so that a file made
// ready beforehand can say that the run was interrupted; two empty names cancel it. The rename
// is the only work done in the signal handler for it. Names of 64 bytes or more arrange nothing.
void rename_at_signal(const std::string& from, const std::string& to);

// What a signal that ends the process writes (write_at_signal): one text per signal.
struct SignalTexts {
  std::string hangup;     // SIGHUP, the terminal closed
  std::string interrupt;  // SIGINT, Ctrl-C
  std::string terminate;  // SIGTERM
};

// Arranges that such a signal also writes its text under the name `temp` in the current
// directory (created, never through a symbolic link) and then renames it over `name`, so that
// a file of this station's can say why it ended. An empty `name` cancels it. Opening, writing,
// closing and renaming that one file is all the handler does for it; a text longer than 1024
// bytes, a name longer than 63 or one that is no plain name (plain_name.h) arranges nothing.
void write_at_signal(const std::string& temp, const std::string& name, const SignalTexts& texts);

// --- For the handler alone, which calls them in this order: async-signal-safe (the system's
// rename, open, write and close, and plain reads of buffers that are complete before the
// arrangement is armed).
// Renames the arranged file, if any.
void rename_at_signal_now();
// Writes and renames the arranged file, if any, with the text for `sig` (1 SIGHUP, 2 SIGINT,
// anything else SIGTERM's; the Windows console passes the POSIX number of the same cause).
void write_at_signal_now(int sig);

// --- What is armed now, for tests: empty names where nothing is.
// The rename (from, to).
std::pair<std::string, std::string> armed_rename();
struct ArmedWrite {
  std::string temp, name;
  SignalTexts texts;
};
ArmedWrite armed_write();

}  // namespace platform
