// PNG encoder: a finished canvas as a 16-colour palette image with tEXt chunks, in memory; the
// caller decides where the bytes go.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/gfx/canvas.h"

namespace gfx {

// A tEXt chunk: keyword (1 to 79 printable Latin-1 characters, the caller's constant) and text.
using PngText = std::pair<std::string, std::string>;

// The text as a tEXt chunk may hold it: PNG allows only printable Latin-1 there (32 to 126 and
// 161 to 255), and a text from a file that any machine may have written can hold anything, so
// every other byte (a control character, DEL, 128 to 160) becomes '?'.
std::string png_chunk_text(const std::string& text);

// Encodes the canvas as a 4-bit palette PNG in the VGA colours, with the text chunks in the
// given order and each text made printable by png_chunk_text. Returns 0 with the file's bytes in
// *out; on failure EINVAL (a libpng error) or ENOMEM, with a one-line reason in *err.
int encode_png(const Canvas& canvas, const std::vector<PngText>& texts, std::vector<uint8_t>* out,
               std::string* err);

}  // namespace gfx
