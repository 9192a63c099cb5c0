// The coordinator's result files (report <NAME>.TXT, graph file <NAME>.OUT, per-station table
// <NAME>.CSV), the collection of every pass into them, and every station's end of run.
#pragma once

#include <cstdint>
#include <vector>

#include "common/graph_format.h"
#include "station/passes.h"
#include "station/station.h"

namespace station {

// The coordinator's result files, open from their creation to the end of the run.
struct ResultFiles {
  platform::FileHandle report = platform::kNoFile;
  platform::FileHandle graph = platform::kNoFile;
  platform::FileHandle csv = platform::kNoFile;
  graph::GraphHeader graph_header;  // the provisional header, completed at the end of the run
};

// The coordinator's totals over the passes collected so far. Single precision where the report
// prints them: its figures are defined in single precision, and double would round some of them
// differently. The peak is in 64 bits, so that no speed wraps it.
struct RunTotals {
  float aggregate_sum = 0.0f;
  float maximum_kbps = 0.0f;
  int64_t whole_peak = 0;
  uint16_t pass_count = 0;
  // Every collected point with its full 64-bit kbps_milli (at most 1023), for the wide rewrite.
  std::vector<graph::GraphPoint> points;
};

struct Results {
  ResultFiles files;
  RunTotals totals;
};

// Coordinator, after start-up: creates the report, graph and CSV files (replacing old ones),
// fixes the stations in test from the image, sizes the sync file for their slots, writes the
// provisional graph header and the CSV header row, and shows the third column heading. A file
// that cannot be opened prints its message, waits for a key and ends the station; the files
// opened before it stay in *files.
Outcome create_result_files(Station& station, ResultFiles* files);

// Coordinator, after each pass's finish wait: reads every station's slot (a slot that cannot be
// read counts as 0, with a note), shows the aggregate, writes the report line, the CSV row and
// the graph point, and adds the pass to results->totals. Write failures are shown and the run
// goes on. Returns the pass's aggregate KBps.
float collect_pass(Station& station, Results* results, const PassResult& pass);

// Every station: closes the shared handles and plays the closing tones. The coordinator
// (`results` not null) then writes the closing line, completes and closes the result files,
// removes the shared objects and shows the summary until a key. Returns exit code 0.
Ending end_run(Station& station, Results* results);

}  // namespace station
