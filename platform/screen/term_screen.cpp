// The terminal renderer through ncurses: see term_screen.h.
#include "platform/screen/term_screen.h"

#include <curses.h>

#include <array>

namespace platform {

namespace {

// The one table from the attribute byte (background in the high nibble, foreground in the low)
// to curses: the low three bits of each nibble are a VGA colour (0 black, 1 blue, 2 green,
// 3 cyan, 4 red, 5 magenta, 6 brown, 7 grey), bit 3 of the foreground makes it bright. 0x1F,
// the station's attribute, is bright white on blue.
constexpr std::array<short, 8> kVgaToCurses = {COLOR_BLACK,  COLOR_BLUE, COLOR_GREEN,
                                               COLOR_CYAN,   COLOR_RED,  COLOR_MAGENTA,
                                               COLOR_YELLOW, COLOR_WHITE};

// Colour pairs are made on first use; a terminal without colours gets brightness only.
chtype curses_attr(uint8_t attr) {
  static std::array<short, 64> pairs{};
  static short next_pair = 1;
  const chtype bright = (attr & 0x08) ? A_BOLD : A_NORMAL;
  if (!has_colors()) return bright;
  const int fg = attr & 0x07;
  const int bg = (attr >> 4) & 0x07;
  short& pair = pairs[bg * 8 + fg];
  if (pair == 0 && next_pair < COLOR_PAIRS) {
    init_pair(next_pair, kVgaToCurses[fg], kVgaToCurses[bg]);
    pair = next_pair++;
  }
  return bright | COLOR_PAIR(pair);
}

chtype glyph(char ch) {
  const auto byte = static_cast<unsigned char>(ch);
  if (byte == 0) return ' ';
  return byte >= 0x20 && byte < 0x7F ? byte : '?';
}

}  // namespace

// The whole model goes into curses' picture each time; curses sends only what changed.
void TermScreen::paint() {
  for (int r = 0; r < kScreenRows && r < LINES; ++r) {
    for (int c = 0; c < kScreenCols && c < COLS; ++c) {
      const Cell& cell = model_.cell(r, c);
      mvaddch(r, c, glyph(cell.ch) | curses_attr(cell.attr));
    }
  }
  const CursorPos at = model_.cursor();
  move(at.row, at.col);
  refresh();
}

}  // namespace platform
