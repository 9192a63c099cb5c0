// The reserved file-name characters of Windows: both separators, the drive and stream colon,
// and the wildcard and redirection characters that no Windows file system takes.
#include "platform/os/file_name_chars.h"

namespace platform {

std::string_view reserved_file_name_chars() { return "/\\:*?\"<>|"; }

}  // namespace platform
