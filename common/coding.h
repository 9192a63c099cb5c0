// Little-endian integers, least-significant byte first, coded byte by byte: the one coding of
// every binary layout that the programs share (the graph file and the sync file), so that no
// struct is ever copied over bytes and the host's byte order never matters.
#pragma once

#include <cstdint>

namespace coding {

// Writes the low 16, 32 or 64 bits of `v` at `out`, which must hold 2, 4 or 8 bytes.
inline void put16(uint8_t* out, uint16_t v) {
  out[0] = static_cast<uint8_t>(v);
  out[1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(uint8_t* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void put64(uint8_t* out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Reads 2, 4 or 8 bytes at `in` as an unsigned value; the caller casts to the field's type.
inline uint16_t get16(const uint8_t* in) { return static_cast<uint16_t>(in[0] | (in[1] << 8)); }
inline uint32_t get32(const uint8_t* in) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | in[i];
  return v;
}
inline uint64_t get64(const uint8_t* in) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | in[i];
  return v;
}

}  // namespace coding
