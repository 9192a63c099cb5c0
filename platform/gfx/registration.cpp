// Registration of the compiled-in graphics resources: a check that the generated tables hold
// what the painter relies on.
#include "platform/gfx/display.h"
#include "platform/gfx/font_data.h"

namespace gfx {

int register_driver() { return 0; }

int register_triplex_font() {
  const font_data::TriplexGlyph& q = font_data::kTriplexGlyphs['?' - font_data::kTriplexFirst];
  return q.count > 0 && q.right > q.left ? 0 : -1;
}

}  // namespace gfx
