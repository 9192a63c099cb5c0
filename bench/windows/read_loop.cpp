// The Windows station's timed loop without the station: per read what the station's window
// does (two performance-counter readings turned into hundredths, one ReadFile of `size` bytes
// at offset 0 through an OVERLAPPED offset, one comparison, one increment, the bytes added) on a
// handle opened as the station opens the test file (read and write, full sharing, a reparse
// point as itself, FILE_FLAG_NO_BUFFERING with --direct on a buffer from VirtualAlloc). Prints
// the KBps by the station's formula. With --wait it opens the window only once a byte has come on
// its standard input, so that a window can be started at a chosen moment after wine's start.
//
//   read_loop FILE SIZE SECONDS [--direct] [--wait]
//   -> "kbps=<KBps> reads=<count> ns_per_read=<ns>"
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int64_t monotonic_ns() {
  static const int64_t frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f.QuadPart;
  }();
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  return c.QuadPart / frequency * 1'000'000'000LL +
         c.QuadPart % frequency * 1'000'000'000LL / frequency;
}

int64_t hundredths() { return monotonic_ns() / 10'000'000; }

struct Result {
  uint64_t reads = 0;
  uint64_t bytes = 0;
  int64_t elapsed_ns = 0;
};

Result timed(HANDLE h, void* buffer, DWORD size, int seconds) {
  Result r;
  const int64_t start = hundredths();
  const int64_t end = start + seconds * 100LL;
  int64_t before;
  DWORD got;
  for (;;) {
    before = hundredths();
    OVERLAPPED o{};
    got = 0;
    if (!ReadFile(h, buffer, size, &got, &o)) got = 0;
    r.bytes += got;
    if (hundredths() >= end) break;
    ++r.reads;
  }
  r.bytes -= got;
  r.elapsed_ns = (before - start) * 10'000'000;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: read_loop FILE SIZE SECONDS [--direct] [--wait]\n");
    return 2;
  }
  const DWORD size = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10));
  const int seconds = std::atoi(argv[3]);
  bool direct = false;
  bool wait = false;
  for (int i = 4; i < argc; ++i) {
    direct = direct || std::strcmp(argv[i], "--direct") == 0;
    wait = wait || std::strcmp(argv[i], "--wait") == 0;
  }
  DWORD attributes = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  if (direct) attributes |= FILE_FLAG_NO_BUFFERING;
  const std::string name = argv[1];
  const std::wstring wide(name.begin(), name.end());
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, attributes, nullptr);
  // The station's buffer: whole pages, so that a sector-aligned transfer is always possible.
  void* buffer = VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (h == INVALID_HANDLE_VALUE || buffer == nullptr || size == 0 || seconds <= 0) {
    std::fprintf(stderr, "read_loop: cannot open %s (%lu)\n", argv[1], GetLastError());
    return 1;
  }
  if (wait) {
    char go;
    DWORD got = 0;
    ReadFile(GetStdHandle(STD_INPUT_HANDLE), &go, 1, &got, nullptr);
  }
  const Result r = timed(h, buffer, size, seconds);
  const double secs = static_cast<double>(r.elapsed_ns) * 1e-9;
  const double kbps = secs > 0 ? static_cast<double>(r.bytes) / 1024.0 / secs : 0.0;
  const double ns = r.reads ? static_cast<double>(r.elapsed_ns) / static_cast<double>(r.reads) : 0;
  std::printf("kbps=%.2f reads=%llu ns_per_read=%.1f\n", kbps,
              static_cast<unsigned long long>(r.reads), ns);
  CloseHandle(h);
  return 0;
}
