// Paint tests on small canvases: exact pixels of lines, clipping, the dotted pattern,
// rectangles and text placement.
#include "platform/gfx/painter.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace gfx {
namespace {

using Pixels = std::set<std::pair<int, int>>;

Pixels lit(const Canvas& c, uint8_t colour) {
  Pixels p;
  for (int y = 0; y < c.height(); ++y) {
    for (int x = 0; x < c.width(); ++x) {
      if (c.at(x, y) == colour) p.insert({x, y});
    }
  }
  return p;
}

Pixels any_lit(const Canvas& c) {
  Pixels p;
  for (int y = 0; y < c.height(); ++y) {
    for (int x = 0; x < c.width(); ++x) {
      if (c.at(x, y) != kBlack) p.insert({x, y});
    }
  }
  return p;
}

TEST(PainterLine, DrawsBothEndPointsInEveryOctant) {
  struct Case {
    const char* name;
    int x1, y1, x2, y2;
    Pixels want;
  };
  const Case cases[] = {
      {"point", 2, 2, 2, 2, {{2, 2}}},
      {"right", 1, 1, 4, 1, {{1, 1}, {2, 1}, {3, 1}, {4, 1}}},
      {"left", 4, 1, 1, 1, {{1, 1}, {2, 1}, {3, 1}, {4, 1}}},
      {"down", 3, 0, 3, 3, {{3, 0}, {3, 1}, {3, 2}, {3, 3}}},
      {"diagonal", 0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
      {"shallow", 0, 0, 4, 2, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
      {"shallow reversed", 4, 2, 0, 0, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}}},
      {"steep up", 1, 4, 2, 0, {{1, 4}, {1, 3}, {2, 2}, {2, 1}, {2, 0}}},
  };
  for (const Case& c : cases) {
    Canvas canvas(6, 6);
    Painter p(canvas);
    p.line(c.x1, c.y1, c.x2, c.y2);
    EXPECT_EQ(lit(canvas, kWhite), c.want) << c.name;
  }
}

// A line drawn across the edges of a small canvas must light exactly the pixels that the same
// line lights inside a large canvas, shifted; far-away end points must not hang or overflow.
TEST(PainterLine, ClipsAtTheEdgesLikeTheUnclippedLine) {
  struct Case {
    int x1, y1, x2, y2;
  };
  const Case cases[] = {{-5, 2, 12, 3},     {3, -7, 5, 15}, {-3, -3, 10, 10}, {11, -2, -4, 9},
                        {-20, 30, 30, -20}, {2, 2, 2, -9},  {-1, -1, -1, 9}};
  for (const Case& c : cases) {
    for (int style : {kSolidLine, kDottedLine}) {
      Canvas small(8, 8), big(60, 60);
      Painter ps(small), pb(big);
      ps.setlinestyle(style, 0, 1);
      pb.setlinestyle(style, 0, 1);
      ps.line(c.x1, c.y1, c.x2, c.y2);
      pb.line(c.x1 + 25, c.y1 + 25, c.x2 + 25, c.y2 + 25);
      Pixels want;
      for (auto [x, y] : lit(big, kWhite)) {
        if (x >= 25 && x < 33 && y >= 25 && y < 33) want.insert({x - 25, y - 25});
      }
      EXPECT_EQ(lit(small, kWhite), want)
          << c.x1 << "," << c.y1 << " - " << c.x2 << "," << c.y2 << " style " << style;
    }
  }
  Canvas canvas(8, 8);
  Painter p(canvas);
  p.line(3, -2000000000, 3, 2000000000);
  p.line(-2147483647, 5, 2147483647, 5);
  EXPECT_EQ(canvas.at(3, 0), kWhite);
  EXPECT_EQ(canvas.at(3, 7), kWhite);
  EXPECT_EQ(canvas.at(0, 5), kWhite);
  EXPECT_EQ(canvas.at(7, 5), kWhite);
}

TEST(PainterLine, DottedDrawsTwoAndSkipsTwoFromTheFirstEndPoint) {
  Canvas canvas(20, 3);
  Painter p(canvas);
  p.setcolor(kLightGrey);
  p.setlinestyle(kDottedLine, 0x0101, 1);
  p.line(0, 1, 19, 1);
  std::string row;
  for (int x = 0; x < 20; ++x) row += canvas.at(x, 1) == kLightGrey ? '#' : '.';
  EXPECT_EQ(row, "##..##..##..##..##..");
  p.setlinestyle(kSolidLine, 0, 1);
  p.setcolor(kBlue);
  p.line(19, 2, 0, 2);
  EXPECT_EQ(lit(canvas, kBlue).size(), 20u);
}

TEST(PainterRectangle, DrawsItsFourEdgesInOrder) {
  // With the dotted style each edge restarts the pattern at its first corner, which shows the
  // order: top left to right, right downwards, bottom right to left, left upwards.
  Canvas canvas(8, 8);
  Painter p(canvas);
  p.setlinestyle(kDottedLine, 0, 1);
  p.rectangle(1, 1, 6, 6);
  std::string rows;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) rows += canvas.at(x, y) ? '#' : '.';
    rows += '\n';
  }
  EXPECT_EQ(rows,
            "........\n"
            ".##..##.\n"
            ".#....#.\n"
            "........\n"
            "........\n"
            ".#....#.\n"
            ".##..##.\n"
            "........\n");
}

