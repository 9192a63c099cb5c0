// Start-up of a station, and its pure pieces, apart so that tests can drive them without a
// directory: the command-line number conversion, the parameter checks with their correction
// messages, the test file's fill pattern, and the texts that start-up adds to the messages.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "station/station.h"

namespace station {

// Start-up: the sync file, the presence probe and the role; the coordinator's parameters or a
// joining station's registration; the title and the transfer buffer; on the coordinator the
// test file, the waiting screen, and fixing the stations in test after the start key (the
// directory lock stays held for the first go signal). A failure prints its message, waits for
// a key and ends the station; the usage text ends it with exit 99.
Outcome start_up(Station& station);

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

// Texts that start-up adds to the station's messages (docs/messages.md lists them).
// A station that finds a run it may not join: the coordinator guard is held and registration
// is closed, the run file shows a live run past its registration, or another station took the
// coordinator role during its probe.
inline constexpr std::string_view kRunNotJoinable =
    "\nA test is running in this directory and takes no stations now.";
// A newcomer whose file system has no byte-range locks (the lock call itself fails).
inline constexpr std::string_view kRunFileGuardsAlone =
    "\nThis drive has no byte-range locks: only TALVORIX.RUN keeps stations started during a "
    "test out of it.";
// A newcomer whose probes read 0 while the run file shows a coordinator in registration that has
// not written it again since the station looked: it probes on until the file moves or is stale.
inline constexpr std::string_view kProbingAgain =
    "\nTALVORIX.RUN shows a coordinator waiting for stations, but its heartbeat is not seen; "
    "probing again until TALVORIX.RUN moves or has stood still too long...";
// A --join station that found no coordinator taking stations (the current directory follows).
inline constexpr char kNoCoordinatorWaiting[] = "\nNo coordinator is waiting in %s.";
// A new station that found a run file past its registration whose coordinator says in its own
// file that it has left (a signal ended it): the file is stale at once.
inline constexpr std::string_view kLeftRunFile =
    "\nTALVORIX.RUN names a test whose coordinator has left it; this station goes on.";
// A coordinator whose run file cannot be written (the code follows).
inline constexpr char kRunFileUnwritable[] =
    "\nTALVORIX.RUN could not be written, %d: this test runs without it, and stations started "
    "during the test are kept out only where byte-range locks reach.";
// A joining station whose header sizes differ from the run file's (header first).
inline constexpr char kRunSizesDiffer[] =
    "\nTALVORIX.SYN holds sizes %d to %d by %d, but TALVORIX.RUN %d to %d by %d: another "
    "machine has written the sync file, and this station does not join.";
// A joining station that read sizes or a count no coordinator publishes.
std::string bad_header_message(const SyncHeader& header);

}  // namespace station
