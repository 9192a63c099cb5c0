// Page-aligned memory for the transfer buffer (O_DIRECT needs it).
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/os/env.h"

namespace platform {

// Hands out zeroed, page-aligned memory that PageBuffer's Free deleter gives back, and leaves data
// null on failure.
PageBuffer allocate_pages(size_t size) {
  PageBuffer buffer;
  const long page = sysconf(_SC_PAGESIZE);
  const size_t align = page > 0 ? static_cast<size_t>(page) : 4096;
  if (size > std::numeric_limits<size_t>::max() - align) return buffer;
  // With 4096-byte pages, 5000 bytes become 8192 and 0 becomes 4096; the check above keeps this
  // sum from wrapping.
  const size_t rounded = (std::max<size_t>(size, 1) + align - 1) / align * align;
  buffer.data.reset(static_cast<uint8_t*>(std::aligned_alloc(align, rounded)));
  if (!buffer.data) return buffer;
  std::memset(buffer.data.get(), 0, rounded);
  buffer.size = size;
  return buffer;
}

void PageBuffer::Free::operator()(uint8_t* p) const { std::free(p); }

}  // namespace platform