TEST(PainterPixel, UsesItsOwnColourAndIgnoresOffCanvas) {
  Canvas canvas(4, 4);
  Painter p(canvas);
  p.setcolor(kBlue);
  p.putpixel(1, 2, kLightRed);
  p.putpixel(-1, 2, kLightRed);
  p.putpixel(4, 0, kLightRed);
  EXPECT_EQ(lit(canvas, kLightRed), (Pixels{{1, 2}}));
  EXPECT_EQ(p.getcolor(), kBlue);
}

TEST(PainterText, TriplexHeightIsTwentyEightTimesTheFactorTruncated) {
  Canvas canvas(4, 4);
  Painter p(canvas);
  EXPECT_EQ(p.textheight("x"), 8);  // default font
  struct Case {
    int mult, div, want;
  };
  for (Case c : {Case{3, 5, 16}, Case{4, 5, 22}, Case{5, 4, 35}, Case{1, 1, 28}, Case{2, 3, 18}}) {
    p.setusercharsize(1, 1, c.mult, c.div);
    p.settextstyle(kTriplexFont, kHorizontal, 0);
    EXPECT_EQ(p.textheight("anything"), c.want) << c.mult << "/" << c.div;
  }
}

struct Extent {
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
};
Extent extent(const Canvas& c) {
  Extent e;
  for (auto [x, y] : any_lit(c)) {
    e.left = std::min(e.left, x);
    e.right = std::max(e.right, x);
    e.top = std::min(e.top, y);
    e.bottom = std::max(e.bottom, y);
  }
  return e;
}

TEST(PainterText, BitmapLabelReadsUpwardsInItsJustifiedBox) {
  // A vertical 8 x 8 label justified right and top at (x, y) covers columns x - 8 .. x - 1 and
  // rows y .. y + 8n - 1, its first character at the bottom.
  Canvas canvas(40, 60);
  Painter p(canvas);
  p.settextjustify(kRightText, kTopText);
  p.settextstyle(kDefaultFont, kVertical, 1);
  p.outtextxy(20, 10, "1 ");
  Extent e = extent(canvas);
  EXPECT_GE(e.left, 12);
  EXPECT_LE(e.right, 19);
  EXPECT_GE(e.top, 18);  // the blank, the last character, takes the top cell
  EXPECT_LE(e.bottom, 25);

  Canvas horizontal(40, 60), vertical(40, 60);
  Painter ph(horizontal), pv(vertical);
  ph.outtextxy(0, 0, "4Q");
  pv.settextstyle(kDefaultFont, kVertical, 1);
  pv.settextjustify(kLeftText, kBottomText);
  pv.outtextxy(0, 16, "4Q");
  // A quarter turn counter-clockwise: horizontal pixel (u, d) lands on (d, 15 - u).
  Pixels turned;
  for (auto [u, d] : any_lit(horizontal)) turned.insert({d, 15 - u});
  EXPECT_EQ(any_lit(vertical), turned);
  EXPECT_FALSE(turned.empty());
}

