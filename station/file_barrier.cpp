// The file barrier's choice and its arrivals: see file_barrier.h.
#include "station/file_barrier.h"

#include <vector>

#include "station/sync.h"

namespace station {
namespace {

// The file of station `number` when it is of this run.
const StationFile* run_file_of(const Station& st, uint16_t number) {
  const std::optional<StationFile>& file = st.status.watch.file(number);
  if (!file || file->run != st.run->run) return nullptr;
  return &*file;
}

bool all_marked(const Station& st) {
  for (uint16_t number = 2; number <= st.stations_in_test; ++number) {
    if (run_file_of(st, number) == nullptr) return false;
  }
  return true;
}

// Whether station `number` says, as the last look found it, that it has reached `phase` of
// pass `pass`.
bool arrived(const Station& st, uint16_t number, StationPhase phase, uint32_t pass) {
  const StationFile* file = run_file_of(st, number);
  if (file == nullptr || file->word.pass != pass || file->word.leaving) return false;
  // A station that reached the finish has passed the start.
  return file->word.phase == phase ||
         (phase == StationPhase::kMeasuring && file->word.phase == StationPhase::kFinishing);
}

}  // namespace

void choose_barrier(Station& st) {
  st.barrier = Barrier::kLock;
  if (st.run) st.run->barrier = Barrier::kLock;
  if (!st.run || !st.status.in_run || st.stations_in_test > kHighestStationWithFile) return;
  for (uint32_t look = 0; look < kMarkLooks; ++look) {
    if (look > 0) st.env.sleep_ms(kPollPauseMs);
    st.status.watch.look(st.env, st.stations_in_test);
    if (all_marked(st)) {
      // The choice stands in the run file before any go signal, so that a later write that
      // fails leaves a file that says it: a joining station on the lock barrier beside a
      // coordinator on the file barrier would take the coordinator's read of its slot for
      // granted before the slot stands.
      st.run->barrier = Barrier::kFiles;
      if (advance_run(st, RunPhase::kStarting) != 0) {
        st.run->barrier = Barrier::kLock;
        return;
      }
      st.barrier = Barrier::kFiles;
      return;
    }
  }
}

bool all_arrived(const Station& st, StationPhase phase, uint32_t pass) {
  for (uint16_t number = 2; number <= st.stations_in_test; ++number) {
    if (!arrived(st, number, phase, pass)) return false;
  }
  return true;
}

void look_at_awaited(Station& st, StationPhase phase, uint32_t pass) {
  std::vector<uint16_t> awaited;
  for (uint16_t number = 2; number <= st.stations_in_test; ++number) {
    if (!arrived(st, number, phase, pass)) awaited.push_back(number);
  }
  st.status.watch.read_now(st.env, awaited);
}

bool any_left(const Station& st) {
  for (uint16_t number = 2; number <= st.stations_in_test; ++number) {
    const StationFile* file = run_file_of(st, number);
    if (file != nullptr && file->word.leaving) return true;
  }
  return false;
}

}  // namespace station
