// Tests of the sync header codec and the result slots with their spare bytes.
#include "station/sync_header.h"

#include <gtest/gtest.h>

namespace station {
namespace {

// Each byte of the other fields has its own value, so a swapped field or byte order shows up. The
// negative stop_size checks that the sign survives the unsigned encoding.
TEST(SyncHeader, EncodesEveryFieldLittleEndianAtItsOffset) {
  SyncHeader h;
  h.present_flag = 0x0102;
  h.go_flag = 0x0304;
  h.start_countdown = 0x0506;
  h.finish_countdown = 0x0708;
  h.start_size = 0x090A0B0C;
  h.stop_size = -2;  // 0xFFFFFFFE
  h.step_size = 0x11121314;
  h.test_seconds = 0x1516;
  h.station_count = 0x1718;
  const SyncBytes expected = {0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0x08, 0x07,
                              0x0C, 0x0B, 0x0A, 0x09, 0xFE, 0xFF, 0xFF, 0xFF,
                              0x14, 0x13, 0x12, 0x11, 0x16, 0x15, 0x18, 0x17};
  EXPECT_EQ(encode(h), expected);
  SyncHeader back;
  decode_into(expected.data(), kSyncHeaderSize, &back);
  // Encoding the decoded header again compares all its fields at once, without an equality
  // operator for SyncHeader.
  EXPECT_EQ(encode(back), expected);
  EXPECT_EQ(back.stop_size, -2);
}

// The three fields watched are the first, one in the middle and the last. The counts sit on both
// sides of each field's end: start_size takes bytes 8 to 11, so 11 bytes leave it at 7 and 12
// bytes bring 100.
TEST(SyncHeader, ShortReadFillsOnlyTheFieldsItCovers) {
  SyncHeader full;
  full.present_flag = 1;
  full.start_size = 100;
  full.station_count = 9;
  const SyncBytes bytes = encode(full);
  struct Case {
    uint32_t count;
    uint16_t present;
    int32_t start;
    uint16_t stations;
  };
  // The image starts as 7 / 7 / 7 in each case.
  const Case cases[] = {{0, 7, 7, 7},    {1, 7, 7, 7},    {2, 1, 7, 7},   {11, 1, 7, 7},
                        {12, 1, 100, 7}, {23, 1, 100, 7}, {24, 1, 100, 9}};
  for (const Case& c : cases) {
    SyncHeader image;
    image.present_flag = 7;
    image.start_size = 7;
    image.station_count = 7;
    decode_into(bytes.data(), c.count, &image);
    // The count printed on a failure tells which case it was.
    EXPECT_EQ(image.present_flag, c.present) << c.count;
    EXPECT_EQ(image.start_size, c.start) << c.count;
    EXPECT_EQ(image.station_count, c.stations) << c.count;
  }
}

TEST(ResultSlots, OffsetsAndSpareBytes) {
  EXPECT_EQ(slot_offset(0), 24u);
  EXPECT_EQ(slot_offset(2), 32u);
  EXPECT_EQ(spare_offset(3, 0), 36u);  // 3 stations: slots 24..35, spares 36..41, 42 bytes
  EXPECT_EQ(spare_offset(3, 2), 40u);
  // The largest count valid_parameters accepts, with its last index: 24 + 262136 + 131066 =
  // 393226, far beyond what 16-bit arithmetic could hold.
  EXPECT_EQ(spare_offset(65534, 65533), 24u + 4u * 65534 + 2u * 65533);
}

TEST(ResultSlots, SplitAndJoin) {
  struct Case {
    int64_t result;
    std::array<uint8_t, 4> slot;
    std::array<uint8_t, 2> spare;
    int64_t joined;
  };
  // 2147483648 sets the slot's top bit and must not come back negative. 5 * 2^32 + 7 puts 7 in the
  // slot and 5 in the spare. Only the last two cases come back changed: 2^50 is capped at 2^48 -
  // 1, and -5 becomes 0.
  const Case cases[] = {
      {0, {0, 0, 0, 0}, {0, 0}, 0},
      {310250000, {0x10, 0x0A, 0x7E, 0x12}, {0, 0}, 310250000},  // fits the 1.61 slot: spare 0
      {2147483647, {0xFF, 0xFF, 0xFF, 0x7F}, {0, 0}, 2147483647},
      {2147483648, {0, 0, 0, 0x80}, {0, 0}, 2147483648},
      {(int64_t{5} << 32) | 7, {7, 0, 0, 0}, {5, 0}, (int64_t{5} << 32) | 7},
      {(int64_t{1} << 48) - 1, {0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF}, (int64_t{1} << 48) - 1},
      {int64_t{1} << 50, {0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF}, (int64_t{1} << 48) - 1},
      {-5, {0, 0, 0, 0}, {0, 0}, 0},
  };
  for (const Case& c : cases) {
    SlotBytes b = split_result(c.result);
    EXPECT_EQ(b.slot, c.slot) << c.result;
    EXPECT_EQ(b.spare, c.spare) << c.result;
    // Joins the bytes split_result has just made, so this checks the round trip as well as the
    // expected value.
    EXPECT_EQ(join_result(b.slot, b.spare), c.joined) << c.result;
  }
}

}  // namespace
}  // namespace station