TEST(PainterText, TriplexVerticalJustificationUsesCapAndDescenderLines) {
  // At 1/1 the capitals stand 21 pixels above the base line and descenders reach 7 below.
  struct Case {
    int vjust;
    int want_top;     // of a capital
    int want_bottom;  // of a descender
  };
  for (Case c : {Case{kTopText, 50, 78}, Case{kBottomText, 22, 50}, Case{kVCentreText, 36, 64}}) {
    Canvas cap(200, 120), desc(200, 120);
    Painter pc(cap), pd(desc);
    for (Painter* p : {&pc, &pd}) {
      p->settextstyle(kTriplexFont, kHorizontal, 0);
      p->settextjustify(kLeftText, c.vjust);
    }
    pc.outtextxy(10, 50, "H");
    pd.outtextxy(10, 50, "p");
    EXPECT_EQ(extent(cap).top, c.want_top) << "justify " << c.vjust;
    EXPECT_EQ(extent(desc).bottom, c.want_bottom) << "justify " << c.vjust;
  }
}

TEST(PainterText, TriplexHorizontalJustificationAndUnknownCharacters) {
  Canvas canvas(300, 60);
  Painter p(canvas);
  p.settextstyle(kTriplexFont, kHorizontal, 0);
  int w = p.textwidth("LAN");
  ASSERT_GT(w, 20);
  p.settextjustify(kRightText, kTopText);
  p.outtextxy(150, 10, "LAN");
  Extent right = extent(canvas);
  EXPECT_LE(right.right, 150);
  EXPECT_GE(right.left, 150 - w);
  canvas.clear();
  p.settextjustify(kCentreText, kTopText);
  p.outtextxy(150, 10, "LAN");
  Extent centre = extent(canvas);
  EXPECT_EQ(centre.left - (150 - w / 2), right.left - (150 - w));

  Canvas a(100, 60), b(100, 60);
  Painter pa(a), pb(b);
  for (Painter* q : {&pa, &pb}) q->settextstyle(kTriplexFont, kHorizontal, 0);
  pa.outtextxy(10, 10, "\x01\xe9");
  pb.outtextxy(10, 10, "??");
  EXPECT_EQ(any_lit(a), any_lit(b));
  EXPECT_FALSE(any_lit(a).empty());
}

TEST(PainterText, StrokesAreSolidAfterADottedLineAndCutAtTheEdges) {
  Canvas solid(120, 60), dotted(120, 60);
  Painter ps(solid), pd(dotted);
  pd.setlinestyle(kDottedLine, 0, 1);
  for (Painter* p : {&ps, &pd}) {
    p->settextstyle(kTriplexFont, kHorizontal, 0);
    p->outtextxy(5, 10, "AVG: 0");
  }
  EXPECT_EQ(any_lit(dotted), any_lit(solid));
  // Partly outside: the visible part is drawn as it would be on a larger canvas.
  Canvas big(120, 60), cut(120, 60);
  Painter pb(big), pc(cut);
  for (Painter* p : {&pb, &pc}) p->settextstyle(kTriplexFont, kHorizontal, 0);
  pb.outtextxy(5, 10, "AVG: 0");
  pc.outtextxy(5, -10, "AVG: 0");
  Pixels shifted;
  for (auto [x, y] : any_lit(big)) {
    if (y - 20 >= 0) shifted.insert({x, y - 20});
  }
  EXPECT_EQ(any_lit(cut), shifted);
}

TEST(PainterText, VerticalTriplexIsTheHorizontalTextTurned) {
  Canvas horizontal(120, 120), vertical(120, 120);
  Painter ph(horizontal), pv(vertical);
  ph.settextstyle(kTriplexFont, kHorizontal, 0);
  pv.settextstyle(kTriplexFont, kVertical, 0);
  ph.settextjustify(kLeftText, kTopText);
  // Vertical text: horizontal justification places the cap line (left) at x, vertical
  // justification bottom starts the text at y.
  pv.settextjustify(kLeftText, kBottomText);
  ph.outtextxy(0, 0, "Kb");
  pv.outtextxy(0, 100, "Kb");
  Pixels turned;
  for (auto [u, d] : any_lit(horizontal)) turned.insert({d, 100 - u});
  EXPECT_EQ(any_lit(vertical), turned);
}

