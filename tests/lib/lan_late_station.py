"""The case of a station started on a third PC during the passes, where byte-range locks stay on each PC
(sshfs, SMB through smbnetfs), so that the coordinator guard cannot show it the run: the run
file does. Its marker advances at the run's next change of phase, the newcomer is refused
with exit 3 before its presence probe (no title, no result files, no byte written), and the
run completes undisturbed: every pass's aggregate is the sum of the two stations' own figures.
"""

import os

import lan_runs
import lan_second_coordinator as second
from lan import expect, log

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
    rc = newcomer.wait(lan_runs.run_seconds(1, 12, scale) + 600 / scale)
    log("newcomer on pc3: exit %d after %.1f s: %s" % (
        rc, newcomer.seconds(), " | ".join(l for l in newcomer.lines() if l)))
    expect.assertEqual(rc, 3, "the late station's exit code; it said:\n%s" % newcomer.output())
    newcomer.wait_for(second.REFUSAL, 1)
    expect.assertNotIn("Station #", newcomer.output(), "the late station registered or took a role")
    expect.assertEqual([n for n in os.listdir(lan.share) if n.startswith("INTRUDER.")], [],
                       "result files of the late station")
    lan_runs.check_complete_run(lan, second.NAME, second.PARAMS, c, [j], scale)
