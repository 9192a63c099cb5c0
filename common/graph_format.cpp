// Byte-exact encoding of the graph file records, least-significant byte first.
#include "common/graph_format.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "common/coding.h"

namespace graph {
namespace {

constexpr size_t kTitleOffset = 4;
// The five 25-byte texts from offset 4 end at 129, so one pad byte lies before this field;
// encode_header never writes it beyond the initial zero fill.
constexpr size_t kStepOffset = 130;

// The shared coding at an offset into a record.
void put16(std::span<uint8_t> out, size_t at, uint16_t v) { coding::put16(out.data() + at, v); }
void put32(std::span<uint8_t> out, size_t at, uint32_t v) { coding::put32(out.data() + at, v); }
void put64(std::span<uint8_t> out, size_t at, uint64_t v) { coding::put64(out.data() + at, v); }
uint16_t get16(std::span<const uint8_t> in, size_t at) { return coding::get16(in.data() + at); }
uint32_t get32(std::span<const uint8_t> in, size_t at) { return coding::get32(in.data() + at); }
uint64_t get64(std::span<const uint8_t> in, size_t at) { return coding::get64(in.data() + at); }

// Zeroes the whole field before copying, so no old bytes remain after the text. At most 24 bytes
// are copied, which leaves byte 25 as the NUL whatever the length.
void put_text(std::span<uint8_t> out, size_t at, const std::string& text) {
  std::fill_n(out.begin() + at, kTextField, 0);
  size_t n = std::min(text.size(), kTextField - 1);
  std::memcpy(out.data() + at, text.data(), n);
}
std::string get_text(std::span<const uint8_t> in, size_t at) {
  const char* p = reinterpret_cast<const char*>(in.data() + at);
  // strnlen stops at the field's end, so a text without a NUL yields 25 characters instead of
  // running into the next field.
  return std::string(p, strnlen(p, kTextField));
}

bool fits16(int64_t v) {
  return v >= std::numeric_limits<int16_t>::min() && v <= std::numeric_limits<int16_t>::max();
}

}  // namespace

// Each power adds ten bits: power 2 gives 1 << 20 = 1048576. The power must stay small, since from
// 7 on the shift would exceed 63 bits.
int64_t wide_unit_kbps(int power) { return int64_t{1} << (10 * power); }

int wide_unit_power(uint64_t largest) {
  int power = 0;
  // The cap is tested first, so the unit is never computed beyond kMaxWideUnitPower. For 10239 the
  // first threshold, 10 * 1024, is not reached and the power stays 0; 10240 reaches it and gives
  // 1.
  while (power < kMaxWideUnitPower &&
         largest >= 10 * static_cast<uint64_t>(wide_unit_kbps(power + 1))) {
    ++power;
  }
  return power;
}

size_t header_size(Layout layout) {
  return layout == Layout::kV161 ? kV161HeaderSize : kWideHeaderSize;
}
size_t point_size(Layout layout) {
  return layout == Layout::kV161 ? kV161PointSize : kWidePointSize;
}
size_t point_offset(Layout layout, size_t index) {
  return header_size(layout) + point_size(layout) * index;
}

// On false *layout is left as it was, so callers must test the result first. The provisional pair
// 0, 0 also ends there, which keeps an unfinished run's file from being taken for either layout.
bool layout_for_version(int16_t major, int16_t minor, Layout* layout) {
  if (major == kV161Major && minor == kV161Minor) {
    *layout = Layout::kV161;
    return true;
  }
  if (major == kWideMajor && minor == kWideMinor) {
    *layout = Layout::kWide;
    return true;
  }
  return false;
}

// Only the three scale values need a test, because every other header field has the same width in
// both layouts. Points are tested one by one with the overload below.
bool fits_v161(const GraphHeader& h) {
  return fits16(h.y_min) && fits16(h.y_max) && fits16(h.y_step);
}
bool fits_v161(const GraphPoint& p) {
  return p.kbps_milli >= std::numeric_limits<int32_t>::min() &&
         p.kbps_milli <= std::numeric_limits<int32_t>::max();
}

// `out` must hold at least header_size(layout) bytes. The version pair is copied from `h` and not
// derived from `layout`, so the caller must set both to match or a reader will pick the wrong
// layout.
void encode_header(const GraphHeader& h, Layout layout, std::span<uint8_t> out) {
  std::fill_n(out.begin(), header_size(layout), 0);
  put16(out, 0, static_cast<uint16_t>(h.version_major));
  put16(out, 2, static_cast<uint16_t>(h.version_minor));
  const std::string* texts[] = {&h.title, &h.graph_name, &h.y_axis_label, &h.x_axis_label,
                                &h.station_label};
  for (size_t i = 0; i < 5; ++i) put_text(out, kTitleOffset + i * kTextField, *texts[i]);
  put32(out, kStepOffset, h.step_size);
  put16(out, 134, h.test_seconds);
  // From here the offsets differ: three scale values take 6 bytes in 1.61 and 24 in the wide
  // layout, which moves y_divisions from 142 to 160. Any change must be mirrored in decode_header.
  if (layout == Layout::kV161) {
    put16(out, 136, static_cast<uint16_t>(h.y_min));
    put16(out, 138, static_cast<uint16_t>(h.y_max));
    put16(out, 140, static_cast<uint16_t>(h.y_step));
    put16(out, 142, static_cast<uint16_t>(h.y_divisions));
    put16(out, 144, static_cast<uint16_t>(h.point_count));
  } else {
    put64(out, 136, static_cast<uint64_t>(h.y_min));
    put64(out, 144, static_cast<uint64_t>(h.y_max));
    put64(out, 152, static_cast<uint64_t>(h.y_step));
    put16(out, 160, static_cast<uint16_t>(h.y_divisions));
    put16(out, 162, static_cast<uint16_t>(h.point_count));
  }
}

void encode_point(const GraphPoint& p, Layout layout, std::span<uint8_t> out) {
  put32(out, 0, p.file_size);
  if (layout == Layout::kV161) {
    // The cast keeps the two's complement bits, so -5 is stored as FB FF FF FF and decode_point
    // restores its sign.
    put32(out, 4, static_cast<uint32_t>(p.kbps_milli));
  } else {
    put64(out, 4, static_cast<uint64_t>(p.kbps_milli));
  }
}

// Needs only the first bytes of the file, so a caller can read the version, choose the layout and
// only then know how long the header is.
int16_t decode_version_major(std::span<const uint8_t> bytes) {
  return static_cast<int16_t>(get16(bytes, 0));
}
int16_t decode_version_minor(std::span<const uint8_t> bytes) {
  return static_cast<int16_t>(get16(bytes, 2));
}

GraphHeader decode_header(std::span<const uint8_t> in, Layout layout) {
  GraphHeader h;
  h.version_major = decode_version_major(in);
  h.version_minor = decode_version_minor(in);
  std::string* texts[] = {&h.title, &h.graph_name, &h.y_axis_label, &h.x_axis_label,
                          &h.station_label};
  for (size_t i = 0; i < 5; ++i) *texts[i] = get_text(in, kTitleOffset + i * kTextField);
  h.step_size = get32(in, kStepOffset);
  h.test_seconds = get16(in, 134);
  if (layout == Layout::kV161) {
    // The cast to int16_t must come before the widening to 64 bits: stored FF FF then reads as -1,
    // not 65535.
    h.y_min = static_cast<int16_t>(get16(in, 136));
    h.y_max = static_cast<int16_t>(get16(in, 138));
    h.y_step = static_cast<int16_t>(get16(in, 140));
    h.y_divisions = static_cast<int16_t>(get16(in, 142));
    h.point_count = static_cast<int16_t>(get16(in, 144));
  } else {
    h.y_min = static_cast<int64_t>(get64(in, 136));
    h.y_max = static_cast<int64_t>(get64(in, 144));
    h.y_step = static_cast<int64_t>(get64(in, 152));
    h.y_divisions = static_cast<int16_t>(get16(in, 160));
    h.point_count = static_cast<int16_t>(get16(in, 162));
  }
  return h;
}

GraphPoint decode_point(std::span<const uint8_t> in, Layout layout) {
  GraphPoint p;
  p.file_size = get32(in, 0);
  // The 32-bit value is made signed before it widens to int64_t, for the same reason as in the
  // header.
  p.kbps_milli = layout == Layout::kV161 ? static_cast<int32_t>(get32(in, 4))
                                         : static_cast<int64_t>(get64(in, 4));
  return p;
}

}  // namespace graph
