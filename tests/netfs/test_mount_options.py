"""Why the sshfs mounts need the coherent options: each case shows one failure of a weaker mount
next to the coherent mount that does not have it, and where byte-range locks reach per drive.

  stale header  Without direct_io a file that another PC holds open keeps serving its old bytes
                after a rewrite: the client's page cache is checked against the mtime, which SFTP
                carries in whole seconds.
  stale lock    With the default caches a removed lock directory stays visible to the other PC
                for about 20 s (sshfs's directory cache), so its mkdir keeps failing.
  error streak  smbnetfs's negative cache: a stat that meets another PC's removal of the same
                name fails, and with the default neg_cache_timeout (3 s) every request of that PC
                to the server then fails with EIO for seconds, reads of unrelated files included;
                the harness's SMB mount cuts that to 1 ms.
  local locks   Where byte-range locks (OFD locks) reach: on sshfs and smbnetfs each client's
                kernel keeps them, so a lock held through pc1's mount conflicts with another open
                on pc1 but pc2 neither sees it nor is kept from taking the same range (a guard
                built on them works per PC); GlusterFS keeps them on the server, for every PC.
"""

import fcntl
import os
import struct
import threading
import time
import unittest

import lan as harness
from lan import expect, log


def stale_reads(lan, mode, rounds=40):
    """Rounds in which pc2's held-open handle returned the previous record after pc1's rewrite."""
    for pc in (1, 2):
        lan.mount(pc, mode)
    name = "HEADER.BIN"
    path1 = os.path.join(lan.mnt(1), name)
    with open(path1, "wb") as f:
        f.write(struct.pack("<Q16x", 0))
    w = os.open(path1, os.O_RDWR)
    r = os.open(os.path.join(lan.mnt(2), name), os.O_RDONLY)
    stale = 0
    try:
        for i in range(1, rounds + 1):
            os.pread(r, 24, 0)  # the reader polls, as a waiting station does
            os.pwrite(w, struct.pack("<Q16x", i), 0)
            os.fsync(w)
            got = struct.unpack("<Q16x", os.pread(r, 24, 0))[0]
            if got != i:
                stale += 1
            time.sleep(0.03)
    finally:
        os.close(w)
        os.close(r)
        os.unlink(path1)
    return stale


def case_stale_header(lan):
    weak = stale_reads(lan, "no-direct-io")
    strong = stale_reads(lan, "coherent")
    log("stale reads out of 40: without direct_io %d, coherent %d" % (weak, strong))
    expect.assertGreater(weak, 0, "stale reads without direct_io: the failure this case "
                         "documents is gone")
    expect.assertEqual(strong, 0, "stale reads of the coherent mount")


def seconds_until_free(lan, mode, limit=45.0):
    """Seconds from pc1's removal of a lock directory that pc2 has seen until pc2's mkdir works."""
    for pc in (1, 2):
        lan.mount(pc, mode)
    lock1 = os.path.join(lan.mnt(1), harness.LOCK_DIR)
    lock2 = os.path.join(lan.mnt(2), harness.LOCK_DIR)
    os.mkdir(lock1)
    expect.assertTrue(os.path.isdir(lock2), "pc2 does not see pc1's lock directory")
    try:
        os.mkdir(lock2)
        raise AssertionError("pc2 created a lock directory that pc1 holds")
    except FileExistsError:
        pass
    os.rmdir(lock1)
    removed = time.monotonic()
    while True:
        try:
            os.mkdir(lock2)
            break
        except OSError:
            if time.monotonic() - removed > limit:
                raise AssertionError("pc2 still sees the removed lock after %.0f s" % limit)
            time.sleep(0.1)
    took = time.monotonic() - removed
    os.rmdir(lock2)
    return took


def case_stale_lock(lan):
    strong = seconds_until_free(lan, "coherent")
    weak = seconds_until_free(lan, "defaults")
    log("removed lock visible for: default caches %.1f s, coherent %.1f s" % (weak, strong))
    expect.assertLess(strong, 1.0, "seconds the coherent mount showed a removed lock")
    expect.assertGreater(weak, 5.0, "seconds the default caches showed the removed lock")


def longest_failing_reads(lan, mode, limit):
    """Seconds of the longest run of failed reads of a file on pc2 while pc1 takes and releases
    a lock directory over and over and pc2 looks at it between the reads, as a waiting station's
    mkdir does; ends early once a run lasts a second."""
    for pc in (1, 2):
        lan.mount(pc, mode)
    lock1 = os.path.join(lan.mnt(1), harness.LOCK_DIR)
    lock2 = os.path.join(lan.mnt(2), harness.LOCK_DIR)
    with open(os.path.join(lan.mnt(1), "STABLE.TXT"), "w") as f:
        f.write("unchanged\n")
    stable = os.path.join(lan.mnt(2), "STABLE.TXT")
    done = threading.Event()

    def take_and_release():
        while not done.is_set():
            try:
                os.mkdir(lock1)
                os.rmdir(lock1)
            except OSError:
                time.sleep(0.001)

    holder = threading.Thread(target=take_and_release)
    holder.start()
    start = time.monotonic()
    failing_since, longest, failed, reads = None, 0.0, 0, 0
    try:
        while time.monotonic() - start < limit and longest < 1.0:
            try:
                os.stat(lock2)
            except OSError:
                pass  # absent, or this very look met the removal
            time.sleep(0.01)
            try:
                with open(stable) as f:
                    ok = f.read() == "unchanged\n"
            except OSError:
                ok = False
            reads += 1
            now = time.monotonic()
            if ok:
                failing_since = None
            else:
                failed += 1
                failing_since = failing_since or now
                longest = max(longest, now - failing_since)
            time.sleep(0.01)
    finally:
        done.set()
        holder.join(30)
    log("%s: %d of %d reads failed, the longest run %.2f s" % (mode, failed, reads, longest))
    return longest


