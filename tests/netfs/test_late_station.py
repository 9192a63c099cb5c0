"""A station started on a third PC during the passes, where byte-range locks stay on each PC:
the run file keeps it out, and the run completes undisturbed (tests/lib/lan_late_station.py
has the case).
"""

import unittest

import lan as harness
# The case, and the names that modules importing test_late_station used before they moved to
# the library (import lan_late_station instead).
from lan_late_station import SCALES, case_late_other_pc  # noqa: F401


class LateStation(unittest.TestCase):
    def test_late_station_other_pc(self):
        with harness.lan_of_this_test() as lan:
            case_late_other_pc(lan)

    def test_smb_late_station_other_pc(self):
        with harness.lan_of_this_test(drive="smb") as lan:
            case_late_other_pc(lan)


if __name__ == "__main__":
    unittest.main()
