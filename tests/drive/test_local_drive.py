"""A shared directory on this PC's own drive: a local ext4 file system on a loop device, tmpfs and
ramfs.

  ext4          takes uncached reads in whole sectors only: the unaligned sizes of the run still
                read past the cache, in requests rounded up to the sector, and each pass says so.
                The proof is the one of the network-drive tests (tests/lib/fio_comparison.py): a
                figure of the file in the page cache is far above any figure of the drive, and
                the coordinator's own test file is in the page cache when its passes read it, so
                a run through the cache (--no-direct) beside the run past it tells them apart.
  local drive   every one of these says once, before the first pass, that the figures are this
                PC's, and the record marks the station (`local_drive`).

The file systems are mounted here (tests/lib/local_drives.py): without root or loop devices the
cases report skipped.
"""

import os
import tempfile
import unittest

from files import read_record
from local_drives import LOCAL_DRIVE, mounted, rounded_up, sector_size
from stations import PASS_LINE, loop_sizes, run

SCALE = 20
# 4096 (whole sectors), 2080 and 64 (neither): one pass of each, 0.6 s windows.
PARAMS = ("12", "64", "4096", "2016")
SIZES = loop_sizes(64, 4096, 2016)
REQUEST_NOTE = "%d-byte reads sent as %d-byte requests past the cache."
REQUESTS_CLOSING = ("%d of the run's sizes were read past the cache in requests rounded up to "
                    "whole sectors.")
# A figure of the drive lies below this share of the same size's figure through the page cache.
# Measured on the loop device: 1/126 (4096 bytes, 78 MB/s against 9.9 GB/s).
PAGE_CACHE_SHARE = 0.5


def binary_dir():
    return os.environ.get("TALVORIX_TEST_BINARY_DIR") or tempfile.gettempdir()


def single_run(directory, name, *extra):
    """One station through the passes of PARAMS: (its output, its record's passes, its record's
    station). The test file is removed after the run, so each run writes its own."""
    code, out = run(directory, [name] + list(PARAMS) + ["--stations", "1"] + list(extra),
                    time_scale=SCALE, timeout=60)
    assert code == 0, "exit %d:\n%s" % (code, out)
    record = read_record(os.path.join(directory, name + ".JSON"))
    assert [p["size"] for p in record["passes"]] == SIZES, record["passes"]
    return out, [p["stations"][0] for p in record["passes"]], record["stations"][0]


def check_local_drive(test, out, station, fs_type):
    """The word naming the file system once before the first pass and once after the last,
    among the closing lines; the record's mark."""
    words = list(LOCAL_DRIVE.finditer(out))
    passes = list(PASS_LINE.finditer(out))
    test.assertEqual([w.group(1) for w in words], [fs_type] * 2, out)
    test.assertLess(words[0].start(), passes[0].start(), out)
    test.assertGreater(words[1].start(), passes[-1].end(), out)
    test.assertIs(station.get("local_drive"), True, station)


class LocalDrive(unittest.TestCase):
    def test_unaligned_sizes_read_past_the_cache_on_ext4(self):
        with mounted("ext4", binary_dir()) as mnt:
            sector = sector_size(mnt)
            out, past, station = single_run(mnt, "EXT4")
            _, cached, _ = single_run(mnt, "CACHED", "--no-direct")
        print("size, request, KBps past the cache, KBps through it (scale %d):" % SCALE)
        for size, p, c in zip(SIZES, past, cached):
            print("  %5d %5s %12.2f %12.2f" % (size, p.get("request_bytes"), p["kbps"], c["kbps"]))
        for size, p, c in zip(SIZES, past, cached):
            with self.subTest(size=size):
                self.assertLess(p["kbps"], PAGE_CACHE_SHARE * c["kbps"],
                                "%d bytes read at page-cache speed" % size)
                request = rounded_up(size, sector)
                self.assertTrue(p["cache_bypass"], p)
                self.assertEqual(p.get("request_bytes"), request, p)
                # The figure counts the transfer size, never the request's.
                self.assertEqual(p["bytes"], p["reads"] * size, p)
                note = REQUEST_NOTE % (size, request)
                self.assertEqual(note in out, size != request, out)
                self.assertFalse(c["cache_bypass"], c)
        self.assertNotIn("Cache bypass refused", out)
        larger = sum(1 for size, p in zip(SIZES, past) if p["request_bytes"] != size)
        self.assertIn(REQUESTS_CLOSING % larger, out)
        check_local_drive(self, out, station, "ext4")

    def test_memory_drives_named(self):
        for kind in ("tmpfs", "ramfs"):
            with self.subTest(kind=kind), mounted(kind, binary_dir()) as mnt:
                out, passes, station = single_run(mnt, kind.upper())
                check_local_drive(self, out, station, kind)
                self.assertEqual(len(passes), len(SIZES))


if __name__ == "__main__":
    unittest.main()
