#include "platform/screen/screen_model.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

const Cell kBlank{' ', kAttrNormal};

// Fills every row with its own letter so that scrolling shows where each row went.
ScreenModel lettered() {
  ScreenModel s;
  for (int r = 0; r < kScreenRows; ++r) {
    s.write_at(r, 0, std::string(kScreenCols, static_cast<char>('A' + r)), kAttrNormal);
  }
  return s;
}

TEST(ScreenModel, WriteAtPlacesTextWithAttributeAndLeavesCursor) {
  ScreenModel s;
  s.set_cursor(24, 0);
  s.write_at(1, 22, "Title", 0x4E);
  EXPECT_EQ(s.row_trimmed(1), std::string(22, ' ') + "Title");
  EXPECT_EQ(s.cell(1, 22).attr, 0x4E);
  EXPECT_EQ(s.cell(1, 21).attr, kAttrNormal);
  EXPECT_EQ(s.cursor(), (CursorPos{24, 0}));
}

TEST(ScreenModel, WriteAtWrapsToNextRowAndDropsPastLastCell) {
  ScreenModel s;
  s.write_at(3, 78, "abcd", kAttrNormal);
  EXPECT_EQ(s.row_text(3).substr(78), "ab");
  EXPECT_EQ(s.row_trimmed(4), "cd");
  s.write_at(24, 78, "xyz", kAttrNormal);  // "z" would be cell 2000
  EXPECT_EQ(s.row_text(24).substr(78), "xy");
  EXPECT_EQ(s.row_trimmed(0), "");
  s.write_at(25, 0, "off", kAttrNormal);
  s.write_at(0, 80, "off", kAttrNormal);
  EXPECT_EQ(s.dump().find("off"), std::string::npos);
}

TEST(ScreenModel, ScrollUpTable) {
  struct Case {
    const char* name;
    int top, left, bottom, right, lines;
    // Expected first character of rows 5, 6, 22, 23, 24 at column 0 and at column 79.
    std::string col0, col79;
  };
  const Case cases[] = {
      // The pass table: rows 6..23 up by one, the bottom row past the area stays.
      {"table by one", 6, 0, 23, 79, 1, "FHX Y", "FHX Y"},
      {"bottom and right past the screen mean the last", 6, 0, 99, 200, 1, "FHXY ", "FHXY "},
      {"0xFFFF blanks the area", 6, 0, 23, 79, 0xFFFF, "F   Y", "F   Y"},
      {"more lines than rows blanks the area", 6, 0, 23, 79, 18, "F   Y", "F   Y"},
      {"exactly the height minus one keeps one row", 6, 0, 23, 79, 17, "FX  Y", "FX  Y"},
      {"columns limit the area", 6, 0, 23, 10, 1, "FHX Y", "FGWXY"},
      {"zero lines changes nothing", 6, 0, 23, 79, 0, "FGWXY", "FGWXY"},
      {"top below bottom changes nothing", 10, 0, 9, 79, 1, "FGWXY", "FGWXY"},
  };
  for (const auto& c : cases) {
    ScreenModel s = lettered();
    s.scroll_up(c.top, c.left, c.bottom, c.right, c.lines, kBlank);
    std::string got0, got79;
    for (int r : {5, 6, 22, 23, 24}) {
      got0 += s.cell(r, 0).ch;
      got79 += s.cell(r, 79).ch;
    }
    EXPECT_EQ(got0, c.col0) << c.name;
    EXPECT_EQ(got79, c.col79) << c.name;
  }
}

TEST(ScreenModel, ScrollUpFillsWithTheBlankCell) {
  ScreenModel s = lettered();
  s.scroll_up(0, 0, 0xFFFF, 0xFFFF, 0xFFFF, Cell{'.', 0x07});
  EXPECT_EQ(s.row_text(12), std::string(80, '.'));
  EXPECT_EQ(s.cell(24, 79).attr, 0x07);
}

TEST(ScreenModel, CursorOffScreenIsIgnored) {
  ScreenModel s;
  s.set_cursor(24, 5);
  s.set_cursor(25, 0);  // the pass loop's row 25
  s.set_cursor(-1, 0);
  s.set_cursor(3, 80);
  EXPECT_EQ(s.cursor(), (CursorPos{24, 5}));
  s.print("x");
  EXPECT_EQ(s.row_trimmed(24), "     x");
}

TEST(ScreenModel, PrintIsTeletypeAndScrollsAtTheBottom) {
  ScreenModel s = lettered();
  s.set_cursor(24, 0);
  s.print("one\n");
  // The whole screen moved up; the new bottom row is blank and the cursor at its start.
  EXPECT_EQ(s.row_text(0), std::string(80, 'B'));
  EXPECT_EQ(s.row_text(23), "one" + std::string(77, 'Y'));
  EXPECT_EQ(s.row_trimmed(24), "");
  EXPECT_EQ(s.cell(24, 0).attr, kAttrNormal);
  EXPECT_EQ(s.cursor(), (CursorPos{24, 0}));
  s.print("abc\rX\tY");
  EXPECT_EQ(s.row_trimmed(24), "Xbc     Y");
  EXPECT_EQ(s.cursor(), (CursorPos{24, 9}));
}

// Only a print that scrolls the whole screen counts: the program's own scrolls and prints that
// stay above the last row do not.
TEST(ScreenModel, ScrolledByPrintOnlyWhenAPrintScrollsTheScreen) {
  ScreenModel s;
  s.scroll_up(0, 0, 24, 79, 1, kBlank);
  s.set_cursor(23, 0);
  s.print("one\n");
  EXPECT_FALSE(s.scrolled_by_print());
  s.print("two\n");
  EXPECT_TRUE(s.scrolled_by_print());
  s.scroll_up(0, 0, 0xFFFF, 0xFFFF, 0xFFFF, kBlank);  // blanked whole: nothing scrolled is left
  EXPECT_FALSE(s.scrolled_by_print());
}

TEST(ScreenModel, PrintWrapsAfterColumn79) {
  ScreenModel s;
  s.set_cursor(10, 78);
  s.print("abc");
  EXPECT_EQ(s.row_text(10).substr(78), "ab");
  EXPECT_EQ(s.row_trimmed(11), "c");
  EXPECT_EQ(s.cursor(), (CursorPos{11, 1}));
}

}  // namespace
}  // namespace platform
