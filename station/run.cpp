// The order of a station's run.
#include "station/stages.h"

namespace station {

int run_station(Station& station) {
  if (Outcome end = start_up(station)) return end->exit_code;
  if (station.role == Role::kCoordinator) {
    if (Outcome end = create_result_files(station)) return end->exit_code;
  }
  if (Outcome end = run_test_passes(station)) return end->exit_code;
  return end_run(station).exit_code;
}

Ending fail(Station& station, std::string_view message) {
  station.screen.print(message);
  station.keys.read_key();
  return Ending{kExitFailure};
}

}  // namespace station
