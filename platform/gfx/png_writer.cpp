// PNG encoding through libpng. libpng reports errors by longjmp, so the function that calls it
// holds no object with a destructor; a failed write removes the partial file (a regular file
// only: the path may be a device or a pipe).
#include "platform/gfx/png_writer.h"

#include <png.h>
#include <sys/stat.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace gfx {
namespace {

struct Job {
  const Canvas* canvas;
  std::vector<png_color> palette;
  std::vector<png_text> texts;
  std::vector<std::vector<png_byte>> rows;
  std::vector<png_bytep> row_pointers;
  char message[200] = "";
};

void on_error(png_structp png, png_const_charp msg) {
  Job* job = static_cast<Job*>(png_get_error_ptr(png));
  std::snprintf(job->message, sizeof job->message, "%s", msg);
  png_longjmp(png, 1);
}
void on_warning(png_structp, png_const_charp) {}

// Packs two pixels per byte, the left one in the high nibble.
void prepare(Job* job, const std::vector<PngText>& texts) {
  for (const Rgb& c : vga_palette()) job->palette.push_back({c.r, c.g, c.b});
  for (const PngText& t : texts) {
    png_text chunk{};
    chunk.compression = PNG_TEXT_COMPRESSION_NONE;
    chunk.key = const_cast<char*>(t.first.c_str());
    chunk.text = const_cast<char*>(t.second.c_str());
    chunk.text_length = t.second.size();
    job->texts.push_back(chunk);
  }
  const Canvas& c = *job->canvas;
  job->rows.assign(static_cast<size_t>(c.height()),
                   std::vector<png_byte>(static_cast<size_t>(c.width() + 1) / 2, 0));
  for (int y = 0; y < c.height(); ++y) {
    for (int x = 0; x < c.width(); ++x) {
      job->rows[y][x / 2] |= static_cast<png_byte>(c.at(x, y) << (x % 2 ? 0 : 4));
    }
    job->row_pointers.push_back(job->rows[y].data());
  }
}

// Returns true when libpng finished the image. No destructors run in this frame.
bool encode(Job* job, FILE* f) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, job, on_error, on_warning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(job->canvas->width()),
               static_cast<png_uint_32>(job->canvas->height()), 4, PNG_COLOR_TYPE_PALETTE,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_PLTE(png, info, job->palette.data(), static_cast<int>(job->palette.size()));
  if (!job->texts.empty()) {
    png_set_text(png, info, job->texts.data(), static_cast<int>(job->texts.size()));
  }
  png_write_info(png, info);
  png_write_image(png, job->row_pointers.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

int write_png(const Canvas& canvas, const std::string& path, const std::vector<PngText>& texts,
              std::string* err) {
  Job job;
  job.canvas = &canvas;
  prepare(&job, texts);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    int e = errno;
    *err = std::strerror(e);
    return e;
  }
  bool encoded = encode(&job, f);
  int e = std::ferror(f) ? (errno ? errno : EIO) : 0;
  if (std::fclose(f) != 0 && e == 0) e = errno ? errno : EIO;
  if (encoded && e == 0) return 0;
  // Remove only a regular file: the path may name a device or a pipe that is not ours.
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) std::remove(path.c_str());
  if (!encoded) {
    *err = job.message[0] ? job.message : "the PNG encoder failed";
    return e != 0 ? e : EINVAL;
  }
  *err = std::strerror(e);
  return e;
}

}  // namespace gfx
