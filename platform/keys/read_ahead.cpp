// A reader thread and its queue: see read_ahead.h.
#include "platform/keys/read_ahead.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace platform {

// Owned by the object and the thread together, so that whichever ends last frees it.
struct ReadAhead::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<int> bytes;
  bool ended = false;
  bool abandoned = false;  // the object is gone; the thread stops after its read
};

void ReadAhead::read_all(const std::shared_ptr<Shared>& shared,
                         const std::function<int()>& read_byte) {
  for (;;) {
    const int byte = read_byte();
    const std::lock_guard<std::mutex> lock(shared->mutex);
    if (shared->abandoned) return;
    if (byte < 0) {
      shared->ended = true;
      shared->changed.notify_all();
      return;
    }
    shared->bytes.push_back(byte);
    shared->changed.notify_all();
  }
}

ReadAhead::ReadAhead(std::function<int()> read_byte) : shared_(std::make_shared<Shared>()) {
  std::thread(read_all, shared_, std::move(read_byte)).detach();
}

ReadAhead::~ReadAhead() {
  const std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->abandoned = true;
}

int ReadAhead::take(bool wait) {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  if (wait) shared_->changed.wait(lock, [&] { return !shared_->bytes.empty() || shared_->ended; });
  if (shared_->bytes.empty()) return -1;
  const int byte = shared_->bytes.front();
  shared_->bytes.pop_front();
  return byte;
}

}  // namespace platform