def case_error_streak(lan):
    weak = longest_failing_reads(lan, "defaults", 30.0)
    strong = longest_failing_reads(lan, "coherent", 8.0)
    expect.assertGreaterEqual(weak, 1.0, "seconds of the longest run of failed reads with "
                              "smbnetfs's default negative cache: under a second, the failure this "
                              "case documents is gone")
    expect.assertLess(strong, 0.2, "seconds the harness's SMB mount failed reads in a row")


F_OFD_GETLK, F_OFD_SETLK = 36, 37
# Whether a byte-range lock taken on one PC is seen on the others, per drive.
SHARED_LOCKS = {"sshfs": False, "smb": False, "gluster": True}
GUARD_OFFSET = 1 << 40


def ofd_lock(fd, cmd):
    """F_OFD_GETLK or F_OFD_SETLK of a write lock on one byte: the lock type found, or an errno."""
    arg = struct.pack("hhqqi4x", fcntl.F_WRLCK, os.SEEK_SET, GUARD_OFFSET, 1, 0)
    try:
        return struct.unpack("hhqqi4x", fcntl.fcntl(fd, cmd, arg))[0]
    except OSError as e:
        return -e.errno


def case_local_locks(lan):
    name = "GUARD.BIN"
    holder = os.open(os.path.join(lan.mnt(1), name), os.O_RDWR | os.O_CREAT, 0o644)
    try:
        expect.assertEqual(ofd_lock(holder, F_OFD_SETLK), fcntl.F_WRLCK, "pc1 cannot lock at all")
        same_pc = os.open(os.path.join(lan.mnt(1), name), os.O_RDWR)
        other_pc = os.open(os.path.join(lan.mnt(2), name), os.O_RDWR)
        seen_same = ofd_lock(same_pc, F_OFD_GETLK)
        seen_other = ofd_lock(other_pc, F_OFD_GETLK)
        taken_other = ofd_lock(other_pc, F_OFD_SETLK)
        log("pc1's lock seen by pc1: %s; by pc2: %s; pc2 takes the same range: %s" % (
            seen_same == fcntl.F_WRLCK, seen_other == fcntl.F_WRLCK, taken_other == fcntl.F_WRLCK))
        expect.assertEqual(seen_same, fcntl.F_WRLCK, "a second open on pc1 does not see pc1's lock")
        expect.assertEqual(ofd_lock(same_pc, F_OFD_SETLK), -11,
                           "a second open on pc1 took pc1's lock")
        # What pc2 sees of pc1's lock, and what its own try gives.
        if SHARED_LOCKS[lan.drive]:
            expect.assertEqual((seen_other, taken_other), (fcntl.F_WRLCK, -11),
                               "pc2 does not see pc1's lock on %s: update the guide" % lan.drive)
        else:
            expect.assertEqual((seen_other, taken_other), (fcntl.F_UNLCK, fcntl.F_WRLCK),
                               "pc2 saw pc1's lock on %s: locks now reach the server; update the "
                               "guide" % lan.drive)
        os.close(same_pc)
        os.close(other_pc)
    finally:
        os.close(holder)
        os.unlink(os.path.join(lan.mnt(1), name))


class MountOptions(unittest.TestCase):
    def on_two_pcs(self, case, drive="sshfs"):
        with harness.lan_of_this_test(pcs=2, drive=drive, miralto=False) as lan:
            case(lan)

    def test_stale_header_without_direct_io(self):
        self.on_two_pcs(case_stale_header)

    def test_removed_lock_visible_with_default_caches(self):
        self.on_two_pcs(case_stale_lock)

    def test_smb_error_streak_with_default_negative_cache(self):
        self.on_two_pcs(case_error_streak, drive="smb")

    def test_byte_range_locks_local_to_each_pc(self):
        self.on_two_pcs(case_local_locks)

    def test_smb_byte_range_locks_local_to_each_pc(self):
        self.on_two_pcs(case_local_locks, drive="smb")

    # GlusterFS keeps byte-range locks on the server: there the start-up guard sees a run from
    # every PC, and a newcomer on another PC is refused as on the coordinator's own.
    def test_gluster_byte_range_locks_shared(self):
        self.on_two_pcs(case_local_locks, drive="gluster")


if __name__ == "__main__":
    unittest.main()
