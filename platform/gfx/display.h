// The graphics display: detection, opening and the window that shows a finished canvas.
// The SDL2 window (window_sdl.cpp) is built with TALVORIX_WITH_SDL; a headless build gets
// window_none.cpp, which detects no display.
#pragma once

#include <memory>
#include <string>

#include "platform/gfx/canvas.h"

namespace gfx {

// What detection found.
enum class Detected {
  kNoDisplay,  // no graphics display can be reached (or none that a person could see)
  kTooSmall,   // a display smaller than 640 x 480
  kUsable,     // a display that can show the 640 x 480 chart
};

class Display {
 public:
  virtual ~Display() = default;
  // Looks for a display. May start the window system's connection, which close() ends.
  virtual Detected detect() = 0;
  // Opens the 640 x 480 window (black) on a display that detect() found usable. Returns true,
  // or false with the window system's reason in *error; the display is then as before.
  virtual bool open(std::string* error) = 0;
  // Shows the canvas and blocks until a key is pressed or the window is closed. Returns the key:
  // 'a' to 'z' for a letter key, kOtherKey for any other, kClosed when the window was closed.
  virtual int show_until_key(const Canvas& canvas) = 0;
  static constexpr int kOtherKey = 0;
  static constexpr int kClosed = -1;
  // Closes the window; the display is then as before detect. Safe to call more than once.
  virtual void close() = 0;
};

// The platform's display; title names the window.
std::unique_ptr<Display> make_display(const std::string& title);

}  // namespace gfx
