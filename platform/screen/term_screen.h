// The terminal renderer: the screen model painted through ncurses after every call. Only the
// console creates it, after ncurses is up; curses lives in term_screen.cpp and console.cpp.
#pragma once

#include "platform/screen/screen_model.h"

namespace platform {

class TermScreen : public Screen {
 public:
  // Needs an initialised ncurses screen; paints the blank model at once.
  TermScreen();

  void write_at(int row, int col, std::string_view text, uint8_t attr) override;
  void scroll_up(int top, int left, int bottom, int right, int lines, Cell blank) override;
  void set_cursor(int row, int col) override;
  void print(std::string_view text) override;
  bool scrolled_by_print() const override { return model_.scrolled_by_print(); }

  const ScreenModel& model() const { return model_; }

 private:
  void paint();

  ScreenModel model_;
};

}  // namespace platform
