// The test rig of the station's units: a station on the in-memory Env, a wrapper through which
// a test plays the other machines at every pause, and the sync headers they read and write.
// For tests only: nothing in the station library includes it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/keys/keys_fake.h"
#include "platform/os/env_fake.h"
#include "platform/screen/screen_model.h"
#include "station/names.h"
#include "station/run_file.h"
#include "station/station.h"
#include "station/sync_header.h"

namespace station {

// The header a coordinator publishes: present, sizes 1 to 4096 by 32, 12 s, `station_count`
// stations registered, no go signal.
inline SyncHeader published_header(uint16_t station_count) {
  SyncHeader h;
  h.present_flag = 1;
  h.start_size = 1;
  h.stop_size = 4096;
  h.step_size = 32;
  h.test_seconds = 12;
  h.station_count = station_count;
  return h;
}

// The sync file's header as the fake holds it; a file shorter than 24 bytes fills only the
// fields it covers.
inline SyncHeader file_header(const platform::FakeEnv& env) {
  SyncHeader h;
  const std::vector<uint8_t> bytes = env.file(kSyncFileName).value_or(std::vector<uint8_t>{});
  decode_into(bytes.data(), static_cast<uint32_t>(std::min<size_t>(bytes.size(), 24)), &h);
  return h;
}

// Writes `header` over the sync file's first 24 bytes, as another machine would: the slots
// behind it stay. A missing or shorter file grows to 24 bytes.
inline void put_header(platform::FakeEnv& env, const SyncHeader& header) {
  std::vector<uint8_t> bytes = env.file(kSyncFileName).value_or(std::vector<uint8_t>{});
  if (bytes.size() < kSyncHeaderSize) bytes.resize(kSyncHeaderSize, 0);
  const SyncBytes encoded = encode(header);
  std::copy(encoded.begin(), encoded.end(), bytes.begin());
  env.plant_file(kSyncFileName, bytes);
}

// A sync file of exactly this header, as a coordinator's first header write leaves it.
inline void plant_header(platform::FakeEnv& env, const SyncHeader& header) {
  const SyncBytes encoded = encode(header);
  env.plant_file(kSyncFileName, std::vector<uint8_t>(encoded.begin(), encoded.end()));
}

// A run file as a coordinator of this program writes it over a header of published_header:
// sizes 1 to 4096 by 32, 12 s, in `phase`.
inline RunFile run_file_in(RunPhase phase, uint64_t run = 0x1d1d1d1d00000001u,
                           uint64_t marker = 1) {
  RunFile r;
  r.run = run;
  r.marker = marker;
  r.phase = phase;
  r.gap_seconds = 20;
  r.start_size = 1;
  r.stop_size = 4096;
  r.step_size = 32;
  r.test_seconds = 12;
  return r;
}

// Puts `run` in place as the coordinator's run file (not recorded).
inline void plant_run_file(platform::FakeEnv& env, const RunFile& run) {
  const std::string text = encode_run_file(run);
  env.plant_file(kRunFileName, std::vector<uint8_t>(text.begin(), text.end()));
}

// The screen's rows one after another, so that a message that wrapped at the edge is found
// whole.
inline std::string screen_text(const platform::ScreenModel& screen) {
  std::string text;
  for (int row = 0; row < platform::kScreenRows; ++row) text += screen.row_text(row);
  return text;
}

// Forwards every call to the fake and calls on_sleep after every pause with its length: the
// moment at which a test acts as the other machines. Tests derive from it to break more calls.
class HookedEnv : public platform::EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;
  void sleep_ms(uint32_t ms) override {
    target_.sleep_ms(ms);
    last_sleep_ms = ms;
    if (on_sleep) on_sleep(ms);
  }
  std::function<void(uint32_t ms)> on_sleep;
  uint32_t last_sleep_ms = 0;
};

// One station on its own in-memory directory: `env` holds the files and the clock, the station
// reaches them through `hooks`, and the screen and keys are models a test reads and scripts.
template <typename Hooks = HookedEnv>
struct BasicRig {
  // Opens the sync file on st.sync_file as start-up leaves it (the cache bypass aside).
  void open_sync_file() {
    env.open(kSyncFileName, platform::OpenFlags::kOpenOrCreate, 0, {}, &st.sync_file);
  }

  platform::FakeEnv env;
  Hooks hooks{env};
  platform::ScreenModel screen;
  platform::ScriptedKeys keys;
  Station st{hooks, screen, keys};
};
using StationRig = BasicRig<>;

}  // namespace station
