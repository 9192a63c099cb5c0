// The station's 80 x 25 text screen: cells of a character and an attribute, texts written at a
// position, areas scrolled, and teletype output at a cursor. Station code only ever sees this
// interface; a model keeps the cells so that tests can read what a person would see, and a
// renderer (ncurses on a terminal, plain lines otherwise) shows them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

inline constexpr int kScreenRows = 25;
inline constexpr int kScreenCols = 80;
inline constexpr uint8_t kAttrNormal = 0x1F;  // bright white on blue

struct Cell {
  char ch = ' ';
  uint8_t attr = kAttrNormal;
};

class Screen {
 public:
  virtual ~Screen() = default;
  // The text at (row, col) with `attr`; the cursor does not move. Text past the right edge
  // continues on the next row; past the last cell it is dropped.
  virtual void write_at(int row, int col, std::string_view text, uint8_t attr) = 0;
  // Scrolls the area up by `lines`, filling with `blank`. A bottom row or right column past the
  // screen stands for the last one; `lines` 0xFFFF (or more than the area's height) blanks the
  // whole area.
  virtual void scroll_up(int top, int left, int bottom, int right, int lines, Cell blank) = 0;
  // Moves the cursor; a position outside the screen is ignored and the cursor stays.
  virtual void set_cursor(int row, int col) = 0;
  // The text at the cursor, teletype style ('\n' goes to the start of the next row and
  // scrolls the whole screen at the bottom; '\r' to the row's start).
  virtual void print(std::string_view text) = 0;

  // How a held line prints: its texts one after the other in column order (a line of texts that
  // each begin with their own spacing, such as a pass line), or as the row's cells show them.
  enum class HeldForm { kJoined, kAsRow };
  // Texts written at `row` from now on belong to one line, which end_line(row) completes. A
  // renderer that prints lines for a log (plain mode) then prints them as one line, in `form`;
  // the cells change at once as ever. Other renderers ignore both calls.
  virtual void hold_line(int /*row*/, HeldForm /*form*/) {}
  virtual void end_line(int /*row*/) {}
  // A line for a log only (plain mode prints it); the cells do not change.
  virtual void log_line(std::string_view /*text*/) {}
  // True for a renderer that prints lines for a log: there a text that changes every second
  // would fill the log, so such texts are written only when something else in them changes.
  virtual bool prints_lines() const { return false; }
  // True once a text printed at the cursor has scrolled the whole screen, title included, and
  // until the whole screen is blanked: the fixed rows then no longer stand where they were
  // written.
  virtual bool scrolled_by_print() const = 0;
};

}  // namespace platform
