// The file barrier: every station of this build says in its own file that it has arrived at a
// barrier (its word at the go signal for the start, its finished word for the finish), and the
// coordinator, which sees them all through one listing per look, writes the header once per
// barrier under the lock. No station queues on the lock for it. docs/protocol.md ("The file
// barrier") has the long form; passes.cpp runs it.
#pragma once

#include <cstdint>

#include "station/station.h"

namespace station {

// While fixing the stations in test (the lock held): the file barrier when every other station
// in test has its file of this run, the mark it writes right after its registration, and the
// run has an identity and no station beyond the last file name; otherwise the lock barrier (a
// 1.61 station, or one whose file could not be written). A mark may follow its registration by a
// moment, so missing marks are looked for again up to kMarkLooks times, a poll pause apart. The
// choice goes into station.barrier and, for the file barrier, into the run file at once (still
// `starting`); where that write fails the run keeps the lock barrier.
inline constexpr uint32_t kMarkLooks = 20;
void choose_barrier(Station& station);

// The coordinator: true when every other station in test has said, in a file of this run, that
// it has reached `phase` of pass `pass` (kMeasuring: the start barrier; kFinishing: the finish
// barrier, its slot in place), as the last look at their files found them.
bool all_arrived(const Station& station, StationPhase phase, uint32_t pass);
// A look at the files of the stations that have not said so yet, as the last look found them,
// read at once without a listing (FileWatch::read_now): in the start barrier every other file
// changes at the go signal, so a listing would only add its round trips.
void look_at_awaited(Station& station, StationPhase phase, uint32_t pass);
// True when the last look found a station of this run that says it has left.
bool any_left(const Station& station);

}  // namespace station
