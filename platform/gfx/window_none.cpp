// The display of a headless build: there is none.
#include "platform/gfx/display.h"

namespace gfx {
namespace {

class NoDisplay : public Display {
 public:
  Detected detect() override { return Detected::kNoDisplay; }
  bool open(std::string* error) override {
    *error = "this build has no window support";
    return false;
  }
  int show_until_key(const Canvas&) override { return kClosed; }
  void close() override {}
};

}  // namespace

std::unique_ptr<Display> make_display(const std::string&) { return std::make_unique<NoDisplay>(); }

}  // namespace gfx
