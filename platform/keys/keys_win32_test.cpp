// Keys from a pipe or a file on Windows: every byte one key press, and the end of input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/keys/keys_fd.h"

namespace platform {
namespace {

// An anonymous pipe that the test writes into; the read end, as a C runtime descriptor, feeds
// the keys.
struct Pipe {
  Pipe() {
    HANDLE read_end = nullptr;
    EXPECT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
    fd = _open_osfhandle(reinterpret_cast<intptr_t>(read_end), _O_RDONLY);
  }
  ~Pipe() {
    _close(fd);
    end();
  }
  void send(std::string_view bytes) {
    DWORD written = 0;
    ASSERT_TRUE(
        WriteFile(write_end, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    ASSERT_EQ(written, bytes.size());
  }
  void end() {
    if (write_end != nullptr) CloseHandle(write_end);
    write_end = nullptr;
  }
  HANDLE write_end = nullptr;
  int fd = -1;
};

std::vector<int> drain(Keys& keys) {
  std::vector<int> codes;
  for (int code; (code = keys.read_key()) != -1;) codes.push_back(code);
  return codes;
}

TEST(PipeKeys, EveryByteIsOneKeyAndEndOfInputReturnsAtOnce) {
  Pipe p;
  auto keys = make_fd_keys(p.fd, false);
  EXPECT_FALSE(keys->key_available());  // nothing yet, input still open
  p.send("a\x1b[A\r\n");
  EXPECT_TRUE(keys->key_available());
  EXPECT_TRUE(keys->key_available());  // consumes nothing
  p.end();
  EXPECT_EQ(drain(*keys), (std::vector<int>{'a', 27, '[', 'A', '\r', '\n'}));
  EXPECT_FALSE(keys->key_available());
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(keys->read_key(), -1);
  EXPECT_EQ(keys->read_key(), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
}

TEST(PipeKeys, AReadWaitsForTheNextByte) {
  Pipe p;
  auto keys = make_fd_keys(p.fd, false);
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    p.send("k");
  });
  EXPECT_EQ(keys->read_key(), 'k');
  later.join();
}

TEST(FileKeys, AFileIsReadToItsEnd) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  std::fputs("yn", file);
  std::fflush(file);
  std::rewind(file);
  auto keys = make_fd_keys(fileno(file), false);
  EXPECT_TRUE(keys->key_available());
  EXPECT_EQ(drain(*keys), (std::vector<int>{'y', 'n'}));
  EXPECT_FALSE(keys->key_available());
  std::fclose(file);
}

}  // namespace
}  // namespace platform
