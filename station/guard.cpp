// The coordinator guard: see guard.h.
#include "station/guard.h"

#include "station/names.h"

namespace station {

// Each early return leaves the remaining flags false. A failed first query therefore reads as
// unsupported, and a free guard byte means registration is never asked about. A failed second
// query still reports a live coordinator, with registration closed.
GuardState read_guard(Station& station) {
  GuardState state;
  bool held = false;
  if (station.env.range_locked(station.sync_file, kGuardOffset, 1, &held) != 0) return state;
  state.supported = true;
  state.coordinator_alive = held;
  if (!held) return state;
  if (station.env.range_locked(station.sync_file, kRegistrationOffset, 1, &held) == 0) {
    state.registration_open = held;
  }
  return state;
}

platform::Rc take_guard(Station& station) {
  return station.env.lock_range(station.sync_file, kGuardOffset, 1);
}

void open_registration(Station& station) {
  station.env.lock_range(station.sync_file, kRegistrationOffset, 1);
}

void close_registration(Station& station) {
  station.env.unlock_range(station.sync_file, kRegistrationOffset, 1);
}

platform::FileHandle open_guard_handle(Station& st) {
  platform::FileHandle h = platform::kNoFile;
  if (st.env.open(kSyncFileName, platform::OpenFlags::kOpenExisting, 0, {}, &h) != 0) {
    return platform::kNoFile;
  }
  return h;
}

// Call this only after the first handle has closed: open-file-description locks conflict between
// two separate opens, even within one process.
void take_over_guard(Station& st, platform::FileHandle h) {
  if (h != platform::kNoFile) st.env.lock_range(h, kGuardOffset, 1);
}

}  // namespace station
