// What counting every read's time costs the measurement: the station's own timed loop
// (station/timed_window.h, through the POSIX Env) with the latency histogram and without it,
// side by side, alternating within each round so that a machine's drift touches both alike.
// Per size it prints the median KBps both ways, the histogram's share of KBps, and the time per
// read both ways with their difference, the histogram's cost per read; then the cost of one
// histogram count alone. The target is at most 1% of KBps.
//
//   latency_cost FILE [--seconds S] [--rounds R] [--sizes 512,4096,65535] [--direct]
//
// FILE must hold at least the largest size. A benchmark: it prints figures and asserts nothing.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/env.h"
#include "station/latency_histogram.h"
#include "station/phases.h"
#include "station/timed_window.h"

namespace {

struct Args {
  std::string file;
  int seconds = 3;
  int rounds = 5;
  std::vector<uint32_t> sizes = {512, 4096, 65535};
  bool direct = false;
};

struct Run {
  double kbps = 0;
  double ns_per_read = 0;
};

bool parse_args(int argc, char** argv, Args* a) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool more = i + 1 < argc;
    if (arg == "--seconds" && more) {
      a->seconds = std::atoi(argv[++i]);
    } else if (arg == "--rounds" && more) {
      a->rounds = std::atoi(argv[++i]);
    } else if (arg == "--sizes" && more) {
      a->sizes.clear();
      for (char* p = argv[++i]; *p != '\0'; p += *p == ',' ? 1 : 0) {
        a->sizes.push_back(static_cast<uint32_t>(std::strtoul(p, &p, 10)));
      }
    } else if (arg == "--direct") {
      a->direct = true;
    } else if (a->file.empty() && arg[0] != '-') {
      a->file = arg;
    } else {
      return false;
    }
  }
  return !a->file.empty() && a->seconds > 0 && a->rounds > 0;
}

// One window of `seconds` through the station's loop, `Latencies` counting each read's time.
template <typename Latencies>
Run one_window(platform::Env& env, platform::FileHandle file, uint8_t* buffer, uint32_t size,
               int seconds) {
  auto latencies = std::make_unique<Latencies>();
  const int64_t start_ns = env.now_ns();
  const int64_t end = station::hundredths_of(start_ns) + int64_t{seconds} * 100;
  const station::TimedWindow w =
      station::timed_window(env, file, buffer, size, size, end, *latencies);
  const double elapsed_ns = static_cast<double>(w.last_after_ns - start_ns);
  Run r;
  r.kbps = static_cast<double>(w.bytes) / 1024.0 / (elapsed_ns * 1e-9);
  r.ns_per_read = w.reads ? elapsed_ns / static_cast<double>(w.reads) : 0;
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void compare(platform::Env& env, platform::FileHandle file, uint8_t* buffer, uint32_t size,
             const Args& a) {
  std::vector<double> kbps_on, kbps_off, ns_on, ns_off;
  for (int round = 0; round < a.rounds; ++round) {
    // Alternate which goes first, so that neither always follows the other.
    for (int k = 0; k < 2; ++k) {
      if ((round + k) % 2 == 0) {
        const Run on = one_window<station::LatencyHistogram>(env, file, buffer, size, a.seconds);
        kbps_on.push_back(on.kbps);
        ns_on.push_back(on.ns_per_read);
      } else {
        const Run off = one_window<station::NoLatencies>(env, file, buffer, size, a.seconds);
        kbps_off.push_back(off.kbps);
        ns_off.push_back(off.ns_per_read);
      }
    }
  }
  const double on = median(kbps_on), off = median(kbps_off);
  std::printf("%6u  %14.2f  %14.2f  %+8.2f%%  %10.1f  %11.1f  %+12.1f\n", size, on, off,
              (off - on) / off * 100.0, median(ns_on), median(ns_off),
              median(ns_on) - median(ns_off));
}

// One histogram count alone, on read times spread as a drive's are (a few buckets hot).
double ns_per_count() {
  auto h = std::make_unique<station::LatencyHistogram>();
  constexpr int kCounts = 50'000'000;
  uint64_t value = 40'000;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kCounts; ++i) {
    value = value * 6364136223846793005u + 1442695040888963407u;
    h->record(40'000 + (value >> 52));
  }
  const auto t1 = std::chrono::steady_clock::now();
  if (h->count() != kCounts) std::printf("count lost\n");
  return std::chrono::duration<double, std::nano>(t1 - t0).count() / kCounts;
}

}  // namespace

int main(int argc, char** argv) {
  Args a;
  if (!parse_args(argc, argv, &a)) {
    std::fprintf(stderr,
                 "usage: latency_cost FILE [--seconds S] [--rounds R] [--sizes 512,4096,65535] "
                 "[--direct]\n");
    return 2;
  }
  const std::string dir =
      a.file.find('/') == std::string::npos ? "." : a.file.substr(0, a.file.rfind('/') + 1);
  if (chdir(dir.c_str()) != 0) return 1;
  std::unique_ptr<platform::Env> env = platform::make_posix_env(1.0);
  platform::OpenOptions options;
  options.direct = a.direct;
  platform::FileHandle file = platform::kNoFile;
  const std::string name = a.file.substr(a.file.rfind('/') + 1);
  if (env->open(name, platform::OpenFlags::kOpenExisting, 0, options, &file) != 0) {
    std::fprintf(stderr, "latency_cost: cannot open %s\n", a.file.c_str());
    return 1;
  }
  platform::PageBuffer buffer = env->allocate(65536);
  std::printf("%d rounds of %d s per way, %s reads\n", a.rounds, a.seconds,
              a.direct ? "cache-bypass" : "cached");
  std::printf(
      "  size    KBps counted  KBps uncounted  KBps cost  ns/read on  ns/read off"
      "  ns cost/read\n");
  for (uint32_t size : a.sizes) compare(*env, file, buffer.data.get(), size, a);
  std::printf("one count alone: %.2f ns\n", ns_per_count());
  env->close(file);
  return 0;
}
