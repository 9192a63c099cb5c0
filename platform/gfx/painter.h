// Painter: the graphics-kit drawing operations over a canvas, with the kit's state (colour, line
// style, text style, justification), which can be saved and restored. The chart draws only
// through this class.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/gfx/canvas.h"
#include "platform/gfx/font.h"

namespace gfx {

enum LineStyle { kSolidLine = 0, kDottedLine = 1, kUserLine = 4 };
enum FontId { kDefaultFont = 0, kTriplexFont = 1 };
enum Direction { kHorizontal = 0, kVertical = 1 };
enum HorizontalJustify { kLeftText = 0, kCentreText = 1, kRightText = 2 };
enum VerticalJustify { kBottomText = 0, kVCentreText = 1, kTopText = 2 };

inline constexpr uint16_t kSolidPattern = 0xFFFF;
inline constexpr uint16_t kDottedPattern = 0xCCCC;  // two pixels drawn, two skipped

class Painter {
 public:
  // Draws on canvas, which must outlive the painter, in the default state: colour 15, solid
  // lines one pixel thick, the bitmap font horizontal at size 1, justified left and top, user
  // size factors 1/1, figures as the font draws them. Font 1 is the Triplex font.
  explicit Painter(Canvas& canvas);

  Canvas& canvas() { return canvas_; }

  void setcolor(int colour) { state_.colour = static_cast<uint8_t>(colour & 15); }
  int getcolor() const { return state_.colour; }
  // Style 0 solid, 1 dotted (0xCCCC), 4 the given pattern; any other style draws solid. Every
  // line is one pixel thick, whatever thickness says.
  void setlinestyle(int style, unsigned pattern, int thickness);

  // A line including both end points, in the current colour and style. The pattern starts at
  // (x1, y1); what falls outside the canvas is clipped, and off-canvas parts cost no time.
  void line(int x1, int y1, int x2, int y2) { draw_line(x1, y1, x2, y2, state_.pattern); }
  // The four edges as lines: top left to right, right down, bottom right to left, left up.
  void rectangle(int left, int top, int right, int bottom);
  void putpixel(int x, int y, int colour) { canvas_.set(x, y, static_cast<uint8_t>(colour)); }

  // font 0 bitmap, 1 Triplex; direction 0 horizontal, 1 vertical (reading upwards); charsize 0
  // uses the setusercharsize factors (the bitmap font then stays at 8 x 8); n >= 1 magnifies
  // the bitmap font n times and draws the stroked font at n/4, 4 being its normal size.
  void settextstyle(int font, int direction, int charsize);
  // Factors for charsize 0; they stay in force across later settextstyle calls.
  void setusercharsize(int multx, int divx, int multy, int divy);
  void settextjustify(int horizontal, int vertical);
  // Draws text about (x, y) as the justification says, in the current colour; strokes are solid
  // whatever the line style, so that a text after a dotted line stays legible. Justification
  // places the screen extent: for vertical text, horizontal justification places the column
  // band (top line on the left) and vertical justification the run of the text.
  void outtextxy(int x, int y, std::string_view text);
  // Height in pixels of the current font at its current size, whatever the text.
  int textheight(std::string_view text) const;
  // Width in pixels of the text in the current font and size, the fraction dropped.
  int textwidth(std::string_view text) const;
  // The Triplex font's figures in the texts that follow: condensed as given, or, with nullopt
  // (the default), as the font draws them. Measuring follows the same setting.
  void setfigures(std::optional<CondensedFigures> figures) { state_.figures = figures; }

  // save() keeps a copy of the whole drawing state (everything the calls above set); restore()
  // brings back the copy saved last and drops it. Saves nest; a restore without a save does
  // nothing. The canvas is not part of the state.
  void save() { saved_.push_back(state_); }
  void restore();

 private:
  friend class TextPen;
  struct State {
    uint8_t colour = kWhite;
    uint16_t pattern = kSolidPattern;
    int font = kDefaultFont;
    int direction = kHorizontal;
    int charsize = 1;
    TextScale user_scale;
    int hjust = kLeftText;
    int vjust = kTopText;
    std::optional<CondensedFigures> figures;
  };

  void draw_line(int x1, int y1, int x2, int y2, uint16_t pattern);
  const Font& current_font() const;
  TextScale current_scale() const;
  const CondensedFigures* current_figures() const;

  Canvas& canvas_;
  State state_;
  std::vector<State> saved_;
};

// Saves the painter's state for a scope: whatever the scope sets is undone at its end.
class SavedState {
 public:
  explicit SavedState(Painter& painter) : painter_(painter) { painter_.save(); }
  ~SavedState() { painter_.restore(); }
  SavedState(const SavedState&) = delete;
  SavedState& operator=(const SavedState&) = delete;

 private:
  Painter& painter_;
};

}  // namespace gfx
