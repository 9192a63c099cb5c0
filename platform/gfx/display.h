// The graphics display: detection, initialisation and the window that shows a finished canvas.
// The SDL2 window (window_sdl.cpp) is built with TALVORIX_WITH_SDL; a headless build gets
// window_none.cpp, which detects no display.
#pragma once

#include <memory>
#include <string>

#include "platform/gfx/canvas.h"

namespace gfx {

inline constexpr int kVgaDriver = 9;
inline constexpr int kVgaHighMode = 2;   // 640 x 480, 16 colours
inline constexpr int kNotDetected = -2;  // detection result: no graphics display
inline constexpr int kInitFailed = -3;   // initialisation result: the window was not made

// Registration of the compiled-in driver and Triplex font: 0, or negative when the tables are
// unusable.
int register_driver();
int register_triplex_font();

class Display {
 public:
  virtual ~Display() = default;
  // Sets *driver to kVgaDriver and *mode to the highest mode the display offers (2 when it has
  // at least 640 x 480, else 1 or 0); *driver is negative when there is no graphics display.
  virtual void detect(int* driver, int* mode) = 0;
  // Opens the 640 x 480 window (black). Returns 0, or a negative code whose text is
  // error_text().
  virtual int init(int driver, int mode) = 0;
  virtual std::string error_text(int code) const = 0;
  // Shows the canvas and blocks until a key is pressed or the window is closed.
  virtual void show_until_key(const Canvas& canvas) = 0;
  // Closes the window; the display is then as before init. Safe to call more than once.
  virtual void close() = 0;
};

// The platform's display; title names the window.
std::unique_ptr<Display> make_display(const std::string& title);

}  // namespace gfx
