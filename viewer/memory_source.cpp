// Reading graph file bytes from memory.
#include "viewer/memory_source.h"

#include <algorithm>
#include <cstring>

namespace viewer {

size_t MemorySource::read(uint8_t* out, size_t n) {
  size_t count = std::min(n, size_ - at_);
  if (count > 0) std::memcpy(out, data_ + at_, count);
  at_ += count;
  return count;
}

}  // namespace viewer
