// The display of a headless build: there is none.
#include "platform/gfx/display.h"

namespace gfx {
namespace {

class NoDisplay : public Display {
 public:
  void detect(int* driver, int* mode) override {
    *driver = kNotDetected;
    *mode = 0;
  }
  int init(int, int) override { return kInitFailed; }
  std::string error_text(int) const override { return "this build has no window support"; }
  void show_until_key(const Canvas&) override {}
  void close() override {}
};

}  // namespace

std::unique_ptr<Display> make_display(const std::string&) { return std::make_unique<NoDisplay>(); }

}  // namespace gfx
