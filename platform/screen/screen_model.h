// The 80 x 25 text screen as cells: what a person would see. Tests read it directly; the
// terminal and plain renderers keep one and show it.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "platform/screen/screen.h"

namespace platform {

struct CursorPos {
  int row = 0;
  int col = 0;
  bool operator==(const CursorPos&) const = default;
};

class ScreenModel : public Screen {
 public:
  // All cells blank with kAttrNormal, cursor at (0, 0).
  ScreenModel();

  void write_at(int row, int col, std::string_view text, uint8_t attr) override;
  void scroll_up(int top, int left, int bottom, int right, int lines, Cell blank) override;
  void set_cursor(int row, int col) override;
  void print(std::string_view text) override;
  bool scrolled_by_print() const override { return scrolled_by_print_; }

  // The 80 characters of row `r` (0..24), trailing blanks kept.
  std::string row_text(int r) const;
  // `row_text` with trailing blanks removed.
  std::string row_trimmed(int r) const;
  // The whole screen, one trimmed row per line, each ended by '\n'.
  std::string dump() const;
  const Cell& cell(int r, int c) const { return cells_[r][c]; }
  CursorPos cursor() const { return cursor_; }

  // Teletype output of one character at the cursor: the renderers use it for messages.
  void put_char(char ch);

  // For the picture printed again once the full screen is gone, so that a station's last
  // messages stay readable: the rows from the top to the last one that is not blank, and row
  // `r` as printable characters (anything else a blank) without trailing blanks, written into
  // `line` (room for kScreenCols), its length returned. Neither allocates: a signal handler
  // may call them.
  int printed_rows() const;
  int printable_row(int r, char* line) const;

 private:
  void new_line();
  void scroll_screen();

  std::array<std::array<Cell, kScreenCols>, kScreenRows> cells_;
  CursorPos cursor_;
  bool scrolled_by_print_ = false;
};

}  // namespace platform
