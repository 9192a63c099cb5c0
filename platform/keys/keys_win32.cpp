// Key input on Windows: from the console's input events, or the bytes of a pipe or file. See
// keys_fd.h; the descriptor is the C runtime's, whose Windows handle is read.
#include <io.h>
#include <windows.h>

#include <deque>

#include "platform/keys/keys_fd.h"

namespace platform {

namespace {

// Keys that only change others (Shift, Ctrl, Alt, the locks, Windows): pressing one is no key
// press of its own, as on a terminal, where they send nothing.
bool modifier_only(WORD key) {
  switch (key) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LSHIFT:
    case VK_RSHIFT:
    case VK_LCONTROL:
    case VK_RCONTROL:
    case VK_LMENU:
    case VK_RMENU:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
    case VK_LWIN:
    case VK_RWIN:
      return true;
    default:
      return false;
  }
}

// The code of one key-down event as the terminal keys give it: its character (Enter as '\n',
// as a terminal's line discipline turns it), or kExtendedKey for a key without one (an arrow, a
// function key). -1 for an event that is no key press.
int key_code(const INPUT_RECORD& record) {
  if (record.EventType != KEY_EVENT) return -1;
  const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
  if (!key.bKeyDown || modifier_only(key.wVirtualKeyCode)) return -1;
  const auto ch = static_cast<unsigned char>(key.uChar.AsciiChar);
  if (ch == '\r') return '\n';
  return ch != 0 ? ch : kExtendedKey;
}

// Presses read ahead into a queue by fill(), which the two inputs below make their own way.
class QueuedKeys : public Keys {
 public:
  bool key_available() override { return fill(false); }

  int read_key() override {
    if (!fill(true)) return -1;
    const int code = ahead_.front();
    ahead_.pop_front();
    return code;
  }

 protected:
  // Makes sure a press is queued, waiting for one when `wait`; false when none is (at the end
  // of input, ever after).
  virtual bool fill(bool wait) = 0;

  std::deque<int> ahead_;
};

// One key press answers one wait: every key-down event (each of its repeats) is one press,
// every other event (key-up, mouse, focus, a window resize) is dropped.
class ConsoleKeys : public QueuedKeys {
 public:
  explicit ConsoleKeys(HANDLE input) : input_(input) {}

 private:
  // A failed read (the console is gone) is the end of input.
  bool fill(bool wait) override {
    while (ahead_.empty() && !ended_) {
      // The handle is signalled while an event waits. A wait, unlike a count of the events,
      // also makes wine's console take what its terminal has sent.
      if (!wait) {
        const DWORD state = WaitForSingleObject(input_, 0);
        if (state == WAIT_TIMEOUT) return false;
        if (state != WAIT_OBJECT_0) {
          ended_ = true;
          break;
        }
      }
      INPUT_RECORD record;
      DWORD got = 0;
      if (!ReadConsoleInputA(input_, &record, 1, &got) || got != 1) {
        ended_ = true;
        break;
      }
      const int code = key_code(record);
      if (code < 0) continue;
      for (WORD i = 0; i < record.Event.KeyEvent.wRepeatCount || i == 0; ++i) {
        ahead_.push_back(code);
      }
    }
    return !ahead_.empty();
  }

  HANDLE input_;
  bool ended_ = false;
};

// Bytes from a pipe or a file, each one key press; one byte is read ahead and kept, since only
// a read can tell a waiting byte from the end of a file.
class ByteKeys : public QueuedKeys {
 public:
  explicit ByteKeys(HANDLE input) : input_(input), pipe_(GetFileType(input) == FILE_TYPE_PIPE) {}

 private:
  bool fill(bool wait) override {
    if (!ahead_.empty()) return true;
    if (ended_) return false;
    // A pipe's reader would block; PeekNamedPipe says whether a byte waits (or the writer is
    // gone, which the read then reports as the end).
    if (pipe_ && !wait) {
      DWORD available = 0;
      if (PeekNamedPipe(input_, nullptr, 0, nullptr, &available, nullptr) && available == 0) {
        return false;
      }
    }
    unsigned char byte;
    DWORD got = 0;
    if (!ReadFile(input_, &byte, 1, &got, nullptr) || got != 1) {
      ended_ = true;
      return false;
    }
    ahead_.push_back(byte);
    return true;
  }

  HANDLE input_;
  const bool pipe_;
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<Keys> make_fd_keys(int fd, bool terminal) {
  auto input = reinterpret_cast<HANDLE>(_get_osfhandle(fd));  // NOLINT(performance-no-int-to-ptr)
  if (terminal) return std::make_unique<ConsoleKeys>(input);
  return std::make_unique<ByteKeys>(input);
}

}  // namespace platform
