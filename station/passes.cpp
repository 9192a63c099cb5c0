// Test passes (placeholder until built).
#include "station/stages.h"

namespace station {
Outcome run_test_passes(Station&) { return std::nullopt; }
}  // namespace station
