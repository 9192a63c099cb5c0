// The reserved file-name characters of a POSIX system: only the directory separator.
#include "platform/os/file_name_chars.h"

namespace platform {

std::string_view reserved_file_name_chars() { return "/"; }

}  // namespace platform
