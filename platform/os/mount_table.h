// The Linux mount table (/proc/self/mountinfo) as text: which mount holds a directory, and its
// file system type with the subtype, e.g. "fuse.sshfs" where statfs would give every FUSE mount
// the same magic number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The type of the mount that holds `path` (absolute, links resolved) on device major:minor, in
// the text of a mountinfo file: among the lines of that device, the one whose mount point is
// the longest prefix of `path`; where no line names the device (btrfs subvolumes show another
// one), the longest mount point prefix alone. Later lines win a tie, as a later mount covers an
// earlier one at the same point. "" when no line fits or the text is not mountinfo.
std::string mount_type(std::string_view mountinfo, uint32_t major, uint32_t minor,
                       std::string_view path);

}  // namespace platform
