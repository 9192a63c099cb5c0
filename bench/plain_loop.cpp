// The station's timed loop without the station: the yardstick of bench/fidelity. Per read it
// does exactly what the station's window does (two clock readings in hundredths, one pread of
// `size` bytes at offset 0, one comparison, one increment, the returned count added without a
// branch) and prints the KBps by the station's formula. With --bare it drops the two clock
// readings (the clock is looked at every 4096 reads), which gives the cost of the read alone.
//
//   plain_loop FILE SIZE SECONDS [--bare]
//   -> "kbps=<KBps> reads=<count> ns_per_read=<ns>"
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

int64_t monotonic_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

int64_t hundredths() { return monotonic_ns() / 10'000'000; }

struct Result {
  uint64_t reads = 0;
  uint64_t bytes = 0;
  int64_t elapsed_ns = 0;
};

Result timed(int fd, uint8_t* buffer, uint32_t size, int seconds) {
  Result r;
  const int64_t start_ns = monotonic_ns();
  const int64_t start = start_ns / 10'000'000;
  const int64_t end = start + seconds * 100LL;
  int64_t before;
  ssize_t got;
  for (;;) {
    before = hundredths();
    got = pread(fd, buffer, size, 0);
    r.bytes += static_cast<uint64_t>(got & ~(got >> 63));  // a failed read (-1) adds 0
    if (hundredths() >= end) break;
    ++r.reads;
  }
  r.bytes -= static_cast<uint64_t>(got & ~(got >> 63));
  r.elapsed_ns = (before - start) * 10'000'000;
  return r;
}

Result bare(int fd, uint8_t* buffer, uint32_t size, int seconds) {
  Result r;
  const int64_t start = monotonic_ns();
  const int64_t end = start + seconds * 1'000'000'000LL;
  int64_t now = start;
  while (now < end) {
    for (int i = 0; i < 4096; ++i) {
      const ssize_t got = pread(fd, buffer, size, 0);
      r.bytes += static_cast<uint64_t>(got & ~(got >> 63));
    }
    r.reads += 4096;
    now = monotonic_ns();
  }
  r.elapsed_ns = now - start;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: plain_loop FILE SIZE SECONDS [--bare]\n");
    return 2;
  }
  const uint32_t size = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
  const int seconds = std::atoi(argv[3]);
  const bool is_bare = argc > 4 && std::strcmp(argv[4], "--bare") == 0;
  const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0 || size == 0 || seconds <= 0) {
    std::perror("plain_loop");
    return 1;
  }
  void* memory = nullptr;
  if (posix_memalign(&memory, 4096, size) != 0) return 1;
  std::unique_ptr<uint8_t, decltype(&std::free)> buffer(static_cast<uint8_t*>(memory), &std::free);
  const Result r =
      is_bare ? bare(fd, buffer.get(), size, seconds) : timed(fd, buffer.get(), size, seconds);
  const double secs = static_cast<double>(r.elapsed_ns) * 1e-9;
  const double kbps = secs > 0 ? static_cast<double>(r.bytes) / 1024.0 / secs : 0.0;
  const double ns = r.reads ? static_cast<double>(r.elapsed_ns) / static_cast<double>(r.reads) : 0;
  std::printf("kbps=%.2f reads=%llu ns_per_read=%.1f\n", kbps,
              static_cast<unsigned long long>(r.reads), ns);
  close(fd);
  return 0;
}
