// The measurement's phases: see phases.h.
#include "station/phases.h"

namespace station {
Phases measurement_phases(int64_t entry, uint16_t test_seconds, bool several) {
  Phases p;
  p.warmup_end = several ? entry + kWarmupSeconds * kHundredthsPerSecond : entry;
  p.window_end = p.warmup_end + test_seconds * kHundredthsPerSecond;
  p.tail_end = p.window_end + kTailSeconds * kHundredthsPerSecond;
  return p;
}

}  // namespace station
