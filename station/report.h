// The texts of the report file <NAME>.TXT, of the per-station table <NAME>.CSV, and the
// number conversions behind them. Pure functions: no file, no screen.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace station::report {

// Text 1 of a report line: "  %4lu bytes." with the transfer size.
std::string size_text(int32_t size);
// Text 2: "  %6.2f KBps." with the station's own KBps.
std::string kbps_text(float kbps);
// Text 3: "  %6.2f Aggregate KBps." with the pass's aggregate.
std::string aggregate_text(float aggregate);
// A line of the report: texts 1, 2 and 3 as the pass table shows them, then CR LF.
std::string pass_line(int32_t size, float kbps, float aggregate);
// The closing line of the report, CR LF included.
std::string closing_line(float maximum, float average);
// The summary on the screen: the closing line without CR LF.
std::string summary_text(float maximum, float average);

// The aggregate after adding one slot: the slot's KBps x 1000 divided by 1000 and added in
// double precision, the sum stored back in single precision.
float add_slot(float aggregate, int64_t slot_value);

// Float to whole number, truncated toward zero. NaN gives 0 and values outside the range
// give its nearest end: a plain cast of those is undefined behaviour.
int64_t truncate_to_i64(double value);
// kbps_milli of a point: the aggregate x 1000, truncated toward zero.
int64_t kbps_milli(float aggregate);

// The CSV header row: "size,station 1,...,station N,aggregate" and CR LF.
std::string csv_header(uint16_t stations);
// One CSV row: the size, each station's KBps with 2 decimals (an empty field for a slot that
// could not be read, or of a station that left during the pass), the aggregate with 2 decimals
// (an empty field for a pass cut short), CR LF.
std::string csv_row(int32_t size, const std::vector<std::optional<int64_t>>& slot_values,
                    std::optional<float> aggregate);

}  // namespace station::report
