// The 24-byte header of the sync file TALVORIX.SYN and the result slots behind it.
//   0 u16 present_flag   2 u16 go_flag   4 u16 start_countdown   6 u16 finish_countdown
//   8 i32 start_size    12 i32 stop_size 16 i32 step_size        20 u16 test_seconds
//  22 u16 station_count
//  24 + 4i  i32 result slot of station index i (low 32 bits of KBps x 1000)
//  24 + 4N + 2i  u16 bits 32..47 of the same value (N: station_count of the pass's go signal)
// docs/protocol.md has the long form. Little-endian, encoded byte by byte.
#pragma once

#include <array>
#include <cstdint>

namespace station {

inline constexpr uint32_t kSyncHeaderSize = 24;
inline constexpr uint32_t kSlotBase = 24;

struct SyncHeader {
  uint16_t present_flag = 0;
  uint16_t go_flag = 0;
  uint16_t start_countdown = 0;
  uint16_t finish_countdown = 0;
  int32_t start_size = 0;
  int32_t stop_size = 0;
  int32_t step_size = 0;
  uint16_t test_seconds = 0;
  uint16_t station_count = 0;
};

using SyncBytes = std::array<uint8_t, kSyncHeaderSize>;

SyncBytes encode(const SyncHeader& header);
// Fills only the fields whose bytes are covered by `count`: a short read leaves the rest of the
// image as it was, so that a wait tests its condition on what did arrive.
void decode_into(const uint8_t* bytes, uint32_t count, SyncHeader* header);

// Result slot offsets for station index i with N stations in the pass.
inline uint64_t slot_offset(uint16_t index) { return kSlotBase + 4ull * index; }
inline uint64_t spare_offset(uint16_t station_count, uint16_t index) {
  return kSlotBase + 4ull * station_count + 2ull * index;
}
// A result split into the 4-byte slot and the 2 spare bytes, and joined again. Values that fit
// a signed 32-bit slot give spare 0 and the 1.61 slot bytes.
struct SlotBytes {
  std::array<uint8_t, 4> slot;
  std::array<uint8_t, 2> spare;
};
SlotBytes split_result(int64_t result);
int64_t join_result(const std::array<uint8_t, 4>& slot, const std::array<uint8_t, 2>& spare);

}  // namespace station
