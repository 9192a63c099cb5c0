// The coordinator's result files (report <NAME>.TXT, graph file <NAME>.OUT, per-station table
// <NAME>.CSV), the collection of every pass into them, and every station's end of run.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/graph_format.h"
#include "station/json_record.h"
#include "station/passes.h"
#include "station/station.h"

namespace station {

// One of the coordinator's result files: its name, its handle from its creation to the end of
// the run (kNoFile for a file that could not be created), the message that a failed write of it
// prints, and whether every write, sync and close of it so far went through.
struct ResultFile {
  std::string name;
  platform::FileHandle handle = platform::kNoFile;
  const char* failure_format = "";  // printf format with the call's code
  bool complete = true;
};

// The record's passes file: open from its first write to the record's last, and how much of it
// the passes written in full make.
struct RecordPasses {
  platform::FileHandle handle = platform::kNoFile;
  uint64_t count = 0;  // passes written and flushed: what the next head counts
  uint64_t bytes = 0;
  bool tail_dirty = false;  // a write that failed may have left bytes past `bytes`
  // A head of this run stands as the record, so the passes file is this run's to write.
  bool head_ours = false;
};

struct ResultFiles {
  ResultFile report;
  ResultFile graph;
  ResultFile csv;
  // The run's record: no handle, since each write replaces its head whole (a temporary renamed
  // over it); its passes go to the passes file.
  ResultFile json;
  RecordPasses record_passes;
  graph::GraphHeader graph_header;  // the provisional header, completed at the end of the run
  RunRecord record;                 // the record's content so far
  // The record stood write-protected at the start: it is kept, and no write replaces it.
  bool record_read_only = false;

  // Every result file, in the order they are created. The end of the run names those not
  // complete and ends with kExitIncomplete; a new result file joins that rule by standing here.
  std::array<const ResultFile*, 4> all() const { return {&report, &graph, &csv, &json}; }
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
  // The pass under way (its number from 1), set by the passes while they run it: a station that
  // leaves after the coordinator's own slot is written cuts it short, and the record and the CSV
  // keep what the others measured.
  const PassResult* pass_in_hand = nullptr;
  uint32_t pass_in_hand_number = 0;
};

// The line that says which pass a departure cut short (number, size) (docs/messages.md).
inline constexpr char kCutPass[] =
    "\nPass %u (%d bytes) was cut short: the record and the CSV keep what the other stations "
    "measured.";

// The summary line of a run whose result files were not all written in full, with their names
// (docs/messages.md).
inline constexpr char kNotWrittenInFull[] = "Results not written in full: %s.";
// The note of a pass whose common window is below 100 %: its size, the figure and the stations
// whose windows stick out ("station 2", "stations 2, 5") (docs/messages.md).
inline constexpr char kCommonWindowNote[] = "Common window at %d bytes: %s%%; outside it: %s.";

// Coordinator, after start-up: creates the report, graph and CSV files (replacing old ones),
// fixes the stations in test from the image, sizes the sync file for their slots, writes the
// provisional graph header and the CSV header row, writes the run's record with its start and
// parameters, and shows the third column heading. A report
// or graph file that cannot be opened prints its message, waits for a key and ends the station;
// the files opened before it stay in *files. A CSV that cannot be created is reported, marked
// incomplete, and the run goes on without it: the report and the graph file hold the results.
Outcome create_result_files(Station& station, ResultFiles* files);

// Coordinator, after each pass's finish wait: reads every station's slot and spare bytes in one
// read, or slot by slot where that read fails or falls short (a slot that cannot be read counts
// as 0, with a note; docs/protocol.md, "The collection reads"), shows the aggregate, writes the
// report line, the CSV row and the graph point, and adds the pass to results->totals. Then it reads
// every station's file (one of another run or pass is no data), adds the pass to the run's record
// and writes the record again; a common window below 100 % is said on the note row. Write failures
// are shown and the run goes on; the file is marked incomplete. Returns the pass's aggregate KBps.
float collect_pass(Station& station, Results* results, const PassResult& pass);

// Every station: closes the shared handles and plays the closing tones. The coordinator
// (`results` not null) then writes the closing line, completes and closes the result files,
// removes the shared objects and shows the summary until a key, with a line that names the
// result files not written in full. Returns kExitComplete, or on a coordinator with a result
// file not written in full kExitIncomplete.
Ending end_run(Station& station, Results* results);

// Coordinator, at a stop before the end of the run (`end` as the stage returns it, its message
// shown, before its key wait, through Station::at_stop): writes the run's record once more with
// its end, how it ended and the message, so that the record holds the finished passes and says
// why there are no more. A station's departure after the coordinator's own slot of the pass in
// hand was written cuts that pass short: the record keeps it (not complete, the stations that did
// not finish it null) and so does the CSV (their fields and the aggregate empty); the report and
// the graph file do not. A write that fails leaves the record before it, without a further
// message: the station is ending. Only the first call writes.
void record_early_stop(Station& station, Results* results, const Ending& end);

}  // namespace station
