// Graph file bytes held in memory, for the tests, the benchmark and the fuzz target; the viewer
// itself reads files only (FileSource).
#pragma once

#include <cstddef>
#include <cstdint>

#include "viewer/graph_file.h"

namespace viewer {

class MemorySource : public ByteSource {
 public:
  // Reads from data[0, size), which must outlive the source.
  MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  size_t read(uint8_t* out, size_t n) override;

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace viewer
