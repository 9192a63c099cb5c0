// The graph file name rule, the file source, and the header checks.
#include "viewer/graph_file.h"

#include <algorithm>
#include <cerrno>
#include <limits>

#include "common/ascii.h"

namespace viewer {
namespace {

// Turns a name argument into candidate paths, opens the first that exists, and decodes the header
// and then the points from its bytes. The handle in FileSource is the shared state: kNoFile marks
// it closed, and seeking, reading and identifying test for that first. read_header has to run
// before read_point, because it finds the layout that fixes the point size and leaves the source
// at the first point.
constexpr size_t kStationNameLength = 8;

// The first failed test decides the status, so a header with no points and an empty range gives
// kNoPoints.
HeaderStatus check_values(const graph::GraphHeader& h) {
  if (h.point_count <= 0) return HeaderStatus::kNoPoints;
  if (h.point_count > kMaxPoints) return HeaderStatus::kTooManyPoints;
  if (h.y_divisions < 1 || h.y_divisions > kMaxDivisions) return HeaderStatus::kBadDivisions;
  if (h.y_max <= h.y_min) return HeaderStatus::kEmptyRange;
  if (h.y_step < 1) return HeaderStatus::kNoStep;
  return HeaderStatus::kOk;
}

}  // namespace

std::string graph_file_name(std::string_view argument) {
  return ascii::upper(std::string(argument) + ".OUT");
}

std::vector<std::string> candidate_paths(std::string_view argument) {
  size_t slash = argument.rfind('/');
  // For "runs/ab" the slash is at 4 and start is 5, so dir keeps "runs/"; without a slash dir is
  // empty.
  size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  std::string dir(argument.substr(0, start));
  std::string_view last = argument.substr(start);
  std::vector<std::string> paths{dir + ascii::upper(last) + ".OUT"};
  // "longstation" gives LONGSTATION.OUT, then LONGSTAT.OUT. At exactly 8 characters the cut name
  // would only repeat the first path.
  if (last.size() > kStationNameLength) {
    paths.push_back(dir + ascii::upper(last.substr(0, kStationNameLength)) + ".OUT");
  }
  return paths;
}

std::string sibling_path(std::string_view graph_path, std::string_view extension) {
  constexpr std::string_view kGraph = ".OUT";
  if (graph_path.ends_with(kGraph)) graph_path.remove_suffix(kGraph.size());
  return std::string(graph_path) + std::string(extension);
}

int FileSource::open(std::string_view argument) {
  int error = platform::kRcNotFound;
  for (const std::string& path : candidate_paths(argument)) {
    error = open_path(path);
    // Only an absent file makes the shorter name worth a try.
    if (error != platform::kRcNotFound) break;
  }
  return error;
}

int FileSource::open_path(const std::string& path) {
  // Reopening would otherwise overwrite a live handle and leak it.
  close();
  platform::OpenOptions options;
  options.read_only = true;
  const int error = env_.open(path, platform::OpenFlags::kOpenExisting, 0, options, &file_);
  if (error == 0) path_ = path;
  return error;
}

platform::Rc FileSource::file_id(platform::Paths& paths, platform::FileId* id) {
  *id = platform::FileId{};
  return file_ == platform::kNoFile ? EBADF : paths.file_id(file_, id);
}

platform::Rc FileSource::seek(uint64_t offset) {
  return file_ == platform::kNoFile ? EBADF : env_.seek(file_, static_cast<int64_t>(offset));
}

size_t FileSource::read(uint8_t* out, size_t n) {
  size_t done = 0;
  while (file_ != platform::kNoFile && done < n) {
    // Env counts in 32 bits, so a larger n takes several rounds.
    uint32_t count =
        static_cast<uint32_t>(std::min<size_t>(n - done, std::numeric_limits<uint32_t>::max()));
    uint32_t got = 0;
    platform::Rc rc = env_.read(file_, out + done, count, &got);
    // Added before rc is tested, so bytes that came ahead of an error still count.
    done += got;
    if (rc != 0 || got < count) break;
  }
  return done;
}

void FileSource::close() {
  if (file_ != platform::kNoFile) env_.close(file_);
  // Makes a second close, such as the destructor's, do nothing.
  file_ = platform::kNoFile;
}

HeaderStatus read_header(ByteSource& source, LoadedHeader* out) {
  uint8_t bytes[graph::kWideHeaderSize] = {};
  if (source.read(bytes, graph::kV161HeaderSize) != graph::kV161HeaderSize) {
    return HeaderStatus::kShort;
  }
  out->header.version_major = graph::decode_version_major(bytes);
  out->header.version_minor = graph::decode_version_minor(bytes);
  // Tested before the layout lookup, which would report this pair as kWrongVersion.
  if (out->header.version_major == graph::kProvisionalMajor &&
      out->header.version_minor == graph::kProvisionalMinor) {
    return HeaderStatus::kUnfinished;
  }
  if (!graph::layout_for_version(out->header.version_major, out->header.version_minor,
                                 &out->layout)) {
    return HeaderStatus::kWrongVersion;
  }
  size_t size = graph::header_size(out->layout);
  // Zero for the 1.61 layout, where the second read asks for nothing and passes.
  size_t rest = size - graph::kV161HeaderSize;
  if (source.read(bytes + graph::kV161HeaderSize, rest) != rest) return HeaderStatus::kShort;
  out->header = graph::decode_header(std::span<const uint8_t>(bytes, size), out->layout);
  return check_values(out->header);
}

bool read_point(ByteSource& source, graph::Layout layout, graph::GraphPoint* out) {
  uint8_t bytes[graph::kWidePointSize];
  size_t size = graph::point_size(layout);
  // A short read leaves *out untouched.
  if (source.read(bytes, size) != size) return false;
  *out = graph::decode_point(std::span<const uint8_t>(bytes, size), layout);
  return true;
}

}  // namespace viewer
