// Page-aligned memory for the transfer buffer on Windows: VirtualAlloc, whose pages are aligned
// to every sector size, as a handle opened with FILE_FLAG_NO_BUFFERING needs, and come zeroed.
#include <windows.h>

#include <limits>

#include "platform/os/env.h"

namespace platform {

PageBuffer allocate_pages(size_t size) {
  PageBuffer buffer;
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const size_t page = info.dwPageSize > 0 ? info.dwPageSize : 4096;
  if (size > std::numeric_limits<size_t>::max() - page) return buffer;
  const size_t rounded = (std::max<size_t>(size, 1) + page - 1) / page * page;
  buffer.data.reset(static_cast<uint8_t*>(
      VirtualAlloc(nullptr, rounded, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)));
  if (buffer.data) buffer.size = size;
  return buffer;
}

void PageBuffer::Free::operator()(uint8_t* p) const {
  if (p != nullptr) VirtualFree(p, 0, MEM_RELEASE);
}

}  // namespace platform
