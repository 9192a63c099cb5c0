// The characters that a file name on this system cannot hold, beside the control characters
// that the station refuses everywhere. One implementation per system (file_name_chars_posix.cpp,
// ...), so that the station's name check reads the same on each.
#pragma once

#include <string_view>

namespace platform {

// The printable characters that cannot stand in one component of a file name here: a directory
// separator, and on some systems more. The result is static.
std::string_view reserved_file_name_chars();

}  // namespace platform
