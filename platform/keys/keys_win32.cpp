// Key input on Windows: from the console's input events, or the bytes of a pipe or file. See
// keys_fd.h; the descriptor is the C runtime's, whose Windows handle is read.
#include <io.h>
#include <windows.h>

#include <deque>
#include <memory>

#include "platform/keys/keys_fd.h"
#include "platform/keys/read_ahead.h"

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
  explicit ByteKeys(HANDLE input) : input_(input), disk_(GetFileType(input) == FILE_TYPE_DISK) {}

 private:
  bool fill(bool wait) override {
    if (!ahead_.empty()) return true;
    if (ended_) return false;
    int byte = reader_ ? reader_->take(wait) : next_byte(wait);
    if (byte == kNothingYet || (byte < 0 && reader_ && !wait)) return false;
    if (byte < 0) {
      ended_ = true;
      return false;
    }
    ahead_.push_back(byte);
    return true;
  }

  // The next byte straight from the handle, kNothingYet when a read would block, or -1 at the
  // end. A file's read never blocks: at its end it reads nothing.
  int next_byte(bool wait) {
    if (!disk_ && !wait) {
      // PeekNamedPipe says whether a byte waits in a pipe, or that the writer is gone, whose
      // end the read then reports at once. Under wine it knows only wine's own pipes (one from
      // the host fails with ERROR_NOT_SUPPORTED), and a character device has no such look at
      // all: those are read ahead by a thread from here on.
      DWORD available = 0;
      if (PeekNamedPipe(input_, nullptr, 0, nullptr, &available, nullptr)) {
        if (available == 0) return kNothingYet;
      } else if (GetLastError() != ERROR_BROKEN_PIPE) {
        HANDLE input = input_;
        reader_ = std::make_unique<ReadAhead>([input] { return read_byte(input); });
        return kNothingYet;
      }
    }
    return read_byte(input_);
  }

  // One byte read from `input`, waiting for it; -1 at the end of input or on an error.
  static int read_byte(HANDLE input) {
    unsigned char byte;
    DWORD got = 0;
    if (!ReadFile(input, &byte, 1, &got, nullptr) || got != 1) return -1;
    return byte;
  }

  static constexpr int kNothingYet = -2;

  HANDLE input_;
  const bool disk_;
  bool ended_ = false;
  std::unique_ptr<ReadAhead> reader_;
};

}  // namespace

std::unique_ptr<Keys> make_fd_keys(int fd, bool terminal) {
  auto input = reinterpret_cast<HANDLE>(_get_osfhandle(fd));  // NOLINT(performance-no-int-to-ptr)
  if (terminal) return std::make_unique<ConsoleKeys>(input);
  return std::make_unique<ByteKeys>(input);
}

}  // namespace platform
