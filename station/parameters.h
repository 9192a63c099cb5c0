// The test's parameters: the command line's numbers, their checks with the correction
// messages, the transfer sizes of the passes they give, and the fill pattern of the test file
// that every pass reads. Pure functions, so that tests drive them without a directory.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "station/station.h"

namespace station {

// Decimal text to a number, never failing, so that any argument gives a value the checks can
// correct: leading blanks and tabs skipped,
// one optional '-' or '+', digits up to the first non-digit, accumulated modulo 2^32 and
// negated for '-'. No digits give 0. The test time takes the low 16 bits; sizes the whole
// value as signed 32 bits.
uint32_t convert_number(std::string_view text);

// One correction: the message with the fault, then the one with the value now used. The
// station waits for a key after each pair.
struct Correction {
  std::string fault;
  std::string used;
};

// Sets *params from the positional arguments (arguments[0] is the graph name; the test time
// and the three sizes follow) through the defaults and the checks of the test time, the start
// size, the stop size and the step, in that order. Returns the corrections made, in order.
std::vector<Correction> check_parameters(std::span<const std::string> arguments,
                                         TestParameters* params);

// Fills `bytes` with the fixed pseudo-random pattern of the test file. Zeros would do for the
// measurement, but a server may store and send runs of zeros as holes, which is not a read.
void fill_test_pattern(std::span<uint8_t> bytes);

// The values a station adopts from the sync file or the run file, which any machine can write.
// True when the sizes and the count are ones a coordinator can publish:
// 1 <= start <= stop <= 65535, 1 <= step <= stop - start + 1 and 1 <= station_count < 65535.
bool valid_parameters(int32_t start_size, int32_t stop_size, int32_t step_size,
                      uint16_t station_count);
// True for a test time a coordinator can publish (12 or more).
bool valid_test_seconds(uint16_t test_seconds);

// The message for a header whose sizes or count no coordinator writes: a joining station
// that reads it does not join.
std::string bad_header_message(const SyncHeader& header);

// The transfer sizes of the passes, in the order they run: from the stop size down by the step
// while at least the start size (and at most 65535, the largest transfer).
std::vector<uint16_t> pass_sizes(const TestParameters& params);

}  // namespace station
