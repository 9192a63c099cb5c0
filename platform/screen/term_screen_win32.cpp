// The console renderer on Windows: the screen model painted through the Win32 console API after
// every call, into the screen buffer that the console made standard output. Console attributes
// are the screen's attribute bytes as they stand (background in the high nibble, foreground in
// the low, bit 3 bright), so 0x1F is bright white on blue here too.
#include <windows.h>

#include "platform/screen/term_screen.h"

namespace platform {

namespace {

wchar_t glyph(char ch) {
  const auto byte = static_cast<unsigned char>(ch);
  if (byte == 0) return L' ';
  return byte >= 0x20 && byte < 0x7F ? static_cast<wchar_t>(byte) : L'?';
}

}  // namespace

// The whole 80 x 25 picture in one call: the console draws it at once, with no flicker.
void TermScreen::paint() {
  static CHAR_INFO cells[kScreenRows * kScreenCols];
  for (int r = 0; r < kScreenRows; ++r) {
    for (int c = 0; c < kScreenCols; ++c) {
      const Cell& cell = model_.cell(r, c);
      CHAR_INFO& out = cells[r * kScreenCols + c];
      out.Char.UnicodeChar = glyph(cell.ch);
      out.Attributes = cell.attr;
    }
  }
  HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
  SMALL_RECT area{0, 0, kScreenCols - 1, kScreenRows - 1};
  WriteConsoleOutputW(console, cells, COORD{kScreenCols, kScreenRows}, COORD{0, 0}, &area);
  const CursorPos at = model_.cursor();
  SetConsoleCursorPosition(console, COORD{static_cast<SHORT>(at.col), static_cast<SHORT>(at.row)});
}

}  // namespace platform
