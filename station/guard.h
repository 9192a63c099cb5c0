// The coordinator guard (docs/protocol.md): byte-range locks on the sync file that tell a new
// station, on this PC or another where the drive takes such locks to the server, that a
// coordinator lives and whether its registration is open.
#pragma once

#include <cstdint>

#include "station/station.h"

namespace station {

// The coordinator holds an open-file-description byte-range lock on one byte far beyond the
// sync file's data for as long as it lives, and a second one only while registration is open
// (from publishing its header until it fixes the stations in test). The kernel drops them
// when the process ends, however it ends, so a dead coordinator never blocks a new one.
inline constexpr uint64_t kGuardOffset = uint64_t{1} << 40;
inline constexpr uint64_t kRegistrationOffset = kGuardOffset + 1;

struct GuardState {
  bool supported = false;          // false: the file system cannot say; the probe decides
  bool coordinator_alive = false;  // another station holds the guard
  bool registration_open = false;  // ... and its registration lock
};

// Asks the file system about the two locks of another station. Never blocks, writes nothing.
GuardState read_guard(Station& station);

// Takes the coordinator guard. 0: taken; EAGAIN: another station holds it (it must not become
// the coordinator); any other code: the file system has no such locks (the probe decides).
platform::Rc take_guard(Station& station);
// Opens and closes registration (the second lock). Failures are ignored: without locks the
// protocol runs on the presence word and the lock directory alone.
void open_registration(Station& station);
void close_registration(Station& station);

// The guard's hand-over at the end of the run. The guard lives on the sync file's handle, which
// closes first thing at the end of the run, a second or more before the shared objects go. A
// station started in that time would find no live coordinator, take the role in the old files and
// lose them to the removals. So a second handle on the sync file, opened before the shared
// handles close, takes the guard over the moment the first one closes, and its close gives the
// guard back once the objects are gone. Where the file system has no such locks nothing changes.
// The second handle, or kNoFile where the sync file cannot be opened again.
platform::FileHandle open_guard_handle(Station& station);
// Takes the guard on that handle (nothing for kNoFile).
void take_over_guard(Station& station, platform::FileHandle handle);

}  // namespace station
