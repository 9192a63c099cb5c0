// The Console that open_console gives on either system (console.cpp, console_win32.cpp): it owns
// the screen and the keys, and gives the terminal back with `leave` when it goes.
#pragma once

#include <memory>
#include <utility>

#include "platform/screen/console.h"

namespace platform {

class StationConsole : public Console {
 public:
  StationConsole(std::unique_ptr<Screen> screen, std::unique_ptr<Keys> keys, void (*leave)())
      : screen_(std::move(screen)), keys_(std::move(keys)), leave_(leave) {}
  ~StationConsole() override { leave_(); }
  Screen& screen() override { return *screen_; }
  Keys& keys() override { return *keys_; }

 private:
  std::unique_ptr<Screen> screen_;
  std::unique_ptr<Keys> keys_;
  void (*leave_)();
};

}  // namespace platform
