// The stages of a station's run, in the order run_station calls them.
#pragma once

#include <cstdint>
#include <string>

#include "station/station.h"

namespace station {

// Start-up: sync file, presence probe, role, parameters or registration, title, buffer; on the
// coordinator the test file, the waiting screen, and fixing the stations in test after the key.
Outcome start_up(Station& station);

// Coordinator: report and graph files, sync file resized, provisional header, heading.
Outcome create_result_files(Station& station);

// Measurement handles on the test file (before the first pass), and one timed measurement.
Outcome open_measurement_handles(Station& station);
void measure_throughput(Station& station, uint16_t transfer_size);

// All passes from stop size down to start size. The coordinator's collection runs inside.
Outcome run_test_passes(Station& station);

// Coordinator, after each pass's finish wait: sums the slots, report line and graph point.
void collect_pass(Station& station, int32_t current_size, std::string& report_line);

// Every station: close, beep; coordinator: closing line, final header, removals, summary.
Ending end_run(Station& station);

// The whole run: the stages above in order. Returns the process exit code.
int run_station(Station& station);

}  // namespace station
