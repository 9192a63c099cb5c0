// The indexed canvas and the VGA palette.
#include "platform/gfx/canvas.h"

#include <algorithm>
#include <new>
#include <utility>

namespace gfx {

// The position in the table is the colour number that a pixel stores. The table is built on the
// first call and lives until the program ends, so callers may keep the reference.
const std::array<Rgb, kColourCount>& vga_palette() {
  static const std::array<Rgb, kColourCount> palette = {{
      {0x00, 0x00, 0x00},
      {0x00, 0x00, 0xAA},
      {0x00, 0xAA, 0x00},
      {0x00, 0xAA, 0xAA},
      {0xAA, 0x00, 0x00},
      {0xAA, 0x00, 0xAA},
      {0xAA, 0x55, 0x00},
      {0xAA, 0xAA, 0xAA},
      {0x55, 0x55, 0x55},
      {0x55, 0x55, 0xFF},
      {0x55, 0xFF, 0x55},
      {0x55, 0xFF, 0xFF},
      {0xFF, 0x55, 0x55},
      {0xFF, 0x55, 0xFF},
      {0xFF, 0xFF, 0x55},
      {0xFF, 0xFF, 0xFF},
  }};
  return palette;
}

namespace {

// The pixels of a width x height canvas, all black; null when the memory cannot be had.
std::unique_ptr<uint8_t[]> black_pixels(int width, int height) {
  // Both factors are widened before multiplying, so the product is not limited to int. An empty
  // canvas still gets one byte.
  const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height);
  std::unique_ptr<uint8_t[]> pixels(new (std::nothrow) uint8_t[std::max<size_t>(size, 1)]);
  if (pixels) std::fill(pixels.get(), pixels.get() + size, kBlack);
  return pixels;
}

}  // namespace

// Reports lack of memory as null, where the public-size constructor throws. If the second
// allocation fails, the unique_ptr still frees the pixels.
std::unique_ptr<Canvas> Canvas::make(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  std::unique_ptr<uint8_t[]> pixels = black_pixels(width, height);
  if (!pixels) return nullptr;
  return std::unique_ptr<Canvas>(new (std::nothrow) Canvas(width, height, std::move(pixels)));
}

// black_pixels reads width_ and height_, so both members must be declared before pixels_ to be
// initialised first.
Canvas::Canvas(int width, int height)
    : width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      pixels_(black_pixels(width_, height_)) {
  if (!pixels_) throw std::bad_alloc();
}

// Takes the sizes as given, so the caller must have clamped them and matched the pixels to them,
// as make does.
Canvas::Canvas(int width, int height, std::unique_ptr<uint8_t[]> pixels)
    : width_(width), height_(height), pixels_(std::move(pixels)) {}

// The source gives up its pixels, so its sizes drop to zero with them and never describe memory it
// no longer owns.
Canvas::Canvas(Canvas&& other) noexcept
    : width_(std::exchange(other.width_, 0)),
      height_(std::exchange(other.height_, 0)),
      pixels_(std::move(other.pixels_)) {}

Canvas& Canvas::operator=(Canvas&& other) noexcept {
  width_ = std::exchange(other.width_, 0);
  height_ = std::exchange(other.height_, 0);
  pixels_ = std::move(other.pixels_);
  return *this;
}

uint8_t Canvas::at(int x, int y) const {
  if (!contains(x, y)) return kBlack;
  return pixels_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)];
}

// Points outside are ignored, so drawing may run over an edge. Only the low four bits are kept,
// matching the 16 palette entries: colour 17 is stored as 1.
void Canvas::set(int x, int y, uint8_t colour) {
  if (!contains(x, y)) return;
  pixels_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)] =
      colour & 15;
}

void Canvas::clear(uint8_t colour) {
  std::fill(pixels_.get(), pixels_.get() + size(), static_cast<uint8_t>(colour & 15));
}

}  // namespace gfx
