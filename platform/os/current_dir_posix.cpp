// The current directory on POSIX: see current_dir.h.
#include <unistd.h>

#include <climits>

#include "platform/os/current_dir.h"

namespace platform {

std::string current_directory() {
  char path[PATH_MAX];
  if (getcwd(path, sizeof path) == nullptr) return ".";
  return path;
}

}  // namespace platform
