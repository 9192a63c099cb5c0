// The two fonts: glyph tables from the generated font data, laid out into box coordinates.
#include "platform/gfx/font.h"

#include <algorithm>

#include "platform/gfx/font_data.h"

namespace gfx {
namespace {

using font_data::kPenUp;

constexpr int kCapY = -12;       // Hershey y of the cap line
constexpr int kFullHeight = 28;  // cap height 21 plus descender 7

double ratio(int mult, int div) { return div == 0 ? 0.0 : static_cast<double>(mult) / div; }

class BitmapFont : public Font {
 public:
  TextBox layout(std::string_view text, const TextScale& scale, TextSink* sink) const override {
    int m = std::max(scale.multx, 1);
    int n = std::max(scale.multy, 1);
    for (size_t i = 0; sink != nullptr && i < text.size(); ++i) {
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
        for (int a = 0; a < m; ++a) {
          for (int b = 0; b < n; ++b) sink->dot(u0 + col * m + a, row * n + b);
        }
      }
    }
  }
};

class TriplexFont : public Font {
 public:
  TextBox layout(std::string_view text, const TextScale& scale, TextSink* sink) const override {
    double sx = ratio(scale.multx, scale.divx);
    double sy = ratio(scale.multy, scale.divy);
    int pen = 0;  // in font units, so that the width is the advance sum times the factor
    for (char ch : text) {
      const font_data::TriplexGlyph& g = glyph(static_cast<unsigned char>(ch));
      if (sink != nullptr) draw_glyph(g, pen, sx, sy, sink);
      pen += g.right - g.left;
    }
    return {pen * sx, kFullHeight * sy};
  }
  int height(const TextScale& scale) const override {
    if (scale.divy == 0) return 0;
    return kFullHeight * scale.multy / scale.divy;
  }

 private:
  static const font_data::TriplexGlyph& glyph(unsigned char c) {
    int index = c - font_data::kTriplexFirst;
    if (index < 0 || index >= font_data::kTriplexCount) index = '?' - font_data::kTriplexFirst;
    return font_data::kTriplexGlyphs[index];
  }

  static void draw_glyph(const font_data::TriplexGlyph& g, int pen, double sx, double sy,
                         TextSink* sink) {
    const int8_t* c = font_data::kTriplexCoords + g.first;
    bool down = false;
    double pu = 0, pd = 0;
    for (int i = 0; i < g.count; ++i, c += 2) {
      if (c[0] == kPenUp) {
        down = false;
        continue;
      }
      double u = (pen + c[0] - g.left) * sx;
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
  static const BitmapFont font;
  return font;
}

const Font& triplex_font() {
  static const TriplexFont font;
  return font;
}

}  // namespace gfx
