// The throughput measurement: the handles on the test file, one timed measurement of repeated
// reads at offset 0 with its warm-up, window and tail, the KBps formula, and the notes on the
// note row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "station/latency_histogram.h"
#include "station/station.h"

namespace station {

// The note row's text when the file system refuses the cache bypass for the whole run, and the
// closing line of a plain log when it refused it for some of the run's sizes (their count).
inline constexpr std::string_view kCacheNote =
    "Cache bypass refused: the mount decides about caching; figures may be cached.";
inline constexpr char kSizesCacheNote[] =
    "Cache bypass refused for %u of the run's sizes: the mount decides about caching.";

// The note row's text, once before the first pass, where the shared directory is this PC's own
// (%s: its file system type), and the closing line of a plain log.
inline constexpr char kMemoryNote[] =
    "TALVORIX.SYN is on %s, this PC's memory: figures are not a network drive's";
inline constexpr char kDiskNote[] =
    "TALVORIX.SYN is on %s, a disk of this PC: figures are not a network drive's";
// The closing line of a plain log where some of the run's sizes were read in larger requests.
inline constexpr char kSizesRequestNote[] =
    "%u of the run's sizes were read past the cache in requests rounded up to whole sectors.";

// The local-drive note for `fs`, or "" for a drive of another machine.
std::string local_drive_note(const platform::FileSystem& fs);

struct Throughput {
  float window_seconds = 0.0f;
  float kbps = 0.0f;   // the station's KBps
  int64_t result = 0;  // its result slot's value: KBps x 1000 truncated toward zero
};

// KBps of `bytes` read in `elapsed_hundredths`: bytes x (1/1024) / window seconds, in double
// precision with the single-precision window seconds as divisor. With bytes = size x count this
// is size x count x (1/1024) / seconds to the last bit (both products are exact below 2^53).
// 0 when the elapsed time is not above 0. The result is taken from the unnarrowed KBps and,
// out of the 64-bit range (never at real speeds), held at its limit instead of overflowing.
Throughput throughput(uint64_t bytes, int64_t elapsed_hundredths);

// What one measurement found: its window's reads and their time, and the throughput of them;
// for the station's own file, the times of its reads and when it read, as the clock reads
// (now_ns(), so scaled by the time scale).
struct Measurement {
  uint64_t reads = 0;              // reads counted in the window
  uint64_t bytes = 0;              // bytes those reads returned
  int64_t elapsed_hundredths = 0;  // the window's timed span
  Throughput throughput;
  bool bypass = false;         // the reads went through the cache bypass
  uint32_t request_bytes = 0;  // the bytes of each read request: the size, or more (see below)
  // How far the window's end (the end of the read that ended it) lay past its nominal end, on
  // the clock: a read's length normally, a stall's where one crossed the end.
  int64_t overrun_ns = 0;
  std::optional<LatencySummary> latency_ns;  // of the window's reads; nothing without one
  // From just before the first warm-up read (the window's first, with no warm-up) to the end
  // of the last read of the tail (of the window's last, with no tail).
  int64_t reading_start_ns = 0;
  int64_t reading_end_ns = 0;
  // From just before the window's first read to the end of its last read, which is counted.
  int64_t window_start_ns = 0;
  int64_t window_end_ns = 0;
};

// Opens station.test_file before the first pass: the read handle, with the cache bypass where
// the file system takes it (the note row says so where it does not), and the second handle.
// Where it takes the bypass in whole sectors only, each transfer size that it refuses is read
// in one request rounded up to the alignment it takes, which covers the size from offset 0;
// only a size that no uncached request serves reads through a handle without the bypass.
// A failed open prints its message, waits for a key and ends the station.
Outcome open_measurement_handles(Station& station);

// One timed measurement of `transfer_size`-byte reads. Several stations in test pause 2 s,
// warm up to 6 s after the entry, time the window and read on for a 4 s tail; one station
// times its window from the entry. The window ends when the read that crosses its end returns,
// and that read counts. Reads that fail or come back short count only their bytes; a larger
// request counts `transfer_size` bytes at most. Each counted read's time goes into the
// histogram behind m.latency_ns.
Measurement measure_throughput(Station& station, uint16_t transfer_size);

// Writes `text` on the note row, padded with blanks to the screen's edge so that it replaces
// whatever note stood there.
void show_note(Station& station, std::string_view text);

// After a measurement: the note for that pass. A window that got fewer bytes than read count x
// size gets the note that some test reads failed or came back short (it stays until a later
// note replaces it). Otherwise a window that ended more than 1 s (real time) past its nominal
// end is named with its overrun; a pass read through the cache where other sizes were not gets
// the note that names its size; a pass sent as larger requests names them; and a pass with
// none of these clears the note.
void show_measurement_note(Station& station, uint16_t transfer_size, const Measurement& m);

}  // namespace station
