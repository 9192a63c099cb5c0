"""File systems on this PC's own memory and disk, mounted for a test or a benchmark: ext4 on a loop
device (mkfs.ext4 on a file, mount -o loop), tmpfs and ramfs, each in a directory of its own.

    with mounted("ext4", parent) as mnt:
        ...   # mnt is the mount point; the image and the directory go afterwards

Where this machine cannot mount (no root, no loop device, no mkfs.ext4) the context raises
unittest.SkipTest with the reason, which a test reports as skipped and a benchmark prints.
"""

import contextlib
import os
import re
import shutil
import subprocess
import tempfile
import unittest

KINDS = ("ext4", "tmpfs", "ramfs")
# The line a station prints before its first pass, and again among its closing lines, when the
# shared directory is on its own PC's memory or disk; group 1 is the file system's type.
LOCAL_DRIVE = re.compile(r"^TALVORIX\.SYN is on (\S+), (?:this PC's memory|a disk of this PC): "
                         r"figures are not a network drive's$", re.M)


def _run(*cmd):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)


def _refused(what, r):
    return unittest.SkipTest("%s: %s" % (what, r.stdout.decode(errors="replace").strip()))


@contextlib.contextmanager
def mounted(kind, parent=None, megabytes=32):
    """A fresh mount of `kind` under a new directory in `parent` (None: the temporary
    directory); unmounted and removed afterwards. `megabytes` sizes the ext4 image."""
    if kind not in KINDS:
        raise ValueError("kind must be one of %s" % (KINDS,))
    if os.geteuid() != 0:
        raise unittest.SkipTest("mounting %s needs root" % kind)
    top = tempfile.mkdtemp(prefix="drive-%s-" % kind, dir=parent)
    mnt = os.path.join(top, "mnt")
    os.mkdir(mnt)
    try:
        if kind == "ext4":
            image = os.path.join(top, "ext4.img")
            with open(image, "wb") as f:
                f.truncate(megabytes << 20)
            r = _run("mkfs.ext4", "-q", "-F", image)
            if r.returncode != 0:
                raise _refused("mkfs.ext4", r)
            r = _run("mount", "-o", "loop", image, mnt)
        else:
            r = _run("mount", "-t", kind, "-o", "size=64m" if kind == "tmpfs" else "mode=755",
                     kind, mnt)
        if r.returncode != 0:
            raise _refused("cannot mount %s" % kind, r)
        try:
            yield mnt
        finally:
            if _run("umount", mnt).returncode != 0:
                _run("umount", "-l", mnt)
    finally:
        shutil.rmtree(top, ignore_errors=True)


def sector_size(mnt):
    """The logical block size of the block device under `mnt`: the alignment of its uncached
    reads."""
    device = _run("findmnt", "-n", "-o", "SOURCE", "--target", mnt).stdout.decode().split()[-1]
    with open("/sys/class/block/%s/queue/logical_block_size" % os.path.basename(device)) as f:
        return int(f.read())


def rounded_up(size, alignment):
    return -(-size // alignment) * alignment
