// The read-ahead queue against an input that the test feeds: a read blocks until a byte or the
// end is fed, as a pipe's does.
#include "platform/keys/read_ahead.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

namespace platform {
namespace {

class FedInput {
 public:
  void feed(std::string_view bytes) {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (char c : bytes) bytes_.push_back(static_cast<unsigned char>(c));
    changed_.notify_all();
  }
  void end() {
    const std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }
  int read_byte() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return !bytes_.empty() || ended_; });
    if (bytes_.empty()) return -1;
    const int byte = bytes_.front();
    bytes_.pop_front();
    return byte;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<int> bytes_;
  bool ended_ = false;
};

TEST(ReadAhead, LooksWithoutWaitingAndKeepsEveryByteBeforeTheEnd) {
  auto input = std::make_shared<FedInput>();
  ReadAhead ahead([input] { return input->read_byte(); });
  EXPECT_EQ(ahead.take(false), -1);  // open, but nothing yet: no wait
  input->feed("a\xff");
  EXPECT_EQ(ahead.take(true), 'a');
  EXPECT_EQ(ahead.take(true), 0xff);
  input->feed("z");
  input->end();
  EXPECT_EQ(ahead.take(true), 'z');
  EXPECT_EQ(ahead.take(true), -1);
  EXPECT_EQ(ahead.take(true), -1);
  EXPECT_EQ(ahead.take(false), -1);
}

TEST(ReadAhead, AWaitEndsWithTheNextByteOrTheEnd) {
  auto input = std::make_shared<FedInput>();
  ReadAhead ahead([input] { return input->read_byte(); });
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    input->feed("k");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    input->end();
  });
  EXPECT_EQ(ahead.take(true), 'k');
  EXPECT_EQ(ahead.take(true), -1);
  later.join();
}

// The keys may go while the thread is blocked in a read; the read that comes back later must
// find nothing freed.
TEST(ReadAhead, GoingWhileAReadBlocksLeavesTheThreadHarmless) {
  auto input = std::make_shared<FedInput>();
  {
    ReadAhead ahead([input] { return input->read_byte(); });
  }
  input->feed("late");
  input->end();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // lets the thread see its end
}

}  // namespace
}  // namespace platform
