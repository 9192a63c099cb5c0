// A small program that drives the real console as the station does, for the end-to-end console
// tests: `console_probe SCENARIO`. Every scenario ends through platform::exit_process.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/os/env.h"
#include "platform/screen/console.h"

namespace {

using platform::kAttrNormal;

void wait_key(platform::Console& console) { console.keys().read_key(); }

// The start-up screen: title, waiting texts, a message at the cursor on the bottom row, a key,
// row 2 cleared, a closing message whose '\n' scrolls the screen, a key.
int screen(platform::Console& c) {
  platform::Screen& s = c.screen();
  s.scroll_up(0, 0, 0xFFFF, 0xFFFF, 0xFFFF, platform::Cell{' ', kAttrNormal});
  s.set_cursor(24, 0);
  s.write_at(1, 22, "Probe Title Line", kAttrNormal);
  s.write_at(2, 2, "Waiting for other stations...Hit any key to start.", kAttrNormal);
  s.write_at(3, 2, "Stations in test: 1", kAttrNormal);
  s.write_at(3, 2, "Stations in test: 1", kAttrNormal);
  s.write_at(3, 2, "Stations in test: 2", kAttrNormal);
  s.set_cursor(25, 0);  // below the screen: ignored
  s.print("first message");
  wait_key(c);
  s.write_at(2, 2, std::string(52, ' '), kAttrNormal);
  s.print("\nlast message before the exit.");
  wait_key(c);
  return 0;
}

// Every key press as one line "key N", until end of input.
int keys(platform::Console& c) {
  for (int code; (code = c.keys().read_key()) != -1;) {
    c.screen().print("key " + std::to_string(code) + "\n");
  }
  c.screen().print("end\n");
  return 0;
}

// The descriptor a new open gets: 3 or more when 0, 1 and 2 were filled.
int descriptors(platform::Console& c) {
  const int fd = ::open("/dev/null", O_RDONLY);
  c.screen().print("fd " + std::to_string(fd) + "\n");
  std::fprintf(stderr, "stderr open\n");
  return fd > 2 ? 0 : 1;
}

// Writes long after the reader has gone; the exit code must stay 7.
int broken_pipe(platform::Console& c) {
  for (int i = 0; i < 20000; ++i) c.screen().write_at(5, 0, "line " + std::to_string(i), 0x1F);
  return 7;
}

// Shows the screen, says it is ready, then waits for a key that never comes (a signal ends it).
int hang(platform::Console& c) {
  c.screen().write_at(1, 22, "Waiting for a signal", kAttrNormal);
  c.screen().set_cursor(24, 0);
  c.screen().print("ready");
  platform::make_posix_env(1.0)->sleep_ms(60000);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string scenario = argc > 1 ? argv[1] : "";
  std::string error;
  auto console = platform::open_console(&error);
  if (!console) {
    std::fputs((error + "\n").c_str(), stdout);
    platform::exit_process(3);
  }
  int code = 2;
  if (scenario == "screen") code = screen(*console);
  if (scenario == "keys") code = keys(*console);
  if (scenario == "descriptors") code = descriptors(*console);
  if (scenario == "broken-pipe") code = broken_pipe(*console);
  if (scenario == "hang") code = hang(*console);
  platform::exit_process(code);
}
