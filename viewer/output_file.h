// The chart's output file: what may stand at the target, checked before anything is drawn, and
// its replacement by a whole new file (a temporary beside it, synced, renamed into place), so
// that no failure or crash can leave a half-written chart or spoil what stood there.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/os/env.h"
#include "platform/os/paths.h"

namespace viewer {

// Why the chart may not go to a target.
enum class TargetProblem {
  kNone,
  kDirectory,   // a directory stands there
  kSpecial,     // a FIFO, a device or a socket: writing there would feed or block on something
  kGraphFile,   // the graph file being drawn, under this name or a second hard link
  kLookFailed,  // what stands there cannot be told; `rc` says why
};

struct TargetCheck {
  TargetProblem problem = TargetProblem::kNone;
  platform::PathKind kind = platform::PathKind::kAbsent;
  platform::Rc rc = 0;
};

// What keeps the chart from replacing `path`, looked at without opening anything there. Nothing,
// a regular file and a symbolic link may be replaced; a link is replaced itself, so a link to
// the graph file is no problem: the graph file stays as it is. `graph` identifies the graph
// file.
TargetCheck check_target(platform::Paths& paths, const std::string& path,
                         const platform::FileId& graph);

// Replaces what `path` names by a file of `bytes`: they go to a new temporary in the same
// directory, which is synced and then renamed over `path`. A regular file replaced keeps its
// permission bits; a hard link to it keeps the old content; a symbolic link at `path` is
// replaced itself, its target untouched. Returns 0, or the code of the failed step; then the
// old file is as it was and the temporary is gone. The temporary is written and closed through
// env, on whose handles `paths` works.
platform::Rc replace_file(platform::Env& env, platform::Paths& paths, const std::string& path,
                          std::span<const uint8_t> bytes);

}  // namespace viewer
