"""The cases of a station started in the middle of a run, outside the waiting screen, where it finds no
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

import lan_runs
from lan import expect, line, log
from stations import KBPS_LINE

NAME = "second"
PARAMS = (12, 2048, 4096, 1024)
REFUSAL = line(r"^A test is running in this directory and takes no stations now\.$")


def start_run(lan, scale):
    c = lan.start(1, [NAME] + [str(p) for p in PARAMS] + ["--stations", "2"], scale=scale,
                  tag="coord")
    c.wait_for(lan_runs.WAITING, 30)
    j = lan.start(2, [], scale=scale, tag="join2")
    j.wait_for(line(r"Station # 2$"), 30)
    c.wait_for(KBPS_LINE, 60)  # the passes have begun
    return c, j


def case_same_pc(lan, scale, pc=1):
    c, j = start_run(lan, scale)
    newcomer = lan.start(pc, ["intruder", "12", "1", "512"], scale=scale, tag="second")
    rc = newcomer.wait(60)
    expect.assertEqual(rc, 3, "the second station's exit code; it said:\n%s" % newcomer.output())
    newcomer.wait_for(REFUSAL, 1)
    expect.assertFalse(os.path.exists(os.path.join(lan.share, "INTRUDER.OUT")),
                       "the newcomer made result files")
    lan_runs.check_complete_run(lan, NAME, PARAMS, c, [j], scale)


def case_other_pc(lan, scale):
    if lan.drive == "gluster":
        return case_same_pc(lan, scale, pc=3)
    c, j = start_run(lan, scale)
    newcomer = lan.start(3, ["intruder", "12", "1", "512", "--stations", "1"], scale=scale,
                         tag="second")
    bound = lan_runs.run_seconds(4, 12, scale) + 12000 * (0.111 / scale + 0.004)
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
            lan_runs.check_complete_run(lan, NAME, PARAMS, c, [j], scale)
            log("the run completed with right results despite the newcomer")
        except AssertionError as e:
            log("DISTURBED: the run completed but its results are wrong: %s" % e)
    elif os.path.exists(graph):
        rc, out = lan.viewer(1, NAME, os.path.join(lan.dir, "second.png"))
        expect.assertEqual(rc, 1, "the viewer on the graph file of a run that failed: %s" % out)
