"""A station started in the middle of a run, outside the waiting screen, where it finds no
heartbeat and would take the coordinator role.

  same PC    started on the coordinator's PC, whose mount shares the coordinator's byte-range
             locks: the start-up guard sees the live run, the newcomer refuses to start and
             writes nothing, and the run completes undisturbed.
  other PC   started on a third PC. Where the drive keeps byte-range locks per client (sshfs,
             smbnetfs) the guard cannot see the run there: this case records what the newcomer
             does to the run, and asserts only that nothing hangs and that the viewer never draws
             a failed run's graph. Where locks reach every PC (GlusterFS) it asserts what
             the same PC's case does.
"""

import os
import unittest

import lan as harness
from lan import check, line, log
from stations import KBPS_LINE
import test_runs

NAME = "second"
PARAMS = (12, 2048, 4096, 1024)
REFUSAL = line(r"^A test is running in this directory and takes no stations now\.$")


def start_run(lan, scale):
    c = lan.start(1, [NAME] + [str(p) for p in PARAMS] + ["--stations", "2"], scale=scale,
                  tag="coord")
    c.wait_for(test_runs.WAITING, 30)
    j = lan.start(2, [], scale=scale, tag="join2")
    j.wait_for(line(r"Station # 2$"), 30)
    c.wait_for(KBPS_LINE, 60)  # the passes have begun
    return c, j


def case_same_pc(lan, scale, pc=1):
    c, j = start_run(lan, scale)
    newcomer = lan.start(pc, ["intruder", "12", "1", "512"], scale=scale, tag="second")
    rc = newcomer.wait(60)
    check(rc == 3, "the second station exited %d:\n%s" % (rc, newcomer.output()))
    newcomer.wait_for(REFUSAL, 1)
    check(not os.path.exists(os.path.join(lan.share, "INTRUDER.OUT")),
          "the newcomer made result files")
    test_runs.check_complete_run(lan, NAME, PARAMS, c, [j], scale)


def case_other_pc(lan, scale):
    if lan.drive == "gluster":
        return case_same_pc(lan, scale, pc=3)
    c, j = start_run(lan, scale)
    newcomer = lan.start(3, ["intruder", "12", "1", "512", "--stations", "1"], scale=scale,
                         tag="second")
    bound = test_runs.run_seconds(4, 12, scale) + 12000 * (0.111 / scale + 0.004)
    outcome = {}
    for s, who in ((newcomer, "newcomer on pc3"), (c, "coordinator on pc1"),
                   (j, "joining station on pc2")):
        rc = s.wait(bound)
        outcome[who] = rc
        log("%s: exit %d after %.1f s; output: %s" % (
            who, rc, s.seconds(), " | ".join(l for l in s.lines() if l)))
    graph = os.path.join(lan.share, NAME.upper() + ".OUT")
    if outcome["coordinator on pc1"] == 0:
        # A run that ended with 0 must have written a right result, or the disturbance is silent.
        try:
            test_runs.check_complete_run(lan, NAME, PARAMS, c, [j], scale)
            log("the run completed with right results despite the newcomer")
        except AssertionError as e:
            log("DISTURBED: the run completed but its results are wrong: %s" % e)
    elif os.path.exists(graph):
        rc, out = lan.viewer(1, NAME, os.path.join(lan.dir, "second.png"))
        check(rc == 1, "the viewer drew the graph file of a run that failed (exit %d)" % rc)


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
