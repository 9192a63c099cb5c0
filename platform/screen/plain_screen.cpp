// The plain renderer: see plain_screen.h.
#include "platform/screen/plain_screen.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace platform {

void PlainScreen::write_at(int row, int col, std::string_view text, uint8_t attr) {
  if (row < 0 || row >= kScreenRows || col < 0 || col >= kScreenCols) return;
  const size_t room = static_cast<size_t>((kScreenRows - row) * kScreenCols - col);
  text = text.substr(0, std::min(text.size(), room));
  if (row == held_row_) {
    held_[col] = std::string(text.substr(0, static_cast<size_t>(kScreenCols - col)));
    model_.write_at(row, col, text, attr);
    return;
  }
  bool changed = false;
  for (size_t i = 0; i < text.size() && !changed; ++i) {
    const size_t cell = static_cast<size_t>(row * kScreenCols + col) + i;
    changed = model_.cell(cell / kScreenCols, cell % kScreenCols).ch != text[i];
  }
  model_.write_at(row, col, text, attr);
  if (changed) emit_line(text);
}

void PlainScreen::hold_line(int row, HeldForm form) {
  if (held_row_ != kNoRow) end_line(held_row_);
  held_row_ = row;
  held_form_ = form;
  held_.clear();
}

void PlainScreen::end_line(int row) {
  if (row != held_row_) return;
  held_row_ = kNoRow;
  std::string line;
  for (const auto& [col, text] : held_) {
    if (held_form_ == HeldForm::kAsRow) line.resize(static_cast<size_t>(col), ' ');
    line += text;
  }
  held_.clear();
  emit_line(line);
}

void PlainScreen::log_line(std::string_view text) {
  if (held_row_ != kNoRow) end_line(held_row_);
  emit_line(text);
}

// `text` trimmed of trailing blanks as one line of its own; a blank text prints nothing.
void PlainScreen::emit_line(std::string_view text) {
  const size_t end = text.find_last_not_of(' ');
  if (end == std::string_view::npos) return;
  std::string line;
  if (!at_line_start_) line += '\n';
  line.append(text.substr(0, end + 1));
  line += '\n';
  emit(line);
}

void PlainScreen::scroll_up(int top, int left, int bottom, int right, int lines, Cell blank) {
  model_.scroll_up(top, left, bottom, right, lines, blank);
}

void PlainScreen::set_cursor(int row, int col) { model_.set_cursor(row, col); }

void PlainScreen::print(std::string_view text) {
  if (held_row_ != kNoRow) end_line(held_row_);
  model_.print(text);
  emit(text);
}

// Unbuffered: every line is out when this returns, so a killed station leaves all it said.
// A reader that went away (EPIPE, SIGPIPE being ignored) or any other error drops the rest.
void PlainScreen::emit(std::string_view bytes) {
  if (bytes.empty()) return;
  at_line_start_ = bytes.back() == '\n';
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace platform
