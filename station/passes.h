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
};

// Opens the measurement handles, draws the table heading and runs every pass. On the
// coordinator each pass ends with the finish wait and the collection into `results`, which is
// the coordinator's (null on a joining station). A failure or time-out ends the station (the
// message shown, the key waited for).
Outcome run_test_passes(Station& station, Results* results);

}  // namespace station
