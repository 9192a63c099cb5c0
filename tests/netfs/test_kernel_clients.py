"""Runs through the kernel's own network-drive clients, on three virtual PCs (QEMU VMs booting
Debian's kernel, harness-vm.sh): CIFS (SMB 3.1.1 to the harness's smbd), NFSv3 and NFSv4.2 (to
the kernel's nfsd in a server VM), each mounted with the README's options.

Every station here runs on real time (time scale 1): an emulated PC's file operations over the
network take tens of milliseconds, and under a time scale the budgets that must not run out (the
lock's, the minute after which a silent station is taken as gone) shrink below what a live PC
needs on a loaded machine. The runs are short instead: the least test time (12 s), two passes. The
cases whose survivors wait out a whole budget of the go wait or the start barrier (minutes on
real time) are left to the sshfs suite; here each fault ends its survivors at a departure the
stations see: a station's word or its silence.

One boot serves all cases of a drive, one after the other in the same directory:

  complete run        a coordinator on pc1 and joining stations on pc2 and pc3: every pass, the
                      report, the graph file, the chart and the record right, the record naming
                      the client's file system (cifs, nfs, nfs4) and each PC's host name.
  second coordinator  a station started on pc3 in the first pass, outside the waiting screen,
  late station        then one with a run of its own (--stations 1): these clients take
                      byte-range locks to the server, so the start-up guard sees the run from
                      another PC and refuses them at once (no watch of the run file), and they
                      write nothing; the run completes undisturbed.
  killed station      the joining station on pc2 killed (SIGKILL) in the first pass's window, and
                      the coordinator on its waiting screen: the others take it for gone (its
                      file stood still a minute past its phase) and end with exit 3.
  interrupted         the same two stopped with Ctrl-C (SIGINT): the others end at its word.
  partition           pc2 cut off from the file server in the first pass's window, for longer
                      than the coordinator waits: the coordinator and pc3 end with exit 3, and
                      pc2, healed, ends without a result.
  next run            after each early stop the viewer refuses its graph file, and a fresh run in
                      the same directory completes. (Not after a coordinator killed in its
                      passes: its run file makes every new station watch it for its phase's gap
                      and 10 s first, 542 s on real time.)

And a VM that does not boot in its time: set-up fails naming it, with its console's last lines,
and the VM is ended.
"""

import os
import signal
import subprocess
import time
import unittest

import lan as harness
from lan import line, log
from local_drives import LOCAL_DRIVE
from stations import loop_sizes
import lan_faults as faults
import lan_runs
import lan_second_coordinator as second

SCALE = 1
# The runs: passes of 4096 and 2048 bytes, of the least test time, 12 s.
RUN = (12, 2048, 4096, 2048)
# The next run after an early stop: one pass.
NEXT_RUN = (12, 4096, 4096, 1)
# What a newcomer says when the run file, not the guard, keeps it out.
RUN_FILE_WATCH = "TALVORIX.RUN shows a test past its registration"
# The cut-off station's mount, healed, may retry its request for up to a minute (NFS's hard
# mounts back off their retransmissions) before the station finds its run ended.
CUT_OFF_HEALED = 150


def args(params):
    return [str(p) for p in params]


