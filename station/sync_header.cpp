// Byte-exact encoding of the sync header and of the result slots.
#include "station/sync_header.h"

#include <algorithm>

#include "common/coding.h"

namespace station {

using coding::get16;
using coding::get32;
using coding::put16;
using coding::put32;
SyncBytes encode(const SyncHeader& h) {
  SyncBytes b{};
  put16(&b[0], h.present_flag);
  put16(&b[2], h.go_flag);
  put16(&b[4], h.start_countdown);
  put16(&b[6], h.finish_countdown);
  put32(&b[8], static_cast<uint32_t>(h.start_size));
  put32(&b[12], static_cast<uint32_t>(h.stop_size));
  put32(&b[16], static_cast<uint32_t>(h.step_size));
  put16(&b[20], h.test_seconds);
  put16(&b[22], h.station_count);
  return b;
}

void decode_into(const uint8_t* b, uint32_t count, SyncHeader* h) {
  auto has = [count](uint32_t end) { return count >= end; };
  if (has(2)) h->present_flag = get16(&b[0]);
  if (has(4)) h->go_flag = get16(&b[2]);
  if (has(6)) h->start_countdown = get16(&b[4]);
  if (has(8)) h->finish_countdown = get16(&b[6]);
  if (has(12)) h->start_size = static_cast<int32_t>(get32(&b[8]));
  if (has(16)) h->stop_size = static_cast<int32_t>(get32(&b[12]));
  if (has(20)) h->step_size = static_cast<int32_t>(get32(&b[16]));
  if (has(22)) h->test_seconds = get16(&b[20]);
  if (has(24)) h->station_count = get16(&b[22]);
}

SlotBytes split_result(int64_t result) {
  // Results are never negative; a negative value is stored as 0 rather than misread as huge.
  uint64_t v = result < 0 ? 0 : static_cast<uint64_t>(std::min<int64_t>(result, (1LL << 48) - 1));
  SlotBytes out{};
  put32(out.slot.data(), static_cast<uint32_t>(v));
  put16(out.spare.data(), static_cast<uint16_t>(v >> 32));
  return out;
}

int64_t join_result(const std::array<uint8_t, 4>& slot, const std::array<uint8_t, 2>& spare) {
  // Results are never negative, so the slot reads as unsigned: values from 2^31 to 2^32 - 1
  // have spare bits 0 and the slot's top bit set, and still come back whole.
  uint64_t low = get32(slot.data());
  uint64_t high = get16(spare.data());
  return static_cast<int64_t>((high << 32) | low);
}

}  // namespace station
