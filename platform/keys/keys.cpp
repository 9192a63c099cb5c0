// Key input from a descriptor: see keys_fd.h.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <deque>

#include "platform/keys/keys_fd.h"

namespace platform {

namespace {

// How long the rest of an escape sequence may lag behind its ESC. A terminal sends a
// sequence in one write; a person cannot type ESC and '[' this fast.
constexpr int kSequenceWaitMs = 50;
constexpr int kMaxSequence = 32;

class FdKeys : public Keys {
 public:
  FdKeys(int fd, bool terminal) : fd_(fd), terminal_(terminal) {}

  // poll alone cannot tell a waiting byte from end of input (both are "readable"), so one
  // byte is read ahead and kept.
  bool key_available() override { return fill(0); }

  int read_key() override {
    if (!fill(-1)) return -1;
    const int first = take();
    if (!terminal_ || first != 27) return first;
    if (!fill(kSequenceWaitMs)) return 27;
    return read_sequence();
  }

 private:
  // Makes sure a byte is buffered, waiting up to `timeout_ms` (-1: for ever) for it.
  bool fill(int timeout_ms) {
    if (!ahead_.empty()) return true;
    if (ended_) return false;
    pollfd p{fd_, POLLIN, 0};
    int n;
    while ((n = poll(&p, 1, timeout_ms)) < 0 && errno == EINTR) {
    }
    if (n == 0) return false;
    unsigned char byte;
    ssize_t got;
    while ((got = ::read(fd_, &byte, 1)) < 0 && errno == EINTR) {
    }
    if (got != 1) {
      ended_ = true;
      return false;
    }
    ahead_.push_back(byte);
    return true;
  }

  int take() {
    const int b = ahead_.front();
    ahead_.pop_front();
    return b;
  }

  // After ESC: CSI (ESC [ parameters final) and SS3 (ESC O x) run to their final byte; any
  // other byte after ESC is Alt with that key. All of it is one press.
  int read_sequence() {
    const int second = take();
    if (second != '[' && second != 'O') return kExtendedKey;
    for (int i = 0; i < kMaxSequence && fill(kSequenceWaitMs); ++i) {
      const int b = take();
      if (second == '[' && i == 0 && b == '[') continue;  // ESC [ [ A: console F1 to F5
      if (second == 'O' || (b >= 0x40 && b <= 0x7E)) break;
    }
    return kExtendedKey;
  }

  const int fd_;
  const bool terminal_;
  bool ended_ = false;
  std::deque<int> ahead_;
};

}  // namespace

std::unique_ptr<Keys> make_fd_keys(int fd, bool terminal) {
  return std::make_unique<FdKeys>(fd, terminal);
}

}  // namespace platform
