// The Linux mount table: see mount_table.h.
#include "platform/os/mount_table.h"

#include <optional>
#include <vector>

namespace platform {
namespace {

// One mountinfo line cut down to what mount_of needs: device and point decide whether the line
// fits, type and source become the result.
struct Mount {
  std::string device;  // "major:minor"
  std::string point;   // unescaped
  std::string type;
  std::string source;
};

// A mount point as mountinfo writes it: blank, tab, line end and backslash as octal escapes.
std::string unescape(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // Three digits must follow the backslash, the first at most 3 so that the value fits a byte;
    // otherwise the backslash is copied as it stands. "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a
    // blank.
    const bool octal = field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' &&
                       field[i + 1] <= '3' && field[i + 2] >= '0' && field[i + 2] <= '7' &&
                       field[i + 3] >= '0' && field[i + 3] <= '7';
    if (!octal) {
      out += field[i];
      continue;
    }
    out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                             (field[i + 3] - '0'));
    i += 3;
  }
  return out;
}

// The views point into `line`, so its text must outlive them. Repeated blanks yield no empty
// field.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  while (!line.empty()) {
    const size_t end = line.find(' ');
    if (end != 0) fields.push_back(line.substr(0, end));
    if (end == std::string_view::npos) break;
    line.remove_prefix(end + 1);
  }
  return fields;
}

// "id parent major:minor root point options [optional...] - type source super-options".
std::optional<Mount> parse_line(std::string_view line) {
  const std::vector<std::string_view> f = fields_of(line);
  // Fields 0 to 5 are fixed, so the search for the dash starts where the optional ones may stand.
  size_t dash = 6;
  while (dash < f.size() && f[dash] != "-") ++dash;
  // A type must follow the dash; a missing source is accepted as empty.
  if (f.size() < 6 || dash + 1 >= f.size()) return std::nullopt;
  const std::string source = dash + 2 < f.size() ? unescape(f[dash + 2]) : "";
  return Mount{std::string(f[2]), unescape(f[4]), std::string(f[dash + 1]), source};
}

// True when `point` is `path` or one of its parent directories.
bool holds(std::string_view point, std::string_view path) {
  // The root ends in the slash that the test below expects after the point: for "/home" it would
  // find 'h' there and fail.
  if (point == "/") return !path.empty() && path[0] == '/';
  // The character after the prefix keeps "/mnt/lan" from holding "/mnt/lanx".
  return path.substr(0, point.size()) == point &&
         (path.size() == point.size() || path[point.size()] == '/');
}

}  // namespace

MountEntry mount_of(std::string_view mountinfo, uint32_t major, uint32_t minor,
                    std::string_view path) {
  const std::string device = std::to_string(major) + ":" + std::to_string(minor);
  MountEntry by_device, by_path;
  size_t device_length = 0, path_length = 0;
  while (!mountinfo.empty()) {
    const size_t end = mountinfo.find('\n');
    std::optional<Mount> m = parse_line(mountinfo.substr(0, end));
    mountinfo.remove_prefix(end == std::string_view::npos ? mountinfo.size() : end + 1);
    if (!m || !holds(m->point, path)) continue;
    // With >=, the later of two equally long points wins.
    if (m->point.size() >= path_length) {
      path_length = m->point.size();
      by_path = MountEntry{m->type, m->source};
    }
    if (m->device == device && m->point.size() >= device_length) {
      device_length = m->point.size();
      by_device = MountEntry{m->type, m->source};
    }
  }
  // A parsed type is never empty, so an empty one means that no line matched the device.
  return by_device.type.empty() ? by_path : by_device;
}

Locality mount_locality(const MountEntry& mount) {
  if (mount.type == "tmpfs" || mount.type == "ramfs") return Locality::kMemory;
  // The source alone makes "fuseblk" on "/dev/sdc1" a disk.
  if (mount.source.starts_with("/dev/") || mount.type == "overlay" || mount.type == "zfs") {
    return Locality::kDisk;
  }
  return Locality::kElsewhere;
}

}  // namespace platform
