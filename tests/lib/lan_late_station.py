"""A station started on a third PC during the passes, where byte-range locks stay on each PC
(sshfs, SMB through smbnetfs), so that the coordinator guard cannot show it the run: the run
file does. Its marker advances at the run's next change of phase, the newcomer is refused
with exit 3 before its presence probe (no title, no result files, no byte written), and the
run completes undisturbed: every pass's aggregate is the sum of the two stations' own figures.
"""

import os
import unittest

import lan as harness
from lan import check, log
import test_runs
import test_second_coordinator as second

SCALES = {"sshfs": 20, "smb": 4, "cifs": 5, "nfs3": 5, "nfs4": 5}


def case_late_other_pc(lan):
    scale = SCALES[lan.drive]
    try:
        c, j = second.start_run(lan, scale)
    except AssertionError:
        for s in lan.stations:
            log("pc%d %s said: %s" % (s.pc, s.tag, " | ".join(l for l in s.lines() if l)))
        raise
    newcomer = lan.start(3, ["intruder", "12", "1", "512", "--stations", "1"], scale=scale,
                         tag="late")
    # The newcomer watches the marker for at most the gap it states plus 10 s; the run moves
    # on within a pass.
    rc = newcomer.wait(test_runs.run_seconds(1, 12, scale) + 600 / scale)
    log("newcomer on pc3: exit %d after %.1f s: %s" % (
        rc, newcomer.seconds(), " | ".join(l for l in newcomer.lines() if l)))
    check(rc == 3, "the late station exited %d:\n%s" % (rc, newcomer.output()))
    newcomer.wait_for(second.REFUSAL, 1)
    check("Station #" not in newcomer.output(), "the late station registered or took a role")
    check(not any(n.startswith("INTRUDER.") for n in os.listdir(lan.share)),
          "the late station made result files: %s" % os.listdir(lan.share))
    test_runs.check_complete_run(lan, second.NAME, second.PARAMS, c, [j], scale)


class LateStation(unittest.TestCase):
    def test_late_station_other_pc(self):
        with harness.lan_of_this_test() as lan:
            case_late_other_pc(lan)

    def test_smb_late_station_other_pc(self):
        with harness.lan_of_this_test(drive="smb") as lan:
            case_late_other_pc(lan)


if __name__ == "__main__":
    unittest.main()
