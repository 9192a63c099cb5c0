// The mount table: which line holds a directory, on real mountinfo layouts.
#include "platform/os/mount_table.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

const char kTable[] =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "25 22 0:21 / /dev/shm rw,nosuid,nodev shared:3 - tmpfs tmpfs rw\n"
    "40 22 0:35 / /mnt/lan rw,nosuid,nodev,relatime shared:20 - fuse.sshfs pc1:/srv rw,user_id=0\n"
    "41 22 0:36 / /mnt/my\\040drive rw - cifs //pc1/share rw,vers=3.1.1\n"
    "42 22 0:37 /sub /mnt/lan/inner rw - nfs4 pc1:/export rw\n"
    "43 22 0:38 / /mnt/gluster rw master:7 propagate_from:2 - fuse.glusterfs pc1:/vol rw\n"
    "44 25 0:40 / /dev/shm rw - ramfs ramfs rw\n"
    "45 22 0:50 / /srv/btrfs rw - btrfs /dev/sdb rw\n";

TEST(MountTable, TheMountThatHoldsTheDirectoryGivesTypeAndSubtype) {
  struct Case {
    uint32_t major, minor;
    const char* path;
    const char* type;
  };
  const Case cases[] = {
      {0, 35, "/mnt/lan/run1", "fuse.sshfs"},
      {0, 35, "/mnt/lan", "fuse.sshfs"},
      {0, 37, "/mnt/lan/inner/x", "nfs4"},        // the deeper mount
      {0, 36, "/mnt/my drive/t", "cifs"},         // an escaped blank
      {0, 38, "/mnt/gluster", "fuse.glusterfs"},  // optional fields before the dash
      {0, 99, "/dev/shm/a", "ramfs"},             // by path: the later of two at one point
      {0, 21, "/dev/shm/a", "tmpfs"},             // by device: the one this directory is on
      {8, 1, "/home/me", "ext4"},
      {8, 1, "/mnt/lanx", "ext4"},             // a name that only starts like a mount
      {0, 51, "/srv/btrfs/vol/dir", "btrfs"},  // a subvolume's own device: by path
  };
  for (const Case& c : cases)
    EXPECT_EQ(mount_of(kTable, c.major, c.minor, c.path).type, c.type) << c.path;
}

TEST(MountTable, WhatIsNoMountinfoGivesNothing) {
  EXPECT_EQ(mount_of("", 8, 1, "/home").type, "");
  EXPECT_EQ(mount_of("22 1 8:1 / / rw ext4 /dev/sda1 rw\n", 8, 1, "/home").type, "") << "no dash";
  EXPECT_EQ(mount_of("22 1 8:1 / / rw -\n", 8, 1, "/home").type, "") << "no type";
  EXPECT_EQ(mount_of(kTable, 8, 1, "relative/dir").type, "") << "a path not absolute";
}

// The mount's source comes with its type, and tells a disk of this machine from a drive of
// another one.
TEST(MountTable, LocalityFromTypeAndSource) {
  struct Case {
    uint32_t major, minor;
    const char* path;
    const char* source;
    Locality locality;
  };
  const Case cases[] = {
      {8, 1, "/home/me", "/dev/sda1", Locality::kDisk},
      {0, 51, "/srv/btrfs/vol", "/dev/sdb", Locality::kDisk},
      {0, 21, "/dev/shm/a", "tmpfs", Locality::kMemory},
      {0, 99, "/dev/shm/a", "ramfs", Locality::kMemory},
      {0, 35, "/mnt/lan/run1", "pc1:/srv", Locality::kElsewhere},
      {0, 36, "/mnt/my drive/t", "//pc1/share", Locality::kElsewhere},
      {0, 37, "/mnt/lan/inner/x", "pc1:/export", Locality::kElsewhere},
      {0, 38, "/mnt/gluster", "pc1:/vol", Locality::kElsewhere},
  };
  for (const Case& c : cases) {
    const MountEntry m = mount_of(kTable, c.major, c.minor, c.path);
    EXPECT_EQ(m.source, c.source) << c.path;
    EXPECT_EQ(mount_locality(m), c.locality) << c.path;
  }
  EXPECT_EQ(mount_locality({"overlay", "overlay"}), Locality::kDisk);
  EXPECT_EQ(mount_locality({"fuseblk", "/dev/sdc1"}), Locality::kDisk) << "a local NTFS";
  EXPECT_EQ(mount_locality({"9p", "root"}), Locality::kElsewhere);
  EXPECT_EQ(mount_locality({"", ""}), Locality::kElsewhere) << "nothing known";
}

}  // namespace
}  // namespace platform
