"""A station started in the middle of a run, outside the waiting screen, on the coordinator's PC
and on a third PC (tests/lib/lan_second_coordinator.py has the cases and what each holds).
"""

import unittest

import lan as harness
# The cases, and the names that modules importing test_second_coordinator used before they
# moved to the library (import lan_second_coordinator instead).
from lan_second_coordinator import (NAME, PARAMS, REFUSAL, case_other_pc,  # noqa: F401
                                    case_same_pc, start_run)


class SecondCoordinator(unittest.TestCase):
    def test_second_coordinator_same_pc(self):
        with harness.lan_of_this_test() as lan:
            case_same_pc(lan, scale=20)

    # On another PC the guard cannot see the run (locks are per client on sshfs): this one
    # records what the newcomer does, and holds only that nothing hangs and no failed run's chart
    # is drawn.
    def test_second_coordinator_other_pc(self):
        with harness.lan_of_this_test() as lan:
            case_other_pc(lan, scale=20)

    def test_gluster_second_coordinator_other_pc(self):
        with harness.lan_of_this_test(drive="gluster") as lan:
            case_other_pc(lan, scale=20)


if __name__ == "__main__":
    unittest.main()
