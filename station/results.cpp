// Result files and end of run (placeholder until built).
#include "station/stages.h"

namespace station {
Outcome create_result_files(Station&) { return std::nullopt; }
void collect_pass(Station&, int32_t, std::string&) {}
Ending end_run(Station&) { return Ending{kExitComplete}; }
}  // namespace station
