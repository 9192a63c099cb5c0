// The two fonts: glyph tables from the generated font data, laid out into box coordinates.
#include "platform/gfx/font.h"

#include <algorithm>

#include "platform/gfx/font_data.h"

namespace gfx {
namespace {

using font_data::kPenUp;

constexpr int kCapY = -12;       // Hershey y of the cap line
constexpr int kFullHeight = 28;  // cap height 21 plus descender 7

// A zero divisor gives the factor 0, so the text shrinks to nothing instead of dividing by zero.
// The cast comes before the division to keep the fraction: 3/5 gives 0.6, not 0.
double ratio(int mult, int div) { return div == 0 ? 0.0 : static_cast<double>(mult) / div; }

class BitmapFont : public Font {
 public:
  TextBox layout(std::string_view text, const TextScale& scale, const CondensedFigures*,
                 TextSink* sink) const override {
    int m = std::max(scale.multx, 1);
    int n = std::max(scale.multy, 1);
    // Without a sink the text is only measured: the box below depends on the length and the scale
    // alone.
    for (size_t i = 0; sink != nullptr && i < text.size(); ++i) {
      // The cast keeps bytes above 127 from becoming negative indices into the 256-glyph table.
      draw_glyph(static_cast<unsigned char>(text[i]), static_cast<int>(i) * 8 * m, m, n, sink);
    }
    return {static_cast<double>(text.size()) * 8 * m, 8.0 * n};
  }
  int height(const TextScale& scale) const override { return 8 * std::max(scale.multy, 1); }

 private:
  static void draw_glyph(unsigned char c, int u0, int m, int n, TextSink* sink) {
    for (int row = 0; row < 8; ++row) {
      uint8_t bits = font_data::kBitmap8x8[c][row];
      for (int col = 0; col < 8; ++col) {
        if (!(bits & (0x80 >> col))) continue;
        // Each set bit becomes a block of m x n dots. At m = 2 the second character has u0 = 16,
        // so its column 3 fills u 22 and 23.
        for (int a = 0; a < m; ++a) {
          for (int b = 0; b < n; ++b) sink->dot(u0 + col * m + a, row * n + b);
        }
      }
    }
  }
};

class TriplexFont : public Font {
 public:
  TextBox layout(std::string_view text, const TextScale& scale, const CondensedFigures* figures,
                 TextSink* sink) const override {
    double sx = ratio(scale.multx, scale.divx);
    double sy = ratio(scale.multy, scale.divy);
    double pen = 0;  // in font units, so that the width is the advance sum times the factor
    for (char ch : text) {
      Placed g = place(static_cast<unsigned char>(ch), figures);
      if (sink != nullptr) draw_glyph(g, pen, sx, sy, sink);
      pen += g.advance;
    }
    return {pen * sx, kFullHeight * sy};
  }
  int height(const TextScale& scale) const override {
    if (scale.divy == 0) return 0;
    // Multiplying first keeps the precision: 28 * 3 / 5 is 16, while layout() reports 16.8 for the
    // same scale.
    return kFullHeight * scale.multy / scale.divy;
  }

 private:
  // A glyph as it is set: x of a coordinate is origin + x * squeeze font units from the pen.
  struct Placed {
    const font_data::TriplexGlyph* glyph;
    double origin;
    double squeeze;
    double advance;
  };

  static Placed place(unsigned char c, const CondensedFigures* figures) {
    int index = c - font_data::kTriplexFirst;
    if (index < 0 || index >= font_data::kTriplexCount) index = '?' - font_data::kTriplexFirst;
    const font_data::TriplexGlyph& g = font_data::kTriplexGlyphs[index];
    // This tests the character itself, not the index, so a '?' standing in for a missing one is
    // never condensed.
    if (figures == nullptr || c < '0' || c > '9') {
      return {&g, -static_cast<double>(g.left), 1.0, 0.0 + g.right - g.left};
    }
    // The middle of the glyph's bounds lands on the middle of the advance. With bounds -8 and 12,
    // squeeze 0.8 and advance 15, the centre is 2 and the origin 7.5 - 1.6 = 5.9, which puts x = 2
    // at 7.5.
    double centre = (g.left + g.right) / 2.0;
    return {&g, figures->advance / 2.0 - centre * figures->squeeze, figures->squeeze,
            figures->advance};
  }

  static void draw_glyph(const Placed& p, double pen, double sx, double sy, TextSink* sink) {
    const font_data::TriplexGlyph& g = *p.glyph;
    const int8_t* c = font_data::kTriplexCoords + g.first;
    bool down = false;
    double pu = 0, pd = 0;
    for (int i = 0; i < g.count; ++i, c += 2) {
      // A pen-up pair is skipped whole, its y unused; the next point then only starts a new run,
      // without a stroke to it.
      if (c[0] == kPenUp) {
        down = false;
        continue;
      }
      double u = (pen + p.origin + c[0] * p.squeeze) * sx;
      // The cap line, y -12, becomes d = 0; the base line, y 9, becomes 21 before scaling.
      double d = (c[1] - kCapY) * sy;
      if (down) sink->stroke(pu, pd, u, d);
      pu = u;
      pd = d;
      down = true;
    }
  }
};

}  // namespace

const Font& bitmap_font() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  static const BitmapFont font;
  return font;
}

const Font& triplex_font() {
  static const TriplexFont font;
  return font;
}

bool triplex_font_usable() {
  // place() falls back on this entry without checking it.
  const font_data::TriplexGlyph& q = font_data::kTriplexGlyphs['?' - font_data::kTriplexFirst];
  return q.count > 0 && q.right > q.left;
}

}  // namespace gfx
