// Compiled-in font tables, generated at build time by tools/font_gen from Debian's
// hershey-fonts-data (Roman Triplex) and console-data (an 8 x 8 PSF font).
#pragma once

#include <cstdint>

namespace gfx::font_data {

inline constexpr int kTriplexFirst = 32;  // the table covers the printable ASCII characters
inline constexpr int kTriplexCount = 95;
inline constexpr int8_t kPenUp = -128;  // an x of kPenUp lifts the pen

// Hershey units: x grows to the right, y downwards; capitals stand from y -12 to the base line
// at y 9, descenders reach y 16.
struct TriplexGlyph {
  int8_t left;     // left bound; the glyph's x is measured from here
  int8_t right;    // right bound; right - left is the advance
  uint16_t first;  // index of its first coordinate in kTriplexCoords
  uint16_t count;  // number of (x, y) pairs
};

extern const int8_t kTriplexCoords[];
extern const TriplexGlyph kTriplexGlyphs[kTriplexCount];

// 256 glyphs of 8 rows, the top row first, the most significant bit the leftmost pixel.
extern const uint8_t kBitmap8x8[256][8];

}  // namespace gfx::font_data
