// Prints what one clock reading of the POSIX Env costs, beside a bare monotonic clock read
// measured in the same run (a benchmark, not a test).
#include <time.h>

#include <chrono>
#include <cstdio>

#include "platform/os/env.h"

namespace {

template <typename Read>
double ns_per_call(Read read, int calls) {
  const auto t0 = std::chrono::steady_clock::now();
  long long sink = 0;
  for (int i = 0; i < calls; ++i) sink += read();
  const auto t1 = std::chrono::steady_clock::now();
  if (sink == 42) std::puts("");  // keeps the reads
  return std::chrono::duration<double, std::nano>(t1 - t0).count() / calls;
}

}  // namespace

int main() {
  auto env = platform::make_posix_env(1.0);
  auto scaled = platform::make_posix_env(20.0);
  constexpr int kCalls = 5'000'000;
  const double bare = ns_per_call(
      [] {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<long long>(ts.tv_nsec);
      },
      kCalls);
  const double reading = ns_per_call([&] { return env->now_ns(); }, kCalls);
  const double scaled_read = ns_per_call([&] { return scaled->now_ns(); }, kCalls);
  std::printf("clock_gettime(CLOCK_MONOTONIC)  %6.1f ns\n", bare);
  std::printf("Env::now_ns                     %6.1f ns  (x%.2f)\n", reading, reading / bare);
  std::printf("Env::now_ns, scale 20           %6.1f ns  (x%.2f)\n", scaled_read,
              scaled_read / bare);
  return 0;
}
