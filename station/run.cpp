// The order of a station's run: see run.h.
#include "station/run.h"

#include "station/passes.h"
#include "station/results.h"
#include "station/screen_layout.h"
#include "station/startup.h"
#include "station/sync.h"

namespace station {

int run_station(Station& station) {
  if (Outcome end = start_up(station)) return end->exit_code;
  // In plain mode the table's headings form one line, in the order they stand on the screen,
  // whichever stage writes each of them.
  station.screen.hold_line(layout::kHeadingRow, platform::Screen::HeldForm::kAsRow);
  // Only the coordinator collects; a joining station passes no results on.
  Results results;
  Results* collected = nullptr;
  if (station.role == Role::kCoordinator) {
    if (Outcome end = create_result_files(station, &results.files)) {
      // The lock held since the stations in test were fixed goes back, and the run file says
      // the run has ended, so that the next run neither waits for the lock nor for the file.
      if (station.holds_lock) lock_release(station);
      station.holds_lock = false;
      return end_run_at_stop(station, end)->exit_code;
    }
    collected = &results;
    // From here a stop records how the run ended before its key wait.
    station.at_stop = [&station, &results](const Ending& end) {
      record_early_stop(station, &results, end);
    };
  }
  if (Outcome end = run_test_passes(station, collected)) {
    if (collected != nullptr) record_early_stop(station, collected, *end);
    return end->exit_code;
  }
  station.at_stop = nullptr;
  return end_run(station, collected).exit_code;
}

}  // namespace station
