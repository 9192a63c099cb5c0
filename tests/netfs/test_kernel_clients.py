"""Runs through the kernel's own network-drive clients, on three virtual PCs (QEMU VMs booting
Debian's kernel, harness-vm.sh): CIFS (SMB 3.1.1 to the harness's smbd), NFSv3 and NFSv4.2 (to
the kernel's nfsd in a server VM), each mounted with the README's options. One boot serves the
cases of a drive, one after the other in the same directory:

  complete run      a coordinator on pc1 and joining stations on pc2 and pc3: every pass, the
                    report, the graph file, the chart and the record right, the record naming the
                    client's file system (cifs, nfs, nfs4) and each PC's host name.
  second coordinator  a station started on pc3 during the passes, outside the waiting screen:
                    these clients take byte-range locks to the server, so the start-up guard sees
                    the run from another PC, as from the coordinator's own, and the newcomer
                    refuses to start and writes nothing; the run completes undisturbed.
  late station      a station started on pc3 with a run of its own: refused with exit 3, the run
                    completes.
  killed station    the joining station on pc2 killed in the go wait: the coordinator and pc3
                    time out with exit 3, the viewer refuses the early stop's graph file, and a
                    fresh run in the directory completes.

And a VM that does not boot in its time: set-up fails naming it, with its console's last lines,
and the VM is ended.
"""

import os
import subprocess
import unittest

import lan as harness
from lan import check, log
import test_faults as faults
import test_late_station as late
import test_runs
import test_second_coordinator as second

# The stations' time scale: TCG makes every system call of a VM slow, and scale 20's lock budget
# of 1.6 s is too short for three PCs taking the lock through the server.
SCALE = 5
# The fault's time scale: its budgets are of polls, whose reads take longer in a VM, and a
# killed station's survivors wait out a whole budget.
FAULT_SCALE = 20


def cases(lan, mode=None):
    if mode:
        for pc in range(1, lan.pcs + 1):
            lan.mount(pc, mode)
    test_runs.case_complete(lan, scale=SCALE)
    log("complete run done")
    second.case_same_pc(lan, SCALE, pc=3)
    log("second coordinator on pc3 refused")
    late.case_late_other_pc(lan)
    log("late station on pc3 refused")
    faults.after_early_stop(lan, FAULT_SCALE, faults.join_go_wait(lan, FAULT_SCALE))
    log("killed joining station: the others timed out, the viewer refused, a fresh run completed")


class VirtualPc(unittest.TestCase):
    def test_vm_boot_timeout_shows_console(self):
        # A boot allowed 4 s cannot finish under TCG: the harness must say so with the console.
        lan = harness.lan_of_this_test(pcs=1, drive="cifs", miralto=False)
        lan._env["TVX_VM_BOOT_TIMEOUT"] = "4"
        try:
            with lan:
                raise AssertionError("a VM booted within 4 s")
        except AssertionError as e:
            text = str(e)
            check("pc1 did not boot within 4 s; its console's last lines:" in text, text)
            check(len(text.split("console's last lines:")[1].strip()) > 0,
                  "no console lines: %s" % text)
        left = subprocess.run(["pgrep", "-f", "%s/run/qemu-pc1.pid" % lan.dir], timeout=20,
                              stdout=subprocess.PIPE).stdout.split()
        check(not left, "the VM still runs: %s" % left)


class KernelClients(unittest.TestCase):
    def runs(self, drive):
        # TALVORIX_VM_MOUNT_MODE=defaults runs the same cases with each client's own caching,
        # and an SMB server that grants leases, as Samba's and Windows's defaults do.
        mode = os.environ.get("TALVORIX_VM_MOUNT_MODE")
        with harness.lan_of_this_test(drive=drive, smb_leases=mode == "defaults") as lan:
            cases(lan, mode)

    def test_cifs_runs(self):
        self.runs("cifs")

    def test_nfs3_runs(self):
        self.runs("nfs3")

    def test_nfs4_runs(self):
        self.runs("nfs4")


if __name__ == "__main__":
    unittest.main()
