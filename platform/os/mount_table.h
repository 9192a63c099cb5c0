// The Linux mount table (/proc/self/mountinfo) as text: which mount holds a directory, and its
// file system type with the subtype, e.g. "fuse.sshfs" where statfs would give every FUSE mount
// the same magic number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/os/env.h"

namespace platform {

// The type and source of the mount that holds `path` (absolute, links resolved) on device
// major:minor, in the text of a mountinfo file: among the lines of that device, the one whose mount
// point is the longest prefix of `path`; where no line names the device (btrfs subvolumes show
// another one), the longest mount point prefix alone. Later lines win a tie, as a later mount
// covers an earlier one at the same point. Empty fields when no line fits or the text is not
// mountinfo.
struct MountEntry {
  std::string type;    // with the subtype: "fuse.sshfs"
  std::string source;  // what is mounted: "/dev/sda1", "pc1:/srv", "tmpfs"
};
MountEntry mount_of(std::string_view mountinfo, uint32_t major, uint32_t minor,
                    std::string_view path);

// Whether a mount keeps its files on this machine: tmpfs and ramfs in its memory; a block
// device's file system ("/dev/..." as its source), an overlay or a ZFS dataset on its disks.
// Everything else (NFS, CIFS, FUSE clients, 9p) is taken as another machine's.
Locality mount_locality(const MountEntry& mount);

}  // namespace platform
