// The graph file name rule, the file and memory sources, and the header checks.
#include "viewer/graph_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace viewer {
namespace {

constexpr size_t kStationNameLength = 8;

std::string upper(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

HeaderStatus check_values(const graph::GraphHeader& h) {
  if (h.point_count <= 0) return HeaderStatus::kNoPoints;
  if (h.point_count > kMaxPoints) return HeaderStatus::kTooManyPoints;
  if (h.y_divisions < 1 || h.y_divisions > kMaxDivisions) return HeaderStatus::kBadDivisions;
  if (h.y_max <= h.y_min) return HeaderStatus::kEmptyRange;
  if (h.y_step < 1) return HeaderStatus::kNoStep;
  return HeaderStatus::kOk;
}

}  // namespace

std::string classic_file_name(std::string_view argument) {
  return upper(std::string(argument) + ".OUT");
}

std::vector<std::string> candidate_paths(std::string_view argument) {
  size_t slash = argument.rfind('/');
  size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  std::string dir(argument.substr(0, start));
  std::string_view last = argument.substr(start);
  std::vector<std::string> paths{dir + upper(last) + ".OUT"};
  if (last.size() > kStationNameLength) {
    paths.push_back(dir + upper(last.substr(0, kStationNameLength)) + ".OUT");
  }
  return paths;
}

FileSource::FileSource(FileSource&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

FileSource& FileSource::operator=(FileSource&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileSource::~FileSource() { close(); }

int FileSource::open(std::string_view argument) {
  close();
  int error = ENOENT;
  for (const std::string& path : candidate_paths(argument)) {
    // Without O_NONBLOCK a FIFO under the graph file's name (other machines write the shared
    // directory) would hold the open until some writer came, and the viewer with it.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd_ >= 0) return keep_if_regular();
    error = errno;
    // Only an absent file makes the shorter name worth a try.
    if (error != ENOENT) break;
  }
  return error;
}

int FileSource::keep_if_regular() {
  struct stat st;
  int error = 0;
  if (fstat(fd_, &st) != 0) {
    error = errno;
  } else if (S_ISDIR(st.st_mode)) {
    error = EISDIR;
  } else if (!S_ISREG(st.st_mode)) {
    error = EINVAL;  // a FIFO, a socket or a device is no graph file
  } else {
    int flags = fcntl(fd_, F_GETFL);
    if (flags != -1) fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
  }
  if (error != 0) close();
  return error;
}

size_t FileSource::read(uint8_t* out, size_t n) {
  size_t done = 0;
  // Network file systems may return short counts; keep reading until the end or an error.
  while (fd_ >= 0 && done < n) {
    ssize_t got = ::read(fd_, out + done, n - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

void FileSource::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

size_t MemorySource::read(uint8_t* out, size_t n) {
  size_t count = std::min(n, size_ - at_);
  if (count > 0) std::memcpy(out, data_ + at_, count);
  at_ += count;
  return count;
}

HeaderStatus read_header(ByteSource& source, LoadedHeader* out) {
  uint8_t bytes[graph::kWideHeaderSize] = {};
  if (source.read(bytes, graph::kV161HeaderSize) != graph::kV161HeaderSize) {
    return HeaderStatus::kShort;
  }
  out->header.version_major = graph::decode_version_major(bytes);
  out->header.version_minor = graph::decode_version_minor(bytes);
  if (!graph::layout_for_version(out->header.version_major, out->header.version_minor,
                                 &out->layout)) {
    return HeaderStatus::kWrongVersion;
  }
  size_t size = graph::header_size(out->layout);
  size_t rest = size - graph::kV161HeaderSize;
  if (source.read(bytes + graph::kV161HeaderSize, rest) != rest) return HeaderStatus::kShort;
  out->header = graph::decode_header(std::span<const uint8_t>(bytes, size), out->layout);
  return check_values(out->header);
}

bool read_point(ByteSource& source, graph::Layout layout, graph::GraphPoint* out) {
  uint8_t bytes[graph::kWidePointSize];
  size_t size = graph::point_size(layout);
  if (source.read(bytes, size) != size) return false;
  *out = graph::decode_point(std::span<const uint8_t>(bytes, size), layout);
  return true;
}

}  // namespace viewer
