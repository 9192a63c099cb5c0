"""Faults on the LAN: a PC that dies at each stage of the protocol, as a joining station and as
the coordinator, a station interrupted in its measurement, and a PC cut off from the server in
the middle of a pass; after an early stop, the viewer and a fresh run (tests/lib/lan_faults.py
has the cases and what each holds).
"""

import unittest

import lan as harness
# The cases, and every name of the library, for the modules that imported test_faults before
# the cases moved there (import lan_faults instead).
from lan_faults import *  # noqa: F401,F403
from lan_faults import (after_early_stop, coord_barrier, coord_go_wait, coord_measuring,
                        coord_registration, join_barrier, join_go_wait, join_interrupted,
                        join_measuring, join_registration, partition_healed, partition_long)


class Faults(unittest.TestCase):
    def fault(self, case, scale, drive="sshfs", fresh_scale=None):
        """Runs `case` on a LAN of its own; after an early stop, the viewer and a fresh run."""
        with harness.lan_of_this_test(drive=drive) as lan:
            graph_left = case(lan, scale)
            if graph_left is not None:
                after_early_stop(lan, fresh_scale or scale, graph_left)

    def test_killed_join_registration(self):
        self.fault(join_registration, 40)

    def test_killed_join_go_wait(self):
        self.fault(join_go_wait, 40)

    def test_killed_join_barrier(self):
        self.fault(join_barrier, 40)

    def test_killed_join_measuring(self):
        self.fault(join_measuring, 40)

    def test_killed_coord_registration(self):
        self.fault(coord_registration, 40)

    def test_killed_coord_go_wait(self):
        self.fault(coord_go_wait, 40)

    def test_killed_coord_barrier(self):
        self.fault(coord_barrier, 40)

    def test_killed_coord_measuring(self):
        self.fault(coord_measuring, 40)

    def test_partition_healed_in_budget(self):
        self.fault(partition_healed, 20)

    def test_partition_past_budget(self):
        self.fault(partition_long, 20)

    def test_interrupted_join_measuring(self):
        self.fault(join_interrupted, 40)

    # SMB cases run at scales of 8 and 20, their fresh whole runs at 2 (a 16-second lock budget):
    # an smbnetfs call can take seconds on a loaded machine (one mkdir took 2.0 s at a load of
    # 16 to 23 on 15 cores), and a whole run takes the lock at every barrier of every station.
    # The lock waits of several seconds that these runs once met came from smbnetfs's negative
    # cache and from releases the server refused while another PC looked into the lock
    # directory; the harness's mount and the lock release deal with those.
    def test_smb_killed_join_measuring(self):
        self.fault(join_measuring, 8, drive="smb", fresh_scale=2)

    def test_smb_interrupted_join_measuring(self):
        self.fault(join_interrupted, 8, drive="smb", fresh_scale=2)

    def test_smb_killed_join_go_wait(self):
        self.fault(join_go_wait, 8, drive="smb", fresh_scale=2)

    def test_smb_killed_coord_registration(self):
        self.fault(coord_registration, 20, drive="smb", fresh_scale=2)


if __name__ == "__main__":
    unittest.main()
