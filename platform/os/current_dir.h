// The process's current directory as text, for messages that name the directory a station runs
// in. One implementation per system (current_dir_posix.cpp, current_dir_win32.cpp).
#pragma once

#include <string>

namespace platform {

// The current directory's path (UTF-8 on Windows), or "." where it cannot be had.
std::string current_directory();

}  // namespace platform
