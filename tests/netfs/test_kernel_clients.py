"""Runs through the kernel's own network-drive clients, on three virtual PCs (QEMU VMs booting
Debian's kernel, harness-vm.sh): CIFS (SMB 3.1.1 to the harness's smbd), NFSv3 and NFSv4.2 (to
the kernel's nfsd in a server VM), each mounted with the README's options.

  complete run  a coordinator on pc1 and joining stations on pc2 and pc3: every pass, the report,
                the graph file, the chart and the record right, the record naming the client's
                file system (cifs, nfs, nfs4) and each PC's host name.
"""

import unittest

import lan as harness
import test_runs

# The stations' time scale: TCG makes every system call of a VM slow, and scale 20's lock budget
# of 1.6 s is too short for three PCs taking the lock through the server.
SCALE = 5


class KernelClients(unittest.TestCase):
    def complete(self, drive):
        with harness.lan_of_this_test(drive=drive) as lan:
            test_runs.case_complete(lan, scale=SCALE)

    def test_cifs_complete_run(self):
        self.complete("cifs")

    def test_nfs3_complete_run(self):
        self.complete("nfs3")

    def test_nfs4_complete_run(self):
        self.complete("nfs4")


if __name__ == "__main__":
    unittest.main()
