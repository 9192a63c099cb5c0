// Canvas: a raster of 16-colour indices (640 x 480 for the chart) and the standard VGA palette.
// It holds pixels only; drawing is the painter's, encoding the PNG writer's and the window's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace gfx {

inline constexpr int kScreenWidth = 640;
inline constexpr int kScreenHeight = 480;
inline constexpr int kColourCount = 16;

// The 16 standard colours by number.
enum Colour : uint8_t {
  kBlack = 0,
  kBlue,
  kGreen,
  kCyan,
  kRed,
  kMagenta,
  kBrown,
  kLightGrey,
  kDarkGrey,
  kLightBlue,
  kLightGreen,
  kLightCyan,
  kLightRed,
  kLightMagenta,
  kYellow,
  kWhite,
};

struct Rgb {
  uint8_t r, g, b;
};

// The VGA palette: 0 black 000000, 1 blue 0000AA, ..., 7 light grey AAAAAA, 12 light red FF5555,
// 15 white FFFFFF.
const std::array<Rgb, kColourCount>& vga_palette();

class Canvas {
 public:
  // A canvas of the given size, every pixel colour 0 (black); null when the memory for it
  // cannot be had. The memory is asked for without exceptions, so that the viewer can refuse to
  // start with a message rather than end in an abort.
  static std::unique_ptr<Canvas> make(int width = kScreenWidth, int height = kScreenHeight);
  // The same as a value, for tests and tools, where a failed allocation may end the program
  // (std::bad_alloc).
  explicit Canvas(int width = kScreenWidth, int height = kScreenHeight);
  // A moved-from canvas is 0 x 0.
  Canvas(Canvas&& other) noexcept;
  Canvas& operator=(Canvas&& other) noexcept;

  int width() const { return width_; }
  int height() const { return height_; }
  bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }

  // Colour index at (x, y); 0 outside the canvas.
  uint8_t at(int x, int y) const;
  // Sets (x, y) to colour & 15; does nothing outside the canvas (that is the clipping).
  void set(int x, int y, uint8_t colour);
  void clear(uint8_t colour = kBlack);

  // Row-major, one byte each.
  std::span<const uint8_t> pixels() const { return {pixels_.get(), size()}; }

 private:
  Canvas(int width, int height, std::unique_ptr<uint8_t[]> pixels);
  size_t size() const { return static_cast<size_t>(width_) * static_cast<size_t>(height_); }

  int width_;
  int height_;
  std::unique_ptr<uint8_t[]> pixels_;
};

// Where the viewer gets its canvas: Canvas::make, or in a test one that fails.
using CanvasFactory = std::unique_ptr<Canvas> (*)(int width, int height);

}  // namespace gfx
