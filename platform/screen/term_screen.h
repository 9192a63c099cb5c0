// The terminal renderer: the screen model painted through ncurses after every call (through
// the Win32 console on Windows). Only the console creates it, after ncurses is up; curses lives
// in term_screen.cpp and console.cpp.
#pragma once

#include "platform/screen/screen_model.h"

namespace platform {

class TermScreen : public Screen {
 public:
  // Needs an initialised ncurses screen (on Windows, the console's screen buffer as standard
  // output); paints the blank model at once.
  TermScreen() { paint(); }

  // Each call changes the model and paints it.
  void write_at(int row, int col, std::string_view text, uint8_t attr) override {
    model_.write_at(row, col, text, attr);
    paint();
  }
  void scroll_up(int top, int left, int bottom, int right, int lines, Cell blank) override {
    model_.scroll_up(top, left, bottom, right, lines, blank);
    paint();
  }
  void set_cursor(int row, int col) override {
    model_.set_cursor(row, col);
    paint();
  }
  void print(std::string_view text) override {
    model_.print(text);
    paint();
  }
  bool scrolled_by_print() const override { return model_.scrolled_by_print(); }

  const ScreenModel& model() const { return model_; }

 private:
  // The whole model onto the screen: term_screen.cpp through curses, term_screen_win32.cpp
  // through the console.
  void paint();

  ScreenModel model_;
};

}  // namespace platform
