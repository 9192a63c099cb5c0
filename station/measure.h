// The pieces of the throughput measurement that tests and the pass loop use beside the two
// stage functions in stages.h: the KBps formula and the notes on screen row 4.
#pragma once

#include <cstdint>

#include "station/station.h"

namespace station {

struct Throughput {
  float window_seconds = 0.0f;
  float kbps = 0.0f;   // station_kbps
  int64_t result = 0;  // station_result: KBps x 1000 truncated toward zero
};

// KBps of `bytes` read in `elapsed_hundredths`: bytes x (1/1024) / window seconds, in double
// precision with the single-precision window seconds as divisor. With bytes = size x count this
// is the classic formula to the last bit (both products are exact below 2^53). 0 when the
// elapsed time is not above 0. The result is taken from the unnarrowed KBps and, out of the
// 64-bit range (never at real speeds), held at its limit instead of overflowing.
Throughput throughput(uint64_t bytes, int64_t elapsed_hundredths);

// Row 4, column 2: the one line of notes the screen layout leaves free.
inline constexpr int kNoteRow = 4;
inline constexpr int kNoteCol = 2;

// Writes `text` on the note row, padded with blanks to the screen's edge so that it replaces
// whatever note stood there.
void show_note(Station& station, std::string_view text);

// After a measurement: the note for that pass. A window that got fewer bytes than read count x
// size gets the note that some test reads failed or came back short (it stays until a later
// note replaces it). Otherwise, where the bypass is refused for some sizes only, a pass of such
// a size gets the note that names its size, and a pass with the bypass clears it.
void show_measurement_note(Station& station, uint16_t transfer_size);

}  // namespace station
