// Fonts for the painter: the 8 x 8 bitmap font and the stroked Triplex font behind one
// interface. One call lays a text out, so that it is measured exactly as it is drawn.
#pragma once

#include <string_view>

namespace gfx {

// Rational size factors: multx/divx horizontally, multy/divy vertically.
struct TextScale {
  int multx = 1;
  int divx = 1;
  int multy = 1;
  int divy = 1;
};

// Figures 0 to 9 of the stroked font set narrower than the font draws them, for numbers that
// must fit a tight space: each figure drawn at `squeeze` times its width and centred on an
// advance of `advance` font units. Other characters keep their shape and advance.
struct CondensedFigures {
  double squeeze = 1;
  double advance = 0;
};

// Receives a text's marks in box coordinates: u to the right along the writing direction from
// the start of the text, d downwards from the box's top line, both in pixels.
class TextSink {
 public:
  virtual ~TextSink() = default;
  // A stroke between two points of the stroked font.
  virtual void stroke(double u1, double d1, double u2, double d2) = 0;
  // One set pixel of a bitmap font, covering [u, u + 1) x [d, d + 1).
  virtual void dot(int u, int d) = 0;
};

// The box a text occupies. For the stroked font the top line is the cap line and the bottom
// line (at d = height) the descender line; for the bitmap font they are the cell's edges.
struct TextBox {
  double width = 0;
  double height = 0;
};

class Font {
 public:
  virtual ~Font() = default;
  // Lays the text out at the scale and returns its box; when sink is not null, every mark is
  // passed to it. Characters the font lacks are laid out as '?'. Figures are condensed as
  // `figures` says, or drawn as they are when it is null; the bitmap font ignores it.
  virtual TextBox layout(std::string_view text, const TextScale& scale,
                         const CondensedFigures* figures, TextSink* sink) const = 0;
  // The height in whole pixels at the scale, the same for every text.
  virtual int height(const TextScale& scale) const = 0;
};

// The 8 x 8 bitmap font; the scale's multx and multy are whole-number magnifications.
const Font& bitmap_font();
// The Roman Triplex stroked font: capitals 21 units above the base line, descenders 7 below;
// at scale 1/1 a unit is one pixel. Its height is 28 x multy / divy, the fraction dropped.
const Font& triplex_font();
// A check of the compiled-in Triplex tables: false when they lack what the font relies on, a
// drawable '?', which stands in for every character the font lacks.
bool triplex_font_usable();

}  // namespace gfx