TEST(PainterText, CondensedFiguresNarrowTheFiguresOnly) {
  Canvas canvas(200, 60);
  Painter p(canvas);
  p.settextstyle(kTriplexFont, kHorizontal, 0);
  const int proportional_zero = p.textwidth("0");
  const int proportional_a = p.textwidth("A");
  const Pixels proportional = [&] {
    p.outtextxy(10, 10, "0");
    Pixels lit = any_lit(canvas);
    canvas.clear();
    return lit;
  }();
  // Every figure takes the given advance, whatever its own; other characters keep theirs.
  p.setfigures(CondensedFigures{0.8, 15});
  EXPECT_EQ(p.textwidth("30000"), 75);
  EXPECT_EQ(p.textwidth("A"), proportional_a);
  // Drawn at 4/5 of its width: the strokes span 4/5 of the columns, give or take the rounding.
  p.outtextxy(10, 10, "0");
  Extent condensed = extent(canvas);
  canvas.clear();
  Extent full;
  for (auto [x, y] : proportional) {
    full.left = std::min(full.left, x);
    full.right = std::max(full.right, x);
  }
  EXPECT_NEAR(condensed.right - condensed.left, 0.8 * (full.right - full.left), 1.0);
  // Condensing to the glyph's own width and advance centres it where it stands anyway.
  p.setfigures(CondensedFigures{1, static_cast<double>(proportional_zero)});
  p.outtextxy(10, 10, "0");
  EXPECT_EQ(any_lit(canvas), proportional);
}

// Every setting of the drawing state, to set a painter's state in one call.
struct Settings {
  int colour, line_style, font, direction, charsize, user_mult, user_div, hjust, vjust;
  std::optional<CondensedFigures> figures;
};

void apply(Painter& p, const Settings& s) {
  p.setcolor(s.colour);
  p.setlinestyle(s.line_style, 0, 1);
  p.settextstyle(s.font, s.direction, s.charsize);
  p.setusercharsize(s.user_mult, s.user_div, s.user_mult + 1, s.user_div);
  p.settextjustify(s.hjust, s.vjust);
  p.setfigures(s.figures);
}

// Two states that differ in every setting.
const Settings kFirst = {
    kLightRed, kDottedLine, kTriplexFont, kHorizontal,  0,
    3,         5,           kCentreText,  kVCentreText, CondensedFigures{0.8, 15}};
const Settings kOther = {kBlue, kSolidLine, kDefaultFont, kVertical,   2,
                         2,     1,          kRightText,   kBottomText, std::nullopt};

void configure(Painter& p) { apply(p, kFirst); }
void change_everything(Painter& p) { apply(p, kOther); }

void save_change_restore(Painter& p) {
  p.save();
  change_everything(p);
  p.restore();
}

// Two painters get the same settings; one of them then runs the case's steps. Both must then
// draw the same pixels, in lines and in text.
TEST(PainterState, RestoreBringsBackEverySetting) {
  auto draw = [](Painter& p) {
    p.line(0, 5, 119, 5);
    p.outtextxy(60, 30, "Ag 2048");
    std::span<const uint8_t> pixels = p.canvas().pixels();
    return std::vector<uint8_t>(pixels.begin(), pixels.end());
  };
  Canvas want_canvas(120, 60);
  Painter want(want_canvas);
  configure(want);
  const std::vector<uint8_t> want_pixels = draw(want);

  struct Case {
    const char* name;
    void (*steps)(Painter&);
  };
  const Case cases[] = {
      {"save, change, restore", save_change_restore},
      {"nested saves undone one by one",
       [](Painter& p) {
         p.save();
         p.setcolor(kGreen);
         save_change_restore(p);
         EXPECT_EQ(p.getcolor(), kGreen);
         p.restore();
       }},
      {"a scope's guard",
       [](Painter& p) {
         SavedState saved(p);
         change_everything(p);
       }},
      {"a restore without a save changes nothing", [](Painter& p) { p.restore(); }},
  };
  for (const Case& c : cases) {
    Canvas canvas(120, 60);
    Painter p(canvas);
    configure(p);
    c.steps(p);
    EXPECT_EQ(draw(p), want_pixels) << c.name;
  }
}

}  // namespace
}  // namespace gfx
