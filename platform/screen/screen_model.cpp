// The 80 x 25 cell model of the station screen: see screen_model.h.
#include "platform/screen/screen_model.h"

#include <algorithm>

namespace platform {

ScreenModel::ScreenModel() {
  for (auto& row : cells_) row.fill(Cell{});
}

void ScreenModel::write_at(int row, int col, std::string_view text, uint8_t attr) {
  if (row < 0 || row >= kScreenRows || col < 0 || col >= kScreenCols) return;
  // Past the right edge the text goes on at the start of the next row; past the last cell it
  // is dropped.
  int index = row * kScreenCols + col;
  for (char ch : text) {
    if (index >= kScreenRows * kScreenCols) break;
    cells_[index / kScreenCols][index % kScreenCols] = Cell{ch, attr};
    ++index;
  }
}

void ScreenModel::scroll_up(int top, int left, int bottom, int right, int lines, Cell blank) {
  bottom = std::min(bottom, kScreenRows - 1);
  right = std::min(right, kScreenCols - 1);
  if (top < 0 || left < 0 || top > bottom || left > right || lines <= 0) return;
  const int height = bottom - top + 1;
  if (lines >= height) lines = height;  // 0xFFFF is one such count: the whole area
  // A screen blanked whole holds no scrolled line any more.
  if (lines == kScreenRows && left == 0 && right == kScreenCols - 1) scrolled_by_print_ = false;
  for (int r = top; r <= bottom; ++r) {
    const int from = r + lines;
    for (int c = left; c <= right; ++c) {
      cells_[r][c] = from <= bottom ? cells_[from][c] : blank;
    }
  }
}

void ScreenModel::set_cursor(int row, int col) {
  if (row < 0 || row >= kScreenRows || col < 0 || col >= kScreenCols) return;
  cursor_ = {row, col};
}

void ScreenModel::scroll_screen() {
  scrolled_by_print_ = true;
  scroll_up(0, 0, kScreenRows - 1, kScreenCols - 1, 1, Cell{' ', kAttrNormal});
}

void ScreenModel::new_line() {
  cursor_.col = 0;
  if (cursor_.row == kScreenRows - 1) {
    scroll_screen();
  } else {
    ++cursor_.row;
  }
}

// Teletype rules: '\n' to the next row's start, '\r' to this row's start, '\b' one back,
// '\t' moves to the next multiple of 8 without erasing, '\a' shows nothing; other characters are
// placed keeping the cell's attribute, and the cursor wraps to the next row after column 79.
void ScreenModel::put_char(char ch) {
  switch (ch) {
    case '\n':
      new_line();
      return;
    case '\r':
      cursor_.col = 0;
      return;
    case '\b':
      if (cursor_.col > 0) --cursor_.col;
      return;
    case '\a':
      return;
    case '\t':
      cursor_.col = (cursor_.col / 8 + 1) * 8;
      if (cursor_.col >= kScreenCols) new_line();
      return;
    default:
      break;
  }
  cells_[cursor_.row][cursor_.col].ch = ch;
  if (++cursor_.col == kScreenCols) new_line();
}

void ScreenModel::print(std::string_view text) {
  for (char ch : text) put_char(ch);
}

std::string ScreenModel::row_text(int r) const {
  std::string out(kScreenCols, ' ');
  for (int c = 0; c < kScreenCols; ++c) out[c] = cells_[r][c].ch;
  return out;
}

std::string ScreenModel::row_trimmed(int r) const {
  std::string out = row_text(r);
  out.erase(out.find_last_not_of(' ') + 1);
  return out;
}

std::string ScreenModel::dump() const {
  std::string out;
  for (int r = 0; r < kScreenRows; ++r) out += row_trimmed(r) + "\n";
  return out;
}

int ScreenModel::printed_rows() const {
  for (int r = kScreenRows - 1; r >= 0; --r) {
    for (int c = 0; c < kScreenCols; ++c) {
      if (cells_[r][c].ch != ' ') return r + 1;
    }
  }
  return 0;
}

int ScreenModel::printable_row(int r, char* line) const {
  int length = 0;
  for (int c = 0; c < kScreenCols; ++c) {
    const char ch = cells_[r][c].ch;
    line[c] = (ch >= 0x20 && ch < 0x7F) ? ch : ' ';
    if (line[c] != ' ') length = c + 1;
  }
  return length;
}

}  // namespace platform
