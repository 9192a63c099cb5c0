// The whole run of a station: start-up, the coordinator's result files, the passes and the end
// of the run, in that order.
#pragma once

#include "station/station.h"

namespace station {

// Runs every stage on `station` and returns the process exit code: that of the first stage
// that ends the station, or the end of the run's.
int run_station(Station& station);

}  // namespace station
