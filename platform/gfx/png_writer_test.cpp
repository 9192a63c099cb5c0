// The PNG writer: a palette image that reads back to the same indices, colours and text chunks,
// and a failed write that leaves no file.
#include "platform/gfx/png_writer.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <string>

namespace gfx {
namespace {

struct Decoded {
  int width = 0, height = 0, bit_depth = 0, colour_type = 0;
  std::vector<png_color> palette;
  std::vector<uint8_t> indices;
  std::map<std::string, std::string> texts;
};

Decoded decode(const std::string& path) {
  Decoded d;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return d;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return Decoded{};
  }
  png_init_io(png, f);
  png_read_info(png, info);
  d.width = static_cast<int>(png_get_image_width(png, info));
  d.height = static_cast<int>(png_get_image_height(png, info));
  d.bit_depth = png_get_bit_depth(png, info);
  d.colour_type = png_get_color_type(png, info);
  png_colorp pal = nullptr;
  int n = 0;
  png_get_PLTE(png, info, &pal, &n);
  d.palette.assign(pal, pal + n);
  png_set_packing(png);  // one index per byte
  std::vector<png_byte> row(static_cast<size_t>(d.width));
  for (int y = 0; y < d.height; ++y) {
    png_read_row(png, row.data(), nullptr);
    d.indices.insert(d.indices.end(), row.begin(), row.end());
  }
  png_read_end(png, info);
  png_textp text = nullptr;
  int count = png_get_text(png, info, &text, nullptr);
  for (int i = 0; i < count; ++i) d.texts[text[i].key] = text[i].text;
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return d;
}

TEST(PngWriter, WritesAPaletteImageWithItsTexts) {
  Canvas canvas(5, 3);
  for (int i = 0; i < 15; ++i) canvas.set(i % 5, i / 5, static_cast<uint8_t>(i + 1));
  std::string path = testing::TempDir() + "/png_writer_test.png";
  std::string err;
  ASSERT_EQ(write_png(canvas, path, {{"Graph name", "LAB2"}, {"Stations", "2 Stations"}}, &err), 0)
      << err;
  Decoded d = decode(path);
  EXPECT_EQ(d.width, 5);
  EXPECT_EQ(d.height, 3);
  EXPECT_EQ(d.bit_depth, 4);
  EXPECT_EQ(d.colour_type, PNG_COLOR_TYPE_PALETTE);
  ASSERT_EQ(d.palette.size(), 16u);
  EXPECT_EQ(d.palette[1].blue, 0xAA);
  EXPECT_EQ(d.palette[12].red, 0xFF);
  EXPECT_EQ(d.palette[12].green, 0x55);
  EXPECT_EQ(d.palette[7].green, 0xAA);
  EXPECT_EQ(d.indices, canvas.pixels());
  EXPECT_EQ(d.texts["Graph name"], "LAB2");
  EXPECT_EQ(d.texts["Stations"], "2 Stations");
  std::remove(path.c_str());
}

TEST(PngWriter, FailureReportsTheReasonAndLeavesNoFile) {
  Canvas canvas(4, 4);
  std::string err;
  EXPECT_NE(write_png(canvas, testing::TempDir() + "/no/such/dir/x.png", {}, &err), 0);
  EXPECT_FALSE(err.empty());
  // A write that fails half-way (the file size limit, with its signal ignored, makes write fail
  // with EFBIG) removes the partial file.
  std::string path = testing::TempDir() + "/png_writer_partial.png";
  Canvas big(640, 480);
  uint32_t seed = 12345;  // noise, so that the image cannot compress below the limit
  for (int i = 0; i < 640 * 480; ++i) {
    seed = seed * 1103515245u + 12345u;
    big.set(i % 640, i / 640, static_cast<uint8_t>(seed >> 24));
  }
  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit small = old_limit;
  small.rlim_cur = 2000;
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  err.clear();
  int result = write_png(big, path, {}, &err);
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_NE(result, 0);
  EXPECT_FALSE(err.empty());
  EXPECT_NE(access(path.c_str(), F_OK), 0) << "partial file left behind";
}

}  // namespace
}  // namespace gfx
