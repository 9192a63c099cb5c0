// Start-up of a station (placeholder until built).
#include "station/stages.h"

namespace station {
Outcome start_up(Station& station) { return fail(station, "start-up not built yet\n"); }
}  // namespace station
