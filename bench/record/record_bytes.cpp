// Bytes that the coordinator writes into its result files per pass, from the first pass to the
// last, at N stations that each supply a station file (so that every pass holds every field):
// the record (its head, stand-by copy and passes file, with their temporaries) apart from the
// report, CSV and graph file. It drives the coordinator's own collection on the in-memory Env,
// so that the figures are the code's and no drive's; the same source builds against an older
// tree (bench/record/run builds both) and compares them in one run.
//
//     record_bytes [stations] [passes]      (default 100 and 128)
//
// A benchmark: it prints figures and asserts nothing.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "station/results.h"
#include "station/station_file.h"
#include "station/station_testing.h"
#include "station/sync.h"

namespace {

// Counts the bytes each write takes, by the file's name, after the files a test plants.
class Counting : public station::HookedEnv {
 public:
  using HookedEnv::HookedEnv;
  platform::Rc open(const std::string& name, platform::OpenFlags flags, uint32_t size,
                    const platform::OpenOptions& options, platform::FileHandle* out) override {
    const platform::Rc rc = target_.open(name, flags, size, options, out);
    if (rc == 0) names_[*out] = name;
    return rc;
  }
  platform::Rc write(platform::FileHandle f, const void* b, uint32_t c, uint32_t* t) override {
    const platform::Rc rc = target_.write(f, b, c, t);
    count(f, *t);
    return rc;
  }
  platform::Rc write_at(platform::FileHandle f, const void* b, uint32_t c, uint64_t o,
                        uint32_t* t) override {
    const platform::Rc rc = target_.write_at(f, b, c, o, t);
    count(f, *t);
    return rc;
  }
  // Bytes since the last call: the record's files, and the other result files.
  void take(uint64_t* record, uint64_t* others) {
    *record = record_;
    *others = others_;
    record_ = others_ = 0;
  }

 private:
  void count(platform::FileHandle f, uint32_t bytes) {
    const std::string& name = names_[f];
    if (name.rfind("TALVORIX.", 0) == 0) return;  // the shared objects
    const bool record = name.find(".JS") != std::string::npos;
    (record ? record_ : others_) += bytes;
  }
  std::map<platform::FileHandle, std::string> names_;
  uint64_t record_ = 0, others_ = 0;
};

struct Figures {
  uint64_t record = 0, others = 0;
  double ms = 0;  // the collection's time, the record's encoding and writes included
};

}  // namespace

int main(int argc, char** argv) {
  const int stations = argc > 1 ? std::atoi(argv[1]) : 100;
  const int passes = argc > 2 ? std::atoi(argv[2]) : 128;
  if (stations < 1 || stations > 999 || passes < 1 || passes > 1023) {
    std::fprintf(stderr, "usage: record_bytes [stations 1-999] [passes 1-1023]\n");
    return 2;
  }
  station::BasicRig<Counting> rig;
  rig.keys.push("k");
  station::Station& st = rig.st;
  const auto n = static_cast<uint16_t>(stations);
  st.role = station::Role::kCoordinator;
  st.graph_name = "BENCH";
  const int32_t step = 32;
  st.params = {12, step, step * passes, step};
  st.image.station_count = n;
  st.stations_in_test = n;
  rig.env.record_transfers = false;
  rig.env.plant_file(station::kSyncFileName, std::vector<uint8_t>(24 + 6 * stations, 0));
  rig.env.plant_file(station::kTestFileName, std::vector<uint8_t>(64, 0));
  rig.env.plant_dir(station::kLockDirName);
  rig.env.open(station::kSyncFileName, platform::OpenFlags::kOpenOrCreate, 24, {}, &st.sync_file);
  station::Results results;
  if (station::create_result_files(st, &results.files)) return 1;
  uint64_t record = 0, others = 0;
  rig.hooks.take(&record, &others);
  std::printf("%d stations, %d passes; start of the run: %" PRIu64 " bytes of the record\n",
              stations, passes, record);

  std::vector<Figures> figures;
  for (int p = 1; p <= passes; ++p) {
    const int32_t size = step * (passes - p + 1);
    for (uint16_t i = 0; i < n; ++i) {
      const int64_t kbps_milli = 100'000 + 7 * i + p;
      const station::SlotBytes b = station::split_result(kbps_milli);
      uint32_t done = 0;
      rig.env.write_at(st.sync_file, b.slot.data(), 4, station::slot_offset(i), &done);
      rig.env.write_at(st.sync_file, b.spare.data(), 2, station::spare_offset(n, i), &done);
      station::StationDetail d;
      d.station = static_cast<uint16_t>(i + 1);
      d.host = "pc" + std::to_string(i + 1) + ".lab.example";
      d.os = "Linux-6.1.0-18-amd64";
      d.fs = "fuse.sshfs";
      d.pass = static_cast<uint32_t>(p);
      d.size = size;
      d.kbps_milli = kbps_milli;
      d.reads = 123'456;
      d.bytes = 123'456ull * static_cast<uint64_t>(size);
      d.bypass = true;
      d.request = static_cast<uint32_t>(size);
      d.latency_ns = {{1'500, 3'999, 4'100, 9'000, 12'345, 2'000'000}};
      d.go_late_ns = 1'234'567;
      d.reading_start_ns = 2'000'000'000;
      d.reading_end_ns = 24'000'123'456;
      d.window_start_ns = 8'000'000'000;
      d.window_end_ns = 20'000'000'000;
      d.overrun_ns = 345'678;
      station::write_station_file(rig.env, d);
    }
    station::PassResult pass;
    pass.size = size;
    pass.station_count = n;
    pass.measurement.throughput.kbps = 100.0f;
    const auto begun = std::chrono::steady_clock::now();
    station::collect_pass(st, &results, pass);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - begun;
    Figures f;
    rig.hooks.take(&f.record, &f.others);
    f.ms = took.count();
    figures.push_back(f);
  }
  station::end_run(st, &results);
  rig.hooks.take(&record, &others);

  std::printf("%6s %14s %14s %12s\n", "pass", "record bytes", "other bytes", "collect ms");
  uint64_t total = 0;
  for (int p = 1; p <= passes; ++p) {
    const Figures& f = figures[static_cast<size_t>(p - 1)];
    total += f.record;
    if ((p & (p - 1)) == 0 || p == passes) {
      std::printf("%6d %14" PRIu64 " %14" PRIu64 " %12.2f\n", p, f.record, f.others, f.ms);
    }
  }
  const Figures& first = figures.front();
  const Figures& last = figures.back();
  std::printf("end of the run: %" PRIu64 " bytes of the record\n", record);
  std::printf("record bytes over all passes: %" PRIu64 " (%.2f MB); last pass / first: %.2f\n",
              total, static_cast<double>(total) / 1e6,
              static_cast<double>(last.record) / static_cast<double>(first.record));
  return 0;
}
