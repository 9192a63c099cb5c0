"""The station's read latencies are the drive's: a single station on pc1's sshfs mount at 4096
bytes, its p50 and p99 from its run's record beside fio's clat percentiles of the same reads on
the same PC and file (tests/lib/fio_comparison.py). Only each p50 at most its p99 and a factor of
3 between the two p50 are held; the table is printed for the record."""

import unittest

import fio_comparison
import lan as harness

ROUNDS = 1
SCALE = 4


class Latency(unittest.TestCase):
    def test_latency_beside_fio(self):
        with harness.lan_of_this_test(pcs=1, miralto=False) as lan:
            rows = fio_comparison.compare_latency(lan, ROUNDS, SCALE)
        fio_comparison.print_latency_table(rows, SCALE, "sshfs")
        fio_comparison.check_latency(rows)


if __name__ == "__main__":
    unittest.main()
