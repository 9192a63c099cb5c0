// What a look at N station files costs on the directory it runs in: the watch's way (one listing,
// then a read of the files that changed) against reading every file, as each look did before.
// For each N it writes N station files of a run, then times, over several rounds of looks:
//   listing, nothing changed   FileWatch::look when no file changed since the last look
//   listing, all changed       the same after every file was written again
//   every file read            read_station_word for each of the N files
// and prints the median microseconds per look and per file.
//
//   watch_cost DIR [--stations 30,100,300,1000] [--rounds 20]
//
// DIR is made the current directory; its station files are removed at the end. A benchmark: it
// prints figures and asserts nothing.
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
#include "station/file_watch.h"
#include "station/station_file.h"

namespace {

using Clock = std::chrono::steady_clock;

double micros_since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void write_all(platform::Env& env, uint16_t n, uint32_t pass) {
  for (uint16_t number = 1; number <= n; ++number) {
    station::StationFile f;
    f.run = 0x00c0ffee12345678u;
    f.station = number;
    f.word = station::StationWord{station::StationPhase::kMeasuring, pass, 30, std::nullopt};
    station::write_station_file(env, f);
  }
}

std::vector<uint16_t> parse_list(const char* text) {
  std::vector<uint16_t> out;
  for (const char* p = text; *p != '\0';) {
    out.push_back(static_cast<uint16_t>(std::strtoul(p, const_cast<char**>(&p), 10)));
    if (*p == ',') ++p;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: watch_cost DIR [--stations 30,100,300,1000] [--rounds 20]\n");
    return 2;
  }
  std::vector<uint16_t> counts = {30, 100, 300, 1000};
  int rounds = 20;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--stations") == 0) counts = parse_list(argv[i + 1]);
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
  }
  if (chdir(argv[1]) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  std::unique_ptr<platform::Env> env = platform::make_posix_env(1.0);
  std::printf("%8s %22s %22s %22s\n", "stations", "listing, none changed", "listing, all changed",
              "every file read");
  for (uint16_t n : counts) {
    std::vector<double> quiet, changed, all;
    station::FileWatch watch;
    write_all(*env, n, 1);
    watch.look(*env, n);
    for (int r = 0; r < rounds; ++r) {
      // Skip the watch's full looks (every kFullLookEvery-th), which read every file anyway.
      auto start = Clock::now();
      watch.look(*env, n);
      quiet.push_back(micros_since(start));
      write_all(*env, n, static_cast<uint32_t>(r + 2));
      start = Clock::now();
      watch.look(*env, n);
      changed.push_back(micros_since(start));
      start = Clock::now();
      for (uint16_t number = 1; number <= n; ++number) station::read_station_word(*env, number);
      all.push_back(micros_since(start));
    }
    const double q = median(quiet), c = median(changed), a = median(all);
    std::printf("%8u %12.0f us %5.2f/f %12.0f us %5.2f/f %12.0f us %5.2f/f\n", n, q, q / n, c,
                c / n, a, a / n);
  }
  const uint16_t most = counts.empty() ? 0 : *std::max_element(counts.begin(), counts.end());
  for (uint16_t number = 1; number <= most; ++number) {
    station::remove_station_file(*env, number);
  }
  return 0;
}
