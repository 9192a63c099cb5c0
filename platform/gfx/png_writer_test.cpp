// The PNG encoder: a palette image that reads back to the same indices, colours and text chunks,
// texts made printable for their chunks, and a failed encoding that says why.
#include "platform/gfx/png_writer.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cerrno>
#include <cstring>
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

struct Reader {
  const std::vector<uint8_t>* bytes;
  size_t at = 0;
};

void read_bytes(png_structp png, png_bytep out, size_t n) {
  Reader* r = static_cast<Reader*>(png_get_io_ptr(png));
  if (n > r->bytes->size() - r->at) png_error(png, "truncated");
  std::memcpy(out, r->bytes->data() + r->at, n);
  r->at += n;
}

Decoded decode(const std::vector<uint8_t>& bytes) {
  Decoded d;
  Reader reader{&bytes};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return Decoded{};
  }
  png_set_read_fn(png, &reader, read_bytes);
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
  return d;
}

TEST(PngWriter, WritesAPaletteImageWithItsTexts) {
  Canvas canvas(5, 3);
  for (int i = 0; i < 15; ++i) canvas.set(i % 5, i / 5, static_cast<uint8_t>(i + 1));
  std::vector<uint8_t> bytes;
  std::string err;
  ASSERT_EQ(encode_png(canvas, {{"Graph name", "LAB2"}, {"Stations", "2 Stations"}}, &bytes, &err),
            0)
      << err;
  Decoded d = decode(bytes);
  EXPECT_EQ(d.width, 5);
  EXPECT_EQ(d.height, 3);
  EXPECT_EQ(d.bit_depth, 4);
  EXPECT_EQ(d.colour_type, PNG_COLOR_TYPE_PALETTE);
  ASSERT_EQ(d.palette.size(), 16u);
  EXPECT_EQ(d.palette[1].blue, 0xAA);
  EXPECT_EQ(d.palette[12].red, 0xFF);
  EXPECT_EQ(d.palette[12].green, 0x55);
  EXPECT_EQ(d.palette[7].green, 0xAA);
  EXPECT_EQ(d.indices, std::vector<uint8_t>(canvas.pixels().begin(), canvas.pixels().end()));
  EXPECT_EQ(d.texts["Graph name"], "LAB2");
  EXPECT_EQ(d.texts["Stations"], "2 Stations");
}

// A graph name comes from a file that any machine may have written: every byte that a tEXt
// chunk may not hold becomes '?', and printable Latin-1 stays as it is, in the chunk too.
TEST(PngWriter, TextsKeepOnlyPrintableLatin1) {
  struct Case {
    const char* name;
    std::string text;
    std::string chunk;
  };
  const Case cases[] = {
      {"printable ASCII", "LAB2 ~!", "LAB2 ~!"},
      {"control characters", "A\x01\tB\nC\x1b[2J\x1f", "A??B?C?[2J?"},
      {"DEL and 128 to 160", "A\x7f\x80\x9f\xa0Z", "A????Z"},
      {"Latin-1 letters from 161", "\xa1\xe9\xff", "\xa1\xe9\xff"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(png_chunk_text(c.text), c.chunk) << c.name;
    std::vector<uint8_t> bytes;
    std::string err;
    ASSERT_EQ(encode_png(Canvas(2, 2), {{"Graph name", c.text}}, &bytes, &err), 0) << c.name;
    EXPECT_EQ(decode(bytes).texts["Graph name"], c.chunk) << c.name;
  }
}

TEST(PngWriter, AFailedEncodingSaysWhyAndGivesNoBytes) {
  std::vector<uint8_t> bytes{1, 2, 3};
  std::string err;
  EXPECT_EQ(encode_png(Canvas(0, 0), {}, &bytes, &err), EINVAL);  // PNG has no empty image
  EXPECT_FALSE(err.empty());
  EXPECT_TRUE(bytes.empty());
}

}  // namespace
}  // namespace gfx
