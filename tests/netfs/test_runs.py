"""Complete runs on the LAN (tests/lib/lan_runs.py has the cases and their checks): a
coordinator on pc1 and a joining station on each other PC, every one in its own PC's mount of
the share, on sshfs, SMB through smbnetfs and GlusterFS; and twenty passes on sshfs with every
pass's aggregate the sum of the stations' own figures.
"""

import unittest

import lan as harness
# The cases, and the names that modules importing test_runs used before they moved to the
# library (import lan_runs instead).
from lan_runs import (FILE_SYSTEMS, WAITING, case_complete, case_twenty_passes,  # noqa: F401
                      check_complete_run, check_record, run_seconds, start_stations)


class Runs(unittest.TestCase):
    def test_complete_run(self):
        with harness.lan_of_this_test() as lan:
            case_complete(lan, scale=20)

    def test_twenty_passes_no_result_lost(self):
        with harness.lan_of_this_test() as lan:
            case_twenty_passes(lan, scale=20)

    def test_smb_complete_run(self):
        # Scale 2: a 16-second lock budget (see test_faults.py on SMB's time scales).
        with harness.lan_of_this_test(drive="smb") as lan:
            case_complete(lan, scale=2)

    def test_gluster_complete_run(self):
        with harness.lan_of_this_test(drive="gluster") as lan:
            case_complete(lan, scale=20)


if __name__ == "__main__":
    unittest.main()
