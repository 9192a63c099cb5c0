// The chart's output file: target checks and the replacement through a temporary.
#include "viewer/output_file.h"

#include <algorithm>
#include <limits>

namespace viewer {
namespace {

// A temporary's name keeps the target's name recognisable, within the 255 bytes that file
// systems allow for a name (the Env adds a suffix of six).
constexpr size_t kMaxTempBase = 200;

struct SplitPath {
  std::string dir;   // "." when the path has no slash
  std::string base;  // empty when the path ends with a slash
};

SplitPath split(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

platform::Rc write_all(platform::Env& env, platform::FileHandle file,
                       std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const uint32_t count =
        static_cast<uint32_t>(std::min<size_t>(bytes.size(), std::numeric_limits<uint32_t>::max()));
    uint32_t written = 0;
    if (platform::Rc rc = env.write(file, bytes.data(), count, &written)) return rc;
    // A write that moves nothing and names no error would repeat for ever.
    if (written == 0) return EIO;
    bytes = bytes.subspan(written);
  }
  return 0;
}

// Fills the new temporary and makes it durable; closes it in any case.
platform::Rc fill(platform::Env& env, platform::Paths& paths, platform::FileHandle file,
                  std::span<const uint8_t> bytes, const platform::PathInfo& old) {
  platform::Rc rc = write_all(env, file, bytes);
  if (rc == 0 && old.kind == platform::PathKind::kRegular) {
    rc = paths.set_permissions(file, old.permissions);
  }
  if (rc == 0) rc = env.flush(file);
  // Some network file systems report a failed write only at the close.
  const platform::Rc closed = env.close(file);
  return rc != 0 ? rc : closed;
}

}  // namespace

TargetCheck check_target(platform::Paths& paths, const std::string& path,
                         const platform::FileId& graph) {
  TargetCheck check;
  platform::PathInfo info;
  check.rc = paths.inspect_path(path, &info);
  check.kind = info.kind;
  if (check.rc != 0) {
    check.problem = TargetProblem::kLookFailed;
    return check;
  }
  switch (info.kind) {
    case platform::PathKind::kAbsent: {
      const std::string base = split(path).base;
      // "dir/", "dir/." and "dir/.." name a directory, even one that is not there.
      if (base.empty() || base == "." || base == "..") {
        check.problem = TargetProblem::kLookFailed;
        check.rc = platform::kRcNotFound;
      }
      break;
    }
    case platform::PathKind::kRegular:
      if (info.id == graph) check.problem = TargetProblem::kGraphFile;
      break;
    case platform::PathKind::kSymlink:
      break;
    case platform::PathKind::kDirectory:
      check.problem = TargetProblem::kDirectory;
      break;
    case platform::PathKind::kFifo:
    case platform::PathKind::kDevice:
    case platform::PathKind::kSocket:
      check.problem = TargetProblem::kSpecial;
      break;
  }
  return check;
}

platform::Rc replace_file(platform::Env& env, platform::Paths& paths, const std::string& path,
                          std::span<const uint8_t> bytes) {
  const SplitPath where = split(path);
  platform::PathInfo old;
  if (platform::Rc rc = paths.inspect_path(path, &old)) return rc;
  platform::FileHandle file = platform::kNoFile;
  std::string temp;
  // Appended in place: GCC 12 at -O3 takes `"." + std::string + "."` for an overlapping copy
  // (a false -Wrestrict, an error under -Werror in Release builds).
  std::string prefix(1, '.');
  prefix.append(where.base, 0, kMaxTempBase);
  prefix += '.';
  if (platform::Rc rc = paths.create_temp(where.dir, prefix, &file, &temp)) return rc;
  platform::Rc rc = fill(env, paths, file, bytes, old);
  if (rc == 0) rc = paths.rename_path(temp, path);
  if (rc != 0) {
    paths.remove_path(temp);
    return rc;
  }
  // The new file is in place and whole; the directory's sync only makes the rename durable
  // sooner. Without it a crash leaves the old file or the new one, each whole, so its failure
  // is no failure of the chart.
  paths.flush_dir(where.dir);
  return 0;
}

}  // namespace viewer
