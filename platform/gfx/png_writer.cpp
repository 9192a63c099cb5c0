// PNG encoding through libpng into memory. libpng reports errors by longjmp, so the function
// that calls it holds no object with a destructor.
#include "platform/gfx/png_writer.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <new>

namespace gfx {
namespace {

struct Job {
  const Canvas* canvas;
  std::vector<png_color> palette;
  std::vector<std::string> text_values;  // the printable forms that the chunks point into
  std::vector<png_text> texts;
  std::vector<std::vector<png_byte>> rows;
  std::vector<png_bytep> row_pointers;
  std::vector<uint8_t>* out;
  bool out_of_memory = false;
  char message[200] = "";
};

void on_error(png_structp png, png_const_charp msg) {
  Job* job = static_cast<Job*>(png_get_error_ptr(png));
  std::snprintf(job->message, sizeof job->message, "%s", msg);
  png_longjmp(png, 1);
}
void on_warning(png_structp, png_const_charp) {}

// libpng's output: the bytes are appended to the job's buffer. An allocation that fails is
// turned into libpng's error once the exception is gone, since a longjmp must not leave a
// handler.
void on_write(png_structp png, png_bytep data, size_t length) {
  Job* job = static_cast<Job*>(png_get_io_ptr(png));
  try {
    job->out->insert(job->out->end(), data, data + length);
  } catch (const std::bad_alloc&) {
    job->out_of_memory = true;
  }
  if (job->out_of_memory) png_error(png, "out of memory for the PNG");
}
void on_flush(png_structp) {}

bool printable_latin1(unsigned char c) { return (c >= 32 && c <= 126) || c >= 161; }

// Packs two pixels per byte, the left one in the high nibble.
void prepare(Job* job, const std::vector<PngText>& texts) {
  for (const Rgb& c : vga_palette()) job->palette.push_back({c.r, c.g, c.b});
  for (const PngText& t : texts) job->text_values.push_back(png_chunk_text(t.second));
  for (size_t i = 0; i < texts.size(); ++i) {
    png_text chunk{};
    chunk.compression = PNG_TEXT_COMPRESSION_NONE;
    chunk.key = const_cast<char*>(texts[i].first.c_str());
    chunk.text = const_cast<char*>(job->text_values[i].c_str());
    chunk.text_length = job->text_values[i].size();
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
bool encode(Job* job) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, job, on_error, on_warning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, job, on_write, on_flush);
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

std::string png_chunk_text(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (!printable_latin1(static_cast<unsigned char>(c))) c = '?';
  }
  return out;
}

int encode_png(const Canvas& canvas, const std::vector<PngText>& texts, std::vector<uint8_t>* out,
               std::string* err) {
  out->clear();
  Job job;
  job.canvas = &canvas;
  job.out = out;
  prepare(&job, texts);
  if (encode(&job)) return 0;
  out->clear();
  *err = job.message[0] ? job.message : "the PNG encoder failed";
  return job.out_of_memory ? ENOMEM : EINVAL;
}

}  // namespace gfx
