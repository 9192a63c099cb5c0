// Start-up of a station, and the texts that start-up adds to the messages. The parameters
// that start-up checks, and the header values it refuses, are in parameters.h.
#pragma once

#include <string_view>

#include "station/station.h"

namespace station {

// Start-up: the sync file, the presence probe and the role; the coordinator's parameters or a
// joining station's registration; the title and the transfer buffer; on the coordinator the
// test file, the waiting screen, and fixing the stations in test after the start key (the
// directory lock stays held for the first go signal). A failure prints its message, waits for
// a key and ends the station; the usage text ends it with exit 99.
Outcome start_up(Station& station);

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

}  // namespace station
