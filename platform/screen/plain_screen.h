// The plain renderer, for a standard output that is no terminal (a pipe, a file, a log):
// positioned texts become lines, messages pass through, and no escape sequence is ever sent.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/screen/screen_model.h"

namespace platform {

class PlainScreen : public Screen {
 public:
  // Writes to `fd`, which it does not own. Write errors (a closed pipe) are ignored.
  explicit PlainScreen(int fd) : fd_(fd) {}

  // Prints the text, trailing blanks trimmed, as one line when it changes what that place of
  // the screen shows; a blank or unchanged text prints nothing. A line always starts on a
  // line of its own: after a message that did not end its line, a '\n' comes first.
  void write_at(int row, int col, std::string_view text, uint8_t attr) override;
  // Scrolling and the cursor only change the model: nothing is printed.
  void scroll_up(int top, int left, int bottom, int right, int lines, Cell blank) override;
  void set_cursor(int row, int col) override;
  // Prints the text byte for byte; a line held at that moment is printed first, so that what
  // a pass had shown comes before the message that ends it.
  void print(std::string_view text) override;
  // Writes at the held row print nothing until end_line, which prints the held line's texts as
  // one line, trailing blanks trimmed (nothing when all are blank). A later text at a column
  // replaces an earlier one there.
  void hold_line(int row, HeldForm form) override;
  void end_line(int row) override;
  void log_line(std::string_view text) override;
  bool prints_lines() const override { return true; }
  bool scrolled_by_print() const override { return model_.scrolled_by_print(); }

  const ScreenModel& model() const { return model_; }

 private:
  void emit(std::string_view bytes);
  void emit_line(std::string_view text);

  static constexpr int kNoRow = -1;
  int held_row_ = kNoRow;
  HeldForm held_form_ = HeldForm::kJoined;
  std::map<int, std::string> held_;  // the held row's texts by column

  ScreenModel model_;
  const int fd_;
  bool at_line_start_ = true;
};

}  // namespace platform
