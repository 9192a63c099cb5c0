// PNG writer: a finished canvas as a 16-colour palette image with tEXt chunks.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/gfx/canvas.h"

namespace gfx {

// A tEXt chunk: keyword (1 to 79 Latin-1 characters) and text (no NUL).
using PngText = std::pair<std::string, std::string>;

// Writes the canvas to path as a 4-bit palette PNG in the VGA colours, with the text chunks in
// the given order. Returns 0 on success. On failure returns an errno value (EINVAL for a
// libpng error), removes the regular file it wrote and leaves a one-line reason in *err.
int write_png(const Canvas& canvas, const std::string& path, const std::vector<PngText>& texts,
              std::string* err);

}  // namespace gfx
