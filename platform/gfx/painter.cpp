// The painter's operations: clipped patterned lines, rectangles, pixels and justified text.
#include "platform/gfx/painter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace gfx {
namespace {

// Minor-axis offset of step k of a line of n major steps and minor extent m (both >= 0): the
// nearest pixel, halves rounded away from the start. These are the pixels of an incremental
// (Bresenham) line run from the first end point, so a line and its reverse differ at the ties.
int64_t minor_at(int64_t k, int64_t m, int64_t n) { return (2 * k * m + n) / (2 * n); }

// First k in [0, n] with minor_at(k) >= target (n + 1 when none); minor_at grows with k.
int64_t first_at_least(int64_t target, int64_t m, int64_t n) {
  int64_t lo = 0, hi = n + 1;
  while (lo < hi) {
    int64_t mid = lo + (hi - lo) / 2;
    if (minor_at(mid, m, n) >= target) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}

// Range of steps k in [0, n] whose coordinate start + sign * f(k) lies in [0, limit).
struct StepRange {
  int64_t first, last;
};

StepRange major_range(int64_t start, int64_t sign, int64_t n, int64_t limit) {
  // start + sign * k in [0, limit - 1]
  int64_t a = sign > 0 ? -start : start - (limit - 1);
  int64_t b = sign > 0 ? limit - 1 - start : start;
  return {std::max<int64_t>(a, 0), std::min<int64_t>(b, n)};
}

StepRange minor_range(int64_t start, int64_t sign, int64_t m, int64_t n, int64_t limit) {
  // start + sign * minor_at(k) in [0, limit - 1], that is minor_at(k) within [lo, hi]
  int64_t lo = sign > 0 ? -start : start - (limit - 1);
  int64_t hi = sign > 0 ? limit - 1 - start : start;
  if (hi < 0 || lo > m) return {1, 0};
  return {first_at_least(lo, m, n), first_at_least(hi + 1, m, n) - 1};
}

// Offset of the start of an extent of the given length placed about a point: 0 for the start,
// half for the centre, all of it for the end.
double place(int justify, double length) {
  return justify == 1 ? length / 2 : justify == 2 ? length : 0;
}

// Keeps text coordinates far from the int range; nothing of such a text is on any canvas.
bool placeable(double v) { return std::fabs(v) < 1e8; }

}  // namespace

// Maps box coordinates of a text to the screen for one direction and justification.
class TextPen : public TextSink {
 public:
  TextPen(Painter& painter, bool vertical, double x0, double y0)
      : painter_(painter), vertical_(vertical), x0_(x0), y0_(y0) {}

  void stroke(double u1, double d1, double u2, double d2) override {
    painter_.draw_line(sx(u1, d1), sy(u1, d1), sx(u2, d2), sy(u2, d2), kSolidPattern);
  }
  void dot(int u, int d) override {
    // A vertical text's pixel [u, u + 1) along the text lies on the row just above y0 - u.
    int x = static_cast<int>(std::floor(x0_)) + (vertical_ ? d : u);
    int y = static_cast<int>(std::floor(y0_)) + (vertical_ ? -u - 1 : d);
    painter_.putpixel(x, y, painter_.getcolor());
  }

 private:
  static int round(double v) { return static_cast<int>(std::floor(v + 0.5)); }
  int sx(double u, double d) const { return round(x0_ + (vertical_ ? d : u)); }
  int sy(double u, double d) const { return round(vertical_ ? y0_ - u : y0_ + d); }

