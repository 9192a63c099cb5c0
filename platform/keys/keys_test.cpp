/*
 * Checks the descriptor keys over real pipes, in both piped and terminal mode. A test hands a
 * pipe's read end to make_fd_keys, writes raw bytes and compares the codes that come back. Closing
 * the write end gives end of input, which drain needs in order to stop; a pipe left open shows the
 * waiting instead.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/keys/keys_fd.h"

namespace platform {
namespace {

// A pipe that the test writes into; the read end feeds the keys.
struct Pipe {
  Pipe() { EXPECT_EQ(pipe(fds), 0); }
  ~Pipe() {
    ::close(fds[0]);
    if (fds[1] >= 0) ::close(fds[1]);
  }
  void send(std::string_view bytes) {
    ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void end() {
    ::close(fds[1]);
    // Tells the destructor that this end is already closed, so that it does not close the same
    // number twice.
    fds[1] = -1;
  }
  int fds[2] = {-1, -1};
};

std::vector<int> drain(Keys& keys) {
  std::vector<int> codes;
  for (int code; (code = keys.read_key()) != -1;) codes.push_back(code);
  return codes;
}

TEST(FdKeys, EveryPipedByteIsOneKeyAndEndOfInputReturnsAtOnce) {
  Pipe p;
  auto keys = make_fd_keys(p.fds[0], false);
  EXPECT_FALSE(keys->key_available());  // nothing yet, input still open
  p.send("a\x1b[A\n");
  EXPECT_TRUE(keys->key_available());
  EXPECT_TRUE(keys->key_available());  // consumes nothing
  p.end();
  EXPECT_EQ(drain(*keys), (std::vector<int>{'a', 27, '[', 'A', '\n'}));
  EXPECT_FALSE(keys->key_available());
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(keys->read_key(), -1);
  EXPECT_EQ(keys->read_key(), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
}

TEST(FdKeys, TerminalEscapeSequenceIsOneKeyPress) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<int> codes;
  };
  // The 'x' behind a sequence shows where it ended: stopping early would leave extra codes,
  // running on would swallow the 'x'. ESC [1;5C passes '1', ';' and '5', all below 0x40, and ends
  // at 'C'.
  const std::vector<Case> cases = {
      {"arrow", "\x1b[Ax", {kExtendedKey, 'x'}},
      {"modified arrow", "\x1b[1;5Cx", {kExtendedKey, 'x'}},
      {"function key", "\x1b[15~x", {kExtendedKey, 'x'}},
      {"application keypad", "\x1bOPx", {kExtendedKey, 'x'}},
      {"console F1", "\x1b[[Ax", {kExtendedKey, 'x'}},
      {"alt letter", "\x1bqx", {kExtendedKey, 'x'}},
      {"lone escape at end", "x\x1b", {'x', 27}},
      {"plain bytes", "ab\r", {'a', 'b', '\r'}},
  };
  for (const auto& c : cases) {
    Pipe p;
    auto keys = make_fd_keys(p.fds[0], true);
    p.send(c.bytes);
    p.end();
    EXPECT_EQ(drain(*keys), c.codes) << c.name;
  }
}

TEST(FdKeys, LoneEscapeIsAKeyWhileInputStaysOpen) {
  Pipe p;
  auto keys = make_fd_keys(p.fds[0], true);
  p.send("\x1b");
  EXPECT_EQ(keys->read_key(), 27);  // nothing follows within the sequence wait
  std::thread later([&] {
    // The delay lets the read below start on an empty pipe, so it has to wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    p.send("k");
  });
  EXPECT_EQ(keys->read_key(), 'k');  // waits for the next press
  later.join();
}

}  // namespace
}  // namespace platform
