// Throughput measurement (placeholder until built).
#include "station/stages.h"

namespace station {
Outcome open_measurement_handles(Station&) { return std::nullopt; }
void measure_throughput(Station& station, uint16_t) {
  station.station_kbps = 0.0f;
  station.station_result = 0;
}
}  // namespace station
