// Graph file records: the only data that passes from the coordinator station to the viewer.
//
// Two layouts share one header prefix (bytes 0..129). docs/graph-format.md has the long form.
//
// The 1.61 layout: a 146-byte GraphHeader, then 8-byte GraphPoints.
//   0  i16 version_major      2  i16 version_minor
//   4  char[25] title         29 char[25] graph_name     54 char[25] y_axis_label
//   79 char[25] x_axis_label  104 char[25] station_label  129 pad byte (0)
//   130 u32 step_size   134 u16 test_seconds   136 i16 y_min   138 i16 y_max
//   140 i16 y_step      142 i16 y_divisions    144 i16 point_count
//   point: 0 u32 file_size, 4 i32 kbps_milli
//
// The wide layout, version 2.0, for runs whose values do not fit the 1.61 fields:
//   0..129 as above (version 2.0)
//   130 u32 step_size   134 u16 test_seconds   136 i64 y_min   144 i64 y_max
//   152 i64 y_step      160 i16 y_divisions    162 i16 point_count   (164 bytes)
//   point: 0 u32 file_size, 4 i64 kbps_milli  (12 bytes)
// Values mean what they mean in 1.61: y_min, y_max and y_step in KBps, kbps_milli KBps x 1000.
// The coordinator writes a file wide only when 1.61 cannot hold it (a whole peak above 27272,
// i.e. y_max above 30000, or a kbps_milli beyond 32 bits); an old viewer refuses it by its
// version check. The texts stay those of 1.61 ("Kilobytes per Second" included): the file
// always holds KBps. Its scale is shown in the binary unit of wide_unit_power (KiB/s, MiB/s,
// ...), in which the coordinator makes the step 1, 2 or 5 times a power of ten; y_divisions is
// then the number of steps up to y_max, 10 at most.
//
// All integers little-endian, encoded byte by byte; no struct is ever copied over bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/version.h"

namespace graph {

inline constexpr int16_t kV161Major = version::kMajor;
inline constexpr int16_t kV161Minor = version::kMinor;
inline constexpr int16_t kWideMajor = 2;
inline constexpr int16_t kWideMinor = 0;
// The version pair of the provisional header, which the coordinator writes when it creates the
// file and replaces with the final one after the last pass: a file that still holds it comes
// from a run that did not finish.
inline constexpr int16_t kProvisionalMajor = 0;
inline constexpr int16_t kProvisionalMinor = 0;

inline constexpr size_t kTextField = 25;  // 24 characters and a NUL
inline constexpr size_t kV161HeaderSize = 146;
inline constexpr size_t kV161PointSize = 8;
inline constexpr size_t kWideHeaderSize = 164;
inline constexpr size_t kWidePointSize = 12;
// Bytes that decide the layout: the version pair at the start of every header.
inline constexpr size_t kVersionSize = 4;

enum class Layout { kV161, kWide };

// In-memory header, wide enough for both layouts.
struct GraphHeader {
  int16_t version_major = 0;
  int16_t version_minor = 0;
  std::string title;  // at most 24 characters are stored
  std::string graph_name;
  std::string y_axis_label;
  std::string x_axis_label;
  std::string station_label;
  uint32_t step_size = 0;
  uint16_t test_seconds = 0;
  int64_t y_min = 0;
  int64_t y_max = 0;
  int64_t y_step = 0;
  int16_t y_divisions = 0;
  int16_t point_count = 0;
};

struct GraphPoint {
  uint32_t file_size = 0;
  int64_t kbps_milli = 0;
};

// The unit in which a wide file's scale is shown: 1024^power KBps (0 KiB/s, 1 MiB/s, 2 GiB/s,
// ... 5 EiB/s), the largest power of which the scale's largest magnitude `largest` (in KBps) is
// at least 10 units. A scale top is then 10 to 10239 units: labels of at most five figures.
inline constexpr int kMaxWideUnitPower = 5;
int wide_unit_power(uint64_t largest);
// 1024^power, for power 0 to kMaxWideUnitPower.
int64_t wide_unit_kbps(int power);

size_t header_size(Layout layout);
size_t point_size(Layout layout);
size_t point_offset(Layout layout, size_t index);

// The layout named by a version pair, or false when the pair is neither 1.61 nor 2.0.
bool layout_for_version(int16_t major, int16_t minor, Layout* layout);

// True when every value of the header and of the given points fits the 1.61 fields.
bool fits_v161(const GraphHeader& header);
bool fits_v161(const GraphPoint& point);

// Byte images. Encoding a value that does not fit a 1.61 field keeps its low bits; callers
// choose the wide layout first (fits_v161). Texts longer than 24 characters are cut; the
// bytes after a text's NUL and the pad byte are zero.
void encode_header(const GraphHeader& header, Layout layout, std::span<uint8_t> out);
void encode_point(const GraphPoint& point, Layout layout, std::span<uint8_t> out);

// Decoding reads exactly header_size / point_size bytes. A text field without a NUL is taken
// within its 25 bytes only. The version pair is returned as stored; checking it is the caller's.
GraphHeader decode_header(std::span<const uint8_t> bytes, Layout layout);
GraphPoint decode_point(std::span<const uint8_t> bytes, Layout layout);
int16_t decode_version_major(std::span<const uint8_t> bytes);
int16_t decode_version_minor(std::span<const uint8_t> bytes);

}  // namespace graph
