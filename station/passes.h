// The test passes: one per transfer size from the stop size down to the start size, each with
// its go signal, start barrier, measurement, pass-table line, result slot and finish barrier.
#pragma once

#include <cstdint>

#include "station/measure.h"
#include "station/station.h"

namespace station {

struct Results;

// One pass as this station ran it, handed to the coordinator's collection.
struct PassResult {
  int32_t size = 0;            // the transfer size
  uint16_t station_count = 0;  // that of the pass's go signal, which places the spare bytes
  Measurement measurement;     // this station's own
  // Clock readings (now_ns()) for the station's own file: when this station saw the pass's go
  // signal (the coordinator: once its write was flushed), and the last one before it at which
  // the signal had certainly not been given yet (the coordinator: just before its write).
  int64_t go_seen_ns = 0;
  int64_t go_unseen_ns = 0;
  bool slot_written = false;  // this station's result slot of the pass stands in the sync file
};

// The coordinator's stop when the header shows a station registered after the start key
// (count, start countdown, finish countdown, stations in test).
inline constexpr char kLateRegistration[] =
    "\nTALVORIX.SYN shows %u stations (countdowns %u and %u) while %u are in test: a station "
    "registered during the test, and its result would land on others' bytes. This pass is not "
    "counted and the test stops.\nStart every station while the coordinator waits for stations.";
// The same stop when the header holds other sizes or test time than this run's, or fewer stations
// than are in test: another coordinator has published its own header (start, stop, step, test
// time, count, stations in test).
inline constexpr char kSecondCoordinator[] =
    "\nTALVORIX.SYN shows sizes %d to %d by %d, %u s and %u stations while this test has %u: "
    "another coordinator has written the sync file during the test. This pass is not counted "
    "and the test stops.\nStart one coordinator per directory, and the other stations with "
    "--join.";
// The same stop when the count is right but a countdown is above it: a station that is not in
// this test (one left over from an earlier test) has taken part in its barrier (the start and
// finish countdowns, stations in test).
inline constexpr char kLeftOverStation[] =
    "\nTALVORIX.SYN shows countdowns %u and %u while %u stations are in test: a station of an "
    "earlier test has taken part in this one. This pass is not counted and the test stops.\nEnd "
    "every station of an earlier test before a new one starts.";
// A joining station whose run has ended under it (the reason follows).
inline constexpr char kJoinedRunEnded[] =
    "\nThe test this station joined has ended: %s.\nThis station stops and writes nothing more; "
    "start it again to join the next test.";

// Opens the measurement handles, draws the table heading and runs every pass. On the
// coordinator each pass ends with the finish wait and the collection into `results`, which is
// the coordinator's (null on a joining station). A failure or time-out ends the station (the
// message shown, the key waited for).
Outcome run_test_passes(Station& station, Results* results);

}  // namespace station