class KernelClientCases:
    """The cases on one booted LAN, each timed."""

    def __init__(self, t, lan):
        self.t = t
        self.lan = lan
        self.times = []

    def timed(self, name, case, *rest):
        start = time.monotonic()
        case(*rest)
        seconds = time.monotonic() - start
        self.times.append((name, seconds))
        log("%s on %s done in %.0f s" % (name, self.lan.drive, seconds))

    def complete_run(self):
        c, joiners = lan_runs.start_stations(self.lan, "lanrun", RUN, SCALE)
        lan_runs.check_complete_run(self.lan, "lanrun", RUN, c, joiners, SCALE)
        for s in [c] + joiners:
            self.t.assertIsNone(LOCAL_DRIVE.search(s.output()),
                                "pc%d took the network drive for a local one" % s.pc)
        lan_runs.check_record(self.lan, "lanrun", loop_sizes(*RUN[1:]), 3, SCALE)

    def newcomers_refused(self):
        """Stations started on pc3 in the passes of a run of pc1 and pc2, one as a second
        coordinator and one with a run of its own, are refused by the guard and write nothing;
        the run completes."""
        lan = self.lan
        c = lan.start(1, [second.NAME] + args(RUN) + ["--stations", "2"], scale=SCALE,
                      tag="coord")
        c.wait_for(lan_runs.WAITING, 30)
        j = lan.start(2, [], scale=SCALE, tag="join2")
        j.wait_for(line(r"Station # 2$"), 30)
        c.wait_for_pass(1, 60)
        for extra in ([], ["--stations", "1"]):
            newcomer = lan.start(3, ["intruder", "12", "1", "512"] + extra, scale=SCALE,
                                 tag="new3")
            rc = newcomer.wait(60)
            out = newcomer.output()
            log("newcomer on pc3 (%s): exit %d after %.1f s" % (
                " ".join(extra) or "no options", rc, newcomer.seconds()))
            self.t.assertEqual(rc, 3, out)
            newcomer.wait_for(second.REFUSAL, 1)
            self.t.assertNotIn(RUN_FILE_WATCH, out, "the run file kept it out, not the guard")
            self.t.assertNotIn("Station #", out, "the newcomer registered or took a role")
        self.t.assertEqual([n for n in os.listdir(lan.share) if n.startswith("INTRUDER.")], [],
                           "a newcomer made result files")
        self.t.assertTrue(c.running(), "the run ended before the newcomers did")
        lan_runs.check_complete_run(lan, second.NAME, RUN, c, [j], SCALE)

    def fault(self, case):
        """A fault case of the sshfs suite on real time, then the next run: the viewer refuses
        the early stop's graph file, and a fresh run in the same directory completes."""
        lan = self.lan
        graph_left = case(lan, SCALE)
        if graph_left:
            rc, out = lan.viewer(1, faults.NAME, os.path.join(lan.dir, "refused.png"))
            self.t.assertEqual(rc, 1, out)
            self.t.assertIn("from a run that did not finish", out)
        lan.stations = [s for s in lan.stations if s.proc.poll() is None]
        self.t.assertEqual(lan.stations, [], "stations still running before the next run")
        # A coordinator that died on its waiting screen left its run file in registration: the
        # next one takes it for stale once it has stood still for its gap and 10 s (35 s).
        c = lan.start(1, [faults.NAME] + args(NEXT_RUN) + ["--stations", "3"], scale=SCALE,
                      tag="coord")
        c.wait_for(lan_runs.WAITING, 90)
        joiners = []
        for pc in (2, 3):
            joiners.append(lan.start(pc, [], scale=SCALE, tag="join%d" % pc))
            joiners[-1].wait_for(line(r"Station # %d$" % pc), 30)
        lan_runs.check_complete_run(lan, faults.NAME, NEXT_RUN, c, joiners, SCALE)

    def coordinator_killed(self, lan, scale):
        """The coordinator killed on its waiting screen, a station registered: the station takes
        it for gone a minute past its run file's gap."""
        c = faults.coordinator(lan, scale)
        j2 = faults.joiner(lan, 2, scale)
        c.stop()
        faults.expect_failure(j2, faults.or_departed(faults.START_TIMEOUT),
                              faults.waits(scale)["go"])
        return False  # it died before it made the result files

    def coordinator_interrupted(self, lan, scale):
        """Ctrl-C on the coordinator in its measurement: both joining stations end at its word."""
        c, j2, j3 = faults.three_stations(lan, scale, keys="none")
        faults.kill_in_measurement(c, scale, signal.SIGINT)
        quick = 15 + (6 + faults.PARAMS[0] + 4) / scale
        for j in (j2, j3):
            faults.expect_failure(j, faults.LEFT, quick)
        return True

    def partition(self, lan, scale):
        return faults.partition_long(lan, scale, healed_bound=CUT_OFF_HEALED)

    def all(self):
        self.timed("complete run", self.complete_run)
        self.timed("second coordinator and late station on pc3", self.newcomers_refused)
        self.timed("killed joining station", self.fault, faults.join_measuring)
        self.timed("interrupted joining station", self.fault, faults.join_interrupted)
        self.timed("killed coordinator", self.fault, self.coordinator_killed)
        self.timed("interrupted coordinator", self.fault, self.coordinator_interrupted)
        self.timed("partition past the budget", self.fault, self.partition)
        log("%s cases: %s" % (self.lan.drive, "; ".join("%s %.0f s" % c for c in self.times)))


class VirtualPc(unittest.TestCase):
    def test_vm_boot_timeout_shows_console(self):
        # A boot allowed 8 s cannot finish under TCG (12 s at the least): the harness must say
        # so with the console, where the kernel has printed its first lines by then (within 4 s,
        # a loaded machine's VM had not).
        lan = harness.lan_of_this_test(pcs=1, drive="cifs", miralto=False)
        lan._env["TVX_VM_BOOT_TIMEOUT"] = "8"
        with self.assertRaises(AssertionError) as raised:
            with lan:
                pass
        text = str(raised.exception)
        self.assertIn("pc1 did not boot within 8 s; its console's last lines:", text)
        lines = text.split("console's last lines:")[1].strip()
        self.assertTrue(lines and not lines.startswith("(none"), "no console lines: " + text)
        left = subprocess.run(["pgrep", "-f", "%s/run/qemu-pc1.pid" % lan.dir], timeout=20,
                              stdout=subprocess.PIPE).stdout.split()
        self.assertEqual(left, [], "the VM still runs")


class KernelClients(unittest.TestCase):
    def runs(self, drive):
        # TALVORIX_VM_MOUNT_MODE=defaults runs the same cases with each client's own caching,
        # and an SMB server that grants leases, as Samba's and Windows's defaults do.
        mode = os.environ.get("TALVORIX_VM_MOUNT_MODE")
        start = time.monotonic()
        with harness.lan_of_this_test(drive=drive, smb_leases=mode == "defaults") as lan:
            log("%s: the LAN booted in %.0f s" % (drive, time.monotonic() - start))
            if mode:
                for pc in range(1, lan.pcs + 1):
                    lan.mount(pc, mode)
            KernelClientCases(self, lan).all()
        log("%s: all cases, boot and tear-down took %.0f s" % (drive, time.monotonic() - start))

    def test_cifs_runs(self):
        self.runs("cifs")

    def test_nfs3_runs(self):
        self.runs("nfs3")

    def test_nfs4_runs(self):
        self.runs("nfs4")


if __name__ == "__main__":
    unittest.main()
