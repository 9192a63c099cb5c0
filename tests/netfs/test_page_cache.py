"""The figures are the network's, not the page cache's: a single station on pc1's mount beside
fio --direct=1 and a buffered read of a local file (tests/lib/fio_comparison.py). A figure at
more than half the page-cache speed fails; the comparison table is printed for the record."""

import unittest

import fio_comparison
import lan as harness

SIZES = (512, 4096, 65535)
ROUNDS = 2
SCALE = 4


class PageCache(unittest.TestCase):
    def compare(self, drive):
        with harness.lan_of_this_test(pcs=1, drive=drive, miralto=False) as lan:
            rows = fio_comparison.compare(lan, SIZES, ROUNDS, SCALE)
        fio_comparison.print_table(rows, ROUNDS, SCALE, drive)
        fio_comparison.check_no_page_cache(rows, drive)

    def test_figures_not_from_page_cache(self):
        self.compare("sshfs")

    def test_smb_figures_not_from_page_cache(self):
        self.compare("smb")

    # GlusterFS refuses O_DIRECT reads of sizes that are no multiple of 512: the station then
    # reads past the cache in requests rounded up to 512 bytes and says so.
    def test_gluster_figures_and_bypass_note(self):
        self.compare("gluster")


if __name__ == "__main__":
    unittest.main()
