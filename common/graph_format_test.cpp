/*
 * Checks the graph file codec against fixed bytes, by round trips and at the limits of its fields.
 * The cases start from the shared two-station header and change just the values under test, so an
 * edit to that fixture also shifts the expected bytes here. Buffers are prefilled with a non-zero
 * byte where an unwritten or overwritten position has to show.
 */
#include "common/graph_format.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/graph_testing.h"

namespace graph {
namespace {

GraphHeader lab2() { return lab2_header(); }

TEST(GraphFormat, WorkedExampleIsByteExact) {
  // 162 bytes are the 146-byte header and two 8-byte points. The 0xEE fill exposes any byte that
  // the encoder leaves unwritten.
  std::vector<uint8_t> file(162, 0xEE);
  encode_header(lab2(), Layout::kV161, std::span(file).first(146));
  encode_point({2048, 310250}, Layout::kV161, std::span(file).subspan(146, 8));
  encode_point({1024, 250750}, Layout::kV161, std::span(file).subspan(154, 8));
  // The bytes from offset 130 on: step 1024 is 00 04 00 00, 12 seconds are 0C 00, and the scale
  // top 400 = 0x0190 is 90 01. In the first point 310250 = 0x0004BBEA becomes EA BB 04 00.
  const std::vector<uint8_t> tail = {0x00, 0x04, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00,
                                     0x90, 0x01, 0x28, 0x00, 0x0A, 0x00, 0x02, 0x00,
                                     0x00, 0x08, 0x00, 0x00, 0xEA, 0xBB, 0x04, 0x00,
                                     0x00, 0x04, 0x00, 0x00, 0x7E, 0xD3, 0x03, 0x00};
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 130, file.end()), tail);
  EXPECT_EQ(file[0], 1);
  EXPECT_EQ(file[2], 61);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&file[4])), "LAN Performance");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&file[29])), "LAB2");
  EXPECT_EQ(file[129], 0);  // pad byte
}

TEST(GraphFormat, RoundTripBothLayouts) {
  for (Layout layout : {Layout::kV161, Layout::kWide}) {
    GraphHeader h = lab2();
    if (layout == Layout::kWide) {
      h.version_major = kWideMajor;
      h.version_minor = kWideMinor;
      // Neither this nor a version of 2.0 would survive the 1.61 layout: 2000000 is far beyond 16
      // bits.
      h.y_max = 2'000'000;
      h.y_step = 200'000;
    }
    std::vector<uint8_t> bytes(header_size(layout));
    encode_header(h, layout, bytes);
    GraphHeader back = decode_header(bytes, layout);
    EXPECT_EQ(back.graph_name, h.graph_name);
    EXPECT_EQ(back.station_label, h.station_label);
    EXPECT_EQ(back.y_max, h.y_max);
    EXPECT_EQ(back.y_step, h.y_step);
    EXPECT_EQ(back.point_count, h.point_count);
    EXPECT_EQ(back.test_seconds, h.test_seconds);

    // The wide value needs more than 32 bits, while -5 proves that the narrow field keeps its
    // sign.
    GraphPoint p{65535, layout == Layout::kWide ? 14'000'000'000'123LL : -5};
    std::vector<uint8_t> pb(point_size(layout));
    encode_point(p, layout, pb);
    EXPECT_EQ(decode_point(pb, layout).kbps_milli, p.kbps_milli);
    EXPECT_EQ(decode_point(pb, layout).file_size, p.file_size);
  }
}

TEST(GraphFormat, LongTextKeepsTwentyFourCharactersAndItsNul) {
  GraphHeader h = lab2();
  h.graph_name = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::vector<uint8_t> bytes(146, 0xEE);
  encode_header(h, Layout::kV161, bytes);
  // The name's field spans bytes 29 to 53, so this is its last byte and must be the NUL although
  // the name has 26 letters.
  EXPECT_EQ(bytes[53], 0);
  EXPECT_EQ(bytes[54], 'K');  // y_axis_label untouched by the long name
  EXPECT_EQ(decode_header(bytes, Layout::kV161).graph_name, "ABCDEFGHIJKLMNOPQRSTUVWX");
}

TEST(GraphFormat, TextWithoutNulIsReadWithinItsField) {
  std::vector<uint8_t> bytes(146, 'A');
  EXPECT_EQ(decode_header(bytes, Layout::kV161).title.size(), kTextField);
}

TEST(GraphFormat, V161FitRules) {
  GraphHeader h = lab2();
  EXPECT_TRUE(fits_v161(h));
  // One value above 32767 is enough to rule out the 1.61 header.
  h.y_max = 40000;
  EXPECT_FALSE(fits_v161(h));
  EXPECT_TRUE(fits_v161(GraphPoint{1, 2'147'483'647}));
  EXPECT_FALSE(fits_v161(GraphPoint{1, 2'147'483'648LL}));
}

TEST(GraphFormat, VersionPairsNameTheirLayout) {
  Layout layout;
  EXPECT_TRUE(layout_for_version(1, 61, &layout));
  EXPECT_EQ(layout, Layout::kV161);
  EXPECT_TRUE(layout_for_version(2, 0, &layout));
  EXPECT_EQ(layout, Layout::kWide);
  // A near miss in the minor number must be refused, as must the provisional pair below.
  EXPECT_FALSE(layout_for_version(1, 60, &layout));
  EXPECT_FALSE(layout_for_version(0, 0, &layout));
}

// A wide chart switches to the next binary unit once the scale reaches 10 of it: tops of 10 to
// 10239 units, which keeps every label within five figures.
TEST(GraphFormat, WideUnitPowers) {
  struct Case {
    uint64_t largest;
    int power;
  };
  // The pairs sit on either side of each threshold. UINT64_MAX exceeds even 10 * 2^60, so only the
  // cap holds its power at 5.
  const Case cases[] = {
      {0, 0},           {10239, 0},       {10240, 1},      {(10ULL << 20) - 1, 1},
      {10ULL << 20, 2}, {10ULL << 50, 5}, {UINT64_MAX, 5},
  };
  for (const Case& c : cases) EXPECT_EQ(wide_unit_power(c.largest), c.power) << c.largest;
  EXPECT_EQ(wide_unit_kbps(2), 1024 * 1024);
}

}  // namespace
}  // namespace graph