  Painter& painter_;
  bool vertical_;
  double x0_, y0_;
};

Painter::Painter(Canvas& canvas) : canvas_(canvas) {}

void Painter::setlinestyle(int style, unsigned pattern, int /*thickness*/) {
  if (style == kDottedLine) {
    state_.pattern = kDottedPattern;
  } else if (style == kUserLine) {
    state_.pattern = static_cast<uint16_t>(pattern);
  } else {
    state_.pattern = kSolidPattern;
  }
}

void Painter::draw_line(int x1, int y1, int x2, int y2, uint16_t pattern) {
  auto pattern_on = [pattern](int64_t k) { return (pattern >> (15 - (k & 15))) & 1; };
  int64_t dx = static_cast<int64_t>(x2) - x1, dy = static_cast<int64_t>(y2) - y1;
  int64_t adx = std::llabs(dx), ady = std::llabs(dy);
  int64_t sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
  bool x_major = adx >= ady;
  int64_t n = std::max(adx, ady), m = std::min(adx, ady);
  if (n == 0) {
    if (pattern_on(0)) canvas_.set(x1, y1, state_.colour);
    return;
  }
  int64_t major_start = x_major ? x1 : y1, minor_start = x_major ? y1 : x1;
  int64_t major_sign = x_major ? sx : sy, minor_sign = x_major ? sy : sx;
  int64_t major_limit = x_major ? canvas_.width() : canvas_.height();
  int64_t minor_limit = x_major ? canvas_.height() : canvas_.width();
  StepRange a = major_range(major_start, major_sign, n, major_limit);
  StepRange b = minor_range(minor_start, minor_sign, m, n, minor_limit);
  for (int64_t k = std::max(a.first, b.first); k <= std::min(a.last, b.last); ++k) {
    if (!pattern_on(k)) continue;
    int64_t major = major_start + major_sign * k;
    int64_t minor = minor_start + minor_sign * minor_at(k, m, n);
    canvas_.set(static_cast<int>(x_major ? major : minor),
                static_cast<int>(x_major ? minor : major), state_.colour);
  }
}

void Painter::rectangle(int left, int top, int right, int bottom) {
  line(left, top, right, top);
  line(right, top, right, bottom);
  line(right, bottom, left, bottom);
  line(left, bottom, left, top);
}

void Painter::settextstyle(int font, int direction, int charsize) {
  state_.font = font == kTriplexFont ? kTriplexFont : kDefaultFont;
  state_.direction = direction == kVertical ? kVertical : kHorizontal;
  state_.charsize = std::max(charsize, 0);
}

void Painter::setusercharsize(int multx, int divx, int multy, int divy) {
  state_.user_scale = {multx, divx, multy, divy};
}

void Painter::settextjustify(int horizontal, int vertical) {
  state_.hjust = std::clamp(horizontal, 0, 2);
  state_.vjust = std::clamp(vertical, 0, 2);
}

void Painter::restore() {
  if (saved_.empty()) return;
  state_ = saved_.back();
  saved_.pop_back();
}

const Font& Painter::current_font() const {
  return state_.font == kTriplexFont ? triplex_font() : bitmap_font();
}

TextScale Painter::current_scale() const {
  int n = state_.charsize;
  if (state_.font == kTriplexFont) return n == 0 ? state_.user_scale : TextScale{n, 4, n, 4};
  n = std::max(n, 1);
  return {n, 1, n, 1};
}

const CondensedFigures* Painter::current_figures() const {
  return state_.figures ? &*state_.figures : nullptr;
}

int Painter::textheight(std::string_view) const { return current_font().height(current_scale()); }

int Painter::textwidth(std::string_view text) const {
  return static_cast<int>(
      current_font().layout(text, current_scale(), current_figures(), nullptr).width);
}

void Painter::outtextxy(int x, int y, std::string_view text) {
  const Font& font = current_font();
  TextScale scale = current_scale();
  const CondensedFigures* figures = current_figures();
  TextBox box = font.layout(text, scale, figures, nullptr);
  double x0, y0;
  bool vertical = state_.direction == kVertical;
  if (vertical) {
    // Turned a quarter counter-clockwise: the top line faces left, the text runs upwards.
    x0 = x - place(state_.hjust, box.height);
    y0 = y + place(state_.vjust, box.width);
  } else {
    x0 = x - place(state_.hjust, box.width);
    y0 = y - place(2 - state_.vjust, box.height);
  }
  if (!placeable(x0) || !placeable(y0) || !placeable(box.width)) return;
  // A text whose box lies wholly off the canvas draws nothing; skip laying out its strokes.
  double across = vertical ? box.height : box.width;
  double along = vertical ? box.width : box.height;
  double top = vertical ? y0 - along : y0;
  if (x0 + across < -2 || x0 > canvas_.width() + 2 || top + along < -2 ||
      top > canvas_.height() + 2) {
    return;
  }
  TextPen sink(*this, vertical, x0, y0);
  font.layout(text, scale, figures, &sink);
}

}  // namespace gfx
