// The current directory on Windows: see current_dir.h.
#include <windows.h>

#include "platform/os/current_dir.h"
#include "platform/os/wide_text.h"

namespace platform {

// Asks Windows for the needed size, then fetches the path into a buffer of that size.
std::string current_directory() {
  const DWORD size = GetCurrentDirectoryW(0, nullptr);
  if (size == 0) return ".";
  std::wstring path(size, L'\0');
  const DWORD length = GetCurrentDirectoryW(size, path.data());
  // Success excludes the terminator (`C:\ab`: size 6, length 5); `size` or more means the path
  // grew between the calls.
  if (length == 0 || length >= size) return ".";
  path.resize(length);
  const std::string text = narrow(path);
  return text.empty() ? "." : text;
}

}  // namespace platform
