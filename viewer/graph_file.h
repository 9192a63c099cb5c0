// Graph file loading for the viewer: the file name rule, the open, the header with its version
// and value checks, and the points read one by one while the chart is drawn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/graph_format.h"
#include "common/version.h"
#include "platform/os/env.h"
#include "platform/os/paths.h"

namespace viewer {

inline constexpr int kVersionMajor = version::kMajor;
inline constexpr int kVersionMinor = version::kMinor;
inline constexpr int kMaxPoints = 1023;  // the most passes a station run can write
// Above this the scale spacing, 2405 / y_divisions tenths of a pixel, is 0: every scale line and
// label would fall on one row.
inline constexpr int kMaxDivisions = 2405;

// The name that messages use: the argument with ".OUT" appended, letters a to z upper-cased.
std::string graph_file_name(std::string_view argument);

// The paths to try, in order: the argument's directory part unchanged and its last component
// upper-cased with ".OUT"; then, when that component is longer than 8 characters, the same cut
// to its first 8 (the name a station gives its files).
std::vector<std::string> candidate_paths(std::string_view argument);

// The path of a file that the station writes beside the graph file at graph_path: the same
// stem, `extension` (".TXT") in place of ".OUT".
std::string sibling_path(std::string_view graph_path, std::string_view extension);

// Bytes of a graph file, read in order.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to n bytes into out; returns how many came. Fewer than n means the end of the
  // file or a read error.
  virtual size_t read(uint8_t* out, size_t n) = 0;
};

// A graph file read through the Env, which must outlive it. Closes the file when destroyed.
class FileSource : public ByteSource {
 public:
  explicit FileSource(platform::Env& env) : env_(env) {}
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  ~FileSource() override { close(); }

  // Opens the first candidate that exists, read-only (Env's read-only open: a regular file
  // only, never blocking on a FIFO). Returns 0 or the code of the last open; a candidate that is
  // no regular file (a directory, a FIFO, a device) is refused with EISDIR or EINVAL and leaves
  // the source closed. Only an absent candidate lets the next one be tried.
  int open(std::string_view argument);
  // Opens the file at `path` as it is given, the same way; 0 or the open's code.
  int open_path(const std::string& path);
  // Reads until n bytes came, the file ended or a read failed.
  size_t read(uint8_t* out, size_t n) override;
  // Moves the read position to `offset` from the start; 0 or the seek's code.
  platform::Rc seek(uint64_t offset);
  void close();
  // The path of the open file (the candidate that open took).
  const std::string& path() const { return path_; }
  // The identity of the open file, in *id, as `paths` (on the Env's handles) tells it; EBADF
  // when it is not open.
  platform::Rc file_id(platform::Paths& paths, platform::FileId* id);

 private:
  platform::Env& env_;
  platform::FileHandle file_ = platform::kNoFile;
  std::string path_;
};

enum class HeaderStatus {
  kOk,
  kShort,          // fewer bytes than the header of its layout
  kUnfinished,     // the provisional header's 0.0: the run stopped before its final header
  kWrongVersion,   // neither 1.61 nor 2.0, nor 0.0
  kNoPoints,       // point_count 0 or below
  kTooManyPoints,  // point_count above kMaxPoints
  kBadDivisions,   // y_divisions below 1, or above kMaxDivisions
  kEmptyRange,     // y_max not above y_min
  kNoStep,         // y_step below 1
};

struct LoadedHeader {
  graph::GraphHeader header;
  graph::Layout layout = graph::Layout::kV161;
};

// Reads the header: the 146 bytes of the 1.61 layout, then the rest of the wide layout when
// the version pair says 2.0. On kUnfinished and kWrongVersion out->header holds the version
// pair read; on the value refusals the whole header. The source is left just behind the header.
HeaderStatus read_header(ByteSource& source, LoadedHeader* out);

// Reads the next point of the layout; false when fewer bytes than a point came.
bool read_point(ByteSource& source, graph::Layout layout, graph::GraphPoint* out);

}  // namespace viewer
