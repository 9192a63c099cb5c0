// The SDL2 display: a 640 x 480 window that shows the canvas through an 8-bit palette surface
// and ends on a key press or on closing.
#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/gfx/display.h"

namespace gfx {
namespace {

class SdlDisplay final : public Display {
 public:
  explicit SdlDisplay(std::string title) : title_(std::move(title)) {}
  ~SdlDisplay() override { close(); }

  Detected detect() override {
    // Without a runtime directory no Wayland compositor can be reached, and asking for one only
    // prints a complaint from the Wayland library; try the others. The list names the Windows
    // driver too, which Windows always has (and which no XDG variable tells of there); each
    // system's SDL skips the names it does not know.
    if (std::getenv("SDL_VIDEODRIVER") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr &&
        std::getenv("XDG_RUNTIME_DIR") == nullptr) {
      SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,kmsdrm,windows");
    }
    if (!video_up_ && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return Detected::kNoDisplay;
    video_up_ = true;
    // The dummy and offscreen drivers show nothing; nobody could press the key that ends us.
    const char* name = SDL_GetCurrentVideoDriver();
    if (name == nullptr || std::strcmp(name, "dummy") == 0 || std::strcmp(name, "offscreen") == 0) {
      return Detected::kNoDisplay;
    }
    SDL_DisplayMode m;
    if (SDL_GetDesktopDisplayMode(0, &m) != 0) return Detected::kNoDisplay;
    return m.w >= kScreenWidth && m.h >= kScreenHeight ? Detected::kUsable : Detected::kTooSmall;
  }

  bool open(std::string* error) override {
    window_ = SDL_CreateWindow(title_.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                               kScreenWidth, kScreenHeight, SDL_WINDOW_SHOWN);
    if (window_ == nullptr) {
      *error = SDL_GetError();
      return false;
    }
    return true;
  }

  int show_until_key(const Canvas& canvas) override {
    SDL_Surface* image = make_surface(canvas);
    if (image == nullptr) return kClosed;
    present(image);
    SDL_Event e;
    int key = kClosed;
    while (SDL_WaitEvent(&e) != 0) {
      if (e.type == SDL_KEYDOWN && !is_modifier(e.key.keysym.sym)) {
        const SDL_Keycode k = e.key.keysym.sym;
        key = k >= SDLK_a && k <= SDLK_z ? static_cast<int>('a' + (k - SDLK_a)) : kOtherKey;
        break;
      }
      if (e.type == SDL_QUIT) break;
      if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE) break;
      if (e.type == SDL_WINDOWEVENT) present(image);
    }
    SDL_FreeSurface(image);
    return key;
  }

  void close() override {
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    window_ = nullptr;
    if (video_up_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    video_up_ = false;
  }

 private:
  // Shift, Ctrl and the like alone are no key press, as on a PC keyboard read for a character.
  static bool is_modifier(SDL_Keycode k) {
    static const SDL_Keycode modifiers[] = {
        SDLK_LSHIFT, SDLK_RSHIFT, SDLK_LCTRL,    SDLK_RCTRL,        SDLK_LALT,       SDLK_RALT,
        SDLK_LGUI,   SDLK_RGUI,   SDLK_CAPSLOCK, SDLK_NUMLOCKCLEAR, SDLK_SCROLLLOCK, SDLK_MODE};
    return std::find(std::begin(modifiers), std::end(modifiers), k) != std::end(modifiers);
  }

  static SDL_Surface* make_surface(const Canvas& canvas) {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, canvas.width(), canvas.height(), 8,
                                                    SDL_PIXELFORMAT_INDEX8);
    if (s == nullptr) return nullptr;
    SDL_Color colours[kColourCount];
    for (int i = 0; i < kColourCount; ++i) {
      const Rgb& c = vga_palette()[i];
      colours[i] = {c.r, c.g, c.b, 255};
    }
    SDL_SetPaletteColors(s->format->palette, colours, 0, kColourCount);
    SDL_LockSurface(s);
    for (int y = 0; y < canvas.height(); ++y) {
      std::memcpy(static_cast<uint8_t*>(s->pixels) + static_cast<ptrdiff_t>(y) * s->pitch,
                  canvas.pixels().data() + static_cast<size_t>(y) * canvas.width(),
                  static_cast<size_t>(canvas.width()));
    }
    SDL_UnlockSurface(s);
    return s;
  }

  void present(SDL_Surface* image) {
    SDL_Surface* target = SDL_GetWindowSurface(window_);
    if (target == nullptr) return;
    SDL_BlitSurface(image, nullptr, target, nullptr);
    SDL_UpdateWindowSurface(window_);
  }

  std::string title_;
  SDL_Window* window_ = nullptr;
  bool video_up_ = false;
};

}  // namespace

std::unique_ptr<Display> make_display(const std::string& title) {
  return std::make_unique<SdlDisplay>(title);
}

}  // namespace gfx
