// Bytes of an input that can only be read, never asked whether a byte waits (under wine, a pipe
// from the host, which PeekNamedPipe does not know): a thread of its own reads them ahead into a
// queue, which the keys then look at without waiting.
#pragma once

#include <functional>
#include <memory>

namespace platform {

class ReadAhead {
 public:
  // Starts the thread, which calls `read_byte` until it returns -1. `read_byte` blocks until
  // the input has a byte (0..255) and returns -1 at the end of input or on an error.
  explicit ReadAhead(std::function<int()> read_byte);
  // Returns at once: a thread still blocked in a read is left to finish it (or to end with the
  // process) and then stops, touching nothing of this object's.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next byte read, waiting for one when `wait`. -1 when none has come yet (without
  // `wait`), and at the end of input once every byte before it has been taken, ever after.
  int take(bool wait);

 private:
  struct Shared;
  // The thread's loop: reads until the end or until the object is gone.
  static void read_all(const std::shared_ptr<Shared>& shared,
                       const std::function<int()>& read_byte);

  std::shared_ptr<Shared> shared_;
};

}  // namespace platform
