// Throughput measurement: the two handles on the test file, and one timed measurement of
// repeated reads at offset 0 with its warm-up, window and tail.
#include "station/measure.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "station/names.h"
#include "station/parameters.h"
#include "station/phases.h"
#include "station/screen_layout.h"
#include "station/text.h"
#include "station/timed_window.h"

namespace station {
namespace {

constexpr uint32_t kWarmupPauseMs = 2000;
// Odd, so that a file system that accepts the cache bypass only for aligned sizes refuses it.
constexpr uint32_t kProbeSize = 1;

constexpr const char* kSizeCacheNote =
    "Cache bypass refused for %u-byte reads: the mount decides about caching.";
constexpr const char* kRequestNote = "%u-byte reads sent as %u-byte requests past the cache.";
constexpr const char* kOverrunNote =
    "Window at %u bytes ended %.1f s late: a read stalled, and KBps counts it.";
// A window that ends later than this past its nominal end (real time) is named.
constexpr int64_t kOverrunNamedNs = 1'000'000'000;
// The largest alignment looked for: one page, which the transfer buffer has underneath every
// request rounded up to it.
constexpr uint32_t kLargestAlignment = 4096;

platform::Rc open_test_file(Station& st, bool direct, platform::FileHandle* out) {
  platform::OpenOptions options;
  options.direct = direct;
  return st.env.open(kTestFileName, platform::OpenFlags::kOpenExisting,
                     static_cast<uint32_t>(st.params.stop_size), options, out);
}

bool refused(Station& st, uint32_t request) {
  uint32_t got = 0;
  return st.env.read_at(st.test_file.read, st.transfer_buffer.data.get(), request, 0, &got) ==
         platform::kRcRefused;
}

// The smallest power of two up to a page that the bypass takes as a request, or 0.
uint32_t request_alignment(Station& st) {
  for (uint32_t a = 2; a <= kLargestAlignment; a *= 2) {
    if (!refused(st, a)) return a;
  }
  return 0;
}

// What the probe of the pass sizes found: whether any size is served past the cache, and
// whether any is left to a handle without the bypass.
struct SizesServed {
  bool any_taken = false;
  bool any_cached = false;
};

// After the odd-sized probe was refused: the file system takes whole sectors only (GlusterFS,
// local disks). Each pass size gets the request that serves it past the cache: the size itself
// where it is taken, else the size rounded up to the alignment found, which covers it from
// offset 0; one read of each tells. Where some size is served, the sizes are marked, 0 for one
// that no uncached request serves.
SizesServed probe_pass_sizes(Station& st) {
  const uint32_t alignment = request_alignment(st);
  if (alignment == 0) return {};
  std::vector<uint32_t> request_for(65536, 0);
  SizesServed served;
  for (const uint16_t size : pass_sizes(st.params)) {
    const uint32_t exact = size;
    const uint32_t covering = (exact + alignment - 1) / alignment * alignment;
    uint32_t& request = request_for[exact];
    if (!refused(st, exact)) {
      request = exact;
    } else if (covering != exact && !refused(st, covering)) {
      request = covering;
    }
    served.any_taken = served.any_taken || request != 0;
    served.any_cached = served.any_cached || request == 0;
  }
  if (served.any_taken) st.test_file.request_for = std::move(request_for);
  return served;
}

// Opens the read handle with the cache bypass and probes it with one odd-sized read.
// platform::kRcRefused at the open, or at the probe read and for every pass size, is the file
// system refusing the bypass; then the handle is opened again without it. Where some sizes are
// taken only as larger requests, the handle keeps the bypass; where some are not served at all,
// a second handle without it serves those sizes. Other codes are the caller's to report.
platform::Rc open_read_handle(Station& st, bool* direct) {
  TestFileHandles& handles = st.test_file;
  *direct = st.options.cache_bypass;
  platform::Rc rc = open_test_file(st, *direct, &handles.read);
  if (*direct && rc == 0) {
    if (!refused(st, kProbeSize)) return 0;
    const SizesServed served = probe_pass_sizes(st);
    if (served.any_taken)
      return served.any_cached ? open_test_file(st, false, &handles.buffered) : 0;
    st.env.close(handles.read);
    handles.read = platform::kNoFile;
    rc = platform::kRcRefused;
  }
  if (*direct && rc == platform::kRcRefused) {
    *direct = false;
    handles.bypass_refused = true;
    rc = open_test_file(st, false, &handles.read);
  }
  return rc;
}

// The clock readings after the first and the last read of read_until.
struct Readings {
  int64_t first_ns;
  int64_t last_ns;
};

// Reads until a clock reading after a read has reached hundredth `target`; the first read
// comes without a clock test.
Readings read_until(platform::Env& env, platform::FileHandle file, uint8_t* buffer, uint32_t size,
                    int64_t target) {  // size: the request
  const int64_t target_ns = first_ns_of(target);
  int64_t now;
  uint32_t got;
  env.read_at(file, buffer, size, 0, &got);
  const int64_t first = now = env.now_ns();
  while (now < target_ns) {
    env.read_at(file, buffer, size, 0, &got);
    now = env.now_ns();
  }
  return Readings{first, now};
}

}  // namespace

Throughput throughput(uint64_t bytes, int64_t elapsed_hundredths) {
  Throughput t;
  const double seconds = static_cast<double>(elapsed_hundredths) * 0.01;
  t.window_seconds = static_cast<float>(seconds);
  if (!(seconds > 0.0)) return t;
  const double kbps =
      static_cast<double>(bytes) * (1.0 / 1024.0) / static_cast<double>(t.window_seconds);
  t.kbps = static_cast<float>(kbps);
  // A double to integer conversion out of range is undefined; 2^63 is exact in double.
  const double milli = std::trunc(kbps * 1000.0);
  t.result = milli < 9223372036854775808.0 ? static_cast<int64_t>(milli)
                                           : std::numeric_limits<int64_t>::max();
  return t;
}

void show_note(Station& st, std::string_view text) {
  std::string line(text.substr(0, platform::kScreenCols - layout::kNoteCol));
  line.resize(platform::kScreenCols - layout::kNoteCol, ' ');
  st.screen.write_at(layout::kNoteRow, layout::kNoteCol, line, platform::kAttrNormal);
}

// The request sent for `transfer_size`: itself, unless the drive takes only larger ones past
// the cache; 0 where its reads go through the client cache instead.
static uint32_t request_for(const Station& st, uint16_t transfer_size) {
  const std::vector<uint32_t>& r = st.test_file.request_for;
  return r.empty() ? transfer_size : r[transfer_size];
}

void show_measurement_note(Station& st, uint16_t transfer_size, const Measurement& m) {
  bool& size_note_shown = st.test_file.size_note_shown;
  const auto size = static_cast<unsigned>(transfer_size);
  const int64_t overrun_real_ns =
      std::llround(static_cast<double>(m.overrun_ns) / st.options.time_scale);
  if (m.bytes < m.reads * transfer_size) {
    show_note(
        st, cformat("Failed or short test reads at %u bytes; KBps counts only bytes read.", size));
    size_note_shown = false;
  } else if (overrun_real_ns > kOverrunNamedNs) {
    show_note(st, cformat(kOverrunNote, size, static_cast<double>(overrun_real_ns) * 1e-9));
    size_note_shown = true;
  } else if (!m.bypass && !st.test_file.request_for.empty()) {
    show_note(st, cformat(kSizeCacheNote, size));
    size_note_shown = true;
  } else if (m.request_bytes != transfer_size) {
    show_note(st, cformat(kRequestNote, size, static_cast<unsigned>(m.request_bytes)));
    size_note_shown = true;
  } else if (size_note_shown) {
    show_note(st, "");
    size_note_shown = false;
  }
}

std::string local_drive_note(const platform::FileSystem& fs) {
  const std::string type = fs.type.empty() ? "unknown" : fs.type;
  switch (fs.locality) {
    case platform::Locality::kMemory:
      return cformat(kMemoryNote, type.c_str());
    case platform::Locality::kDisk:
      return cformat(kDiskNote, type.c_str());
    case platform::Locality::kElsewhere:
      break;
  }
  return "";
}

Outcome open_measurement_handles(Station& st) {
  bool direct = false;
  platform::Rc rc = open_read_handle(st, &direct);
  if (rc == 0) rc = open_test_file(st, direct, &st.test_file.second);
  if (rc != 0) return fail(st, cformat("TALVORIX.DAT  Fail during open for read, %d\n", rc));
  if (st.test_file.bypass_refused) show_note(st, kCacheNote);
  // Last, so that it is the note that stands: whatever the cache does, this is no network drive.
  const std::string local = local_drive_note(st.env.file_system("."));
  if (!local.empty()) show_note(st, local);
  return std::nullopt;
}

// The times of a measurement's reads, from the readings the loops take anyway (another
// reading would move the window on a clock that advances per reading). Each errs the safe way:
// the reading appears no longer than it was, the window no shorter.
Measurement measure_throughput(Station& st, uint16_t transfer_size) {
  platform::Env& env = st.env;
  uint8_t* buffer = st.transfer_buffer.data.get();
  const uint32_t request = request_for(st, transfer_size);
  const bool cached = request == 0;
  const uint32_t sent = cached ? transfer_size : request;
  const platform::FileHandle file = cached ? st.test_file.buffered : st.test_file.read;
  const bool several = several_stations(st);
  // Zeroed here, outside the window; the loop then touches only the buckets its reads hit.
  auto latencies = std::make_unique<LatencyHistogram>();

  Measurement m;
  m.window_start_ns = env.now_ns();  // the entry
  const Phases phases =
      measurement_phases(hundredths_of(m.window_start_ns), st.params.test_seconds, several);
  int64_t start = phases.warmup_end;
  m.reading_start_ns = m.window_start_ns;
  if (several) {
    env.sleep_ms(kWarmupPauseMs);
    const Readings warmup = read_until(env, file, buffer, sent, phases.warmup_end);
    start = hundredths_of(warmup.last_ns);
    m.reading_start_ns = warmup.first_ns;
    m.window_start_ns = warmup.last_ns;
  }
  const TimedWindow w =
      timed_window(env, file, buffer, transfer_size, sent, phases.window_end, *latencies);
  m.reading_end_ns = w.last_after_ns;
  if (several) m.reading_end_ns = read_until(env, file, buffer, sent, phases.tail_end).last_ns;

  m.reads = w.reads;
  m.bytes = w.bytes;
  m.elapsed_hundredths = hundredths_of(w.last_after_ns) - start;
  m.throughput = throughput(w.bytes, m.elapsed_hundredths);
  m.bypass = st.options.cache_bypass && !st.test_file.bypass_refused && !cached;
  m.request_bytes = sent;
  m.latency_ns = latencies->summary();
  m.window_end_ns = w.last_after_ns;
  m.overrun_ns = std::max<int64_t>(0, w.last_after_ns - first_ns_of(phases.window_end));
  return m;
}

}  // namespace station
