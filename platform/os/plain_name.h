// What the Env takes as a name in the current (shared) directory: a name that reaches nowhere
// else. Each system defines it beside its Env (env_posix.cpp, env_win32.cpp).
#pragma once

#include <string>

namespace platform {

// Not empty, not "." or "..", and without a separator or a NUL; on Windows also without a drive
// or stream colon and no device's name ("CON", "COM1.TXT"), which Windows resolves everywhere.
bool plain_name(const std::string& name);

}  // namespace platform
