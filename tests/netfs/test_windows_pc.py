"""A Windows station on one PC of the LAN, beside Linux stations on the others: talvorix.exe
under wine in that PC's network and UTS namespaces, with a wine prefix of its own, reading the
share through the PC's FUSE mount on drive S: (wine has no SMB client of its own, so UNC paths
stay untested here). Every station completes every pass, and the report and graph file are
those of an all-Linux run (lan_runs.check_complete_run).

And a Windows station of the host beside two virtual PCs on the kernel's cifs client
(harness-vm.sh): talvorix.exe under wine in a PC of the host's own, on the same SMB share through
the host's smbnetfs mount of it (wine reads that FUSE mount), in one run with the Linux stations
of the VMs, on real time (no time scale), as the VMs' stations need.

Registered with TALVORIX_WINDOWS_BIN (tests/CMakeLists.txt), which sets the switch of
stations.py that names wine and the Windows programs.
"""

import os
import unittest

import files
import lan as harness
from lan import expect, line
from lan_runs import WAITING, check_complete_run

PARAMS = (12, 1024, 4096, 1024)


def mixed_run(test, lan, windows_pc, scale):
    """pc1 coordinates with --stations 3, pc2 and pc3 join; `windows_pc` runs talvorix.exe (made
    a Windows PC here unless it is one already)."""
    if windows_pc not in lan.wine_prefixes:
        lan.windows_pc(windows_pc)
    coordinator = lan.start(1, ["winlan"] + [str(p) for p in PARAMS] + ["--stations", "3"],
                            scale=scale, tag="coord")
    coordinator.wait_for(WAITING, 60)
    joiners = []
    for pc in (2, 3):
        joiners.append(lan.start(pc, [], scale=scale, tag="join%d" % pc))
        joiners[-1].wait_for(line(r"Station # %d$" % pc), 60)
    check_complete_run(lan, "winlan", PARAMS, coordinator, joiners, scale)
    # The record names each station's system: the Windows one really ran on its PC. Wine
    # renames a file through a handle it holds open (MoveFileExW), and over smbnetfs the server
    # refuses to rename an open file (EBUSY, 33 to the program), so on SMB the Windows station's
    # own file, whose facts the record holds, is never in place there: the record has none.
    # (Windows' own client renames through its handle on the server and is not affected.)
    record = files.read_record(os.path.join(lan.share, "WINLAN.JSON"))
    systems = [(s["number"], s["host"], (s["os"] or "").split("-")[0])
               for s in record["stations"]]
    on_smbnetfs = lan.drive == "smb" or windows_pc in lan.host_pcs
    windows_entry = (None, "") if on_smbnetfs else (lan.host(windows_pc), "Windows")
    expect.assertEqual(systems, [(pc,) + windows_entry if pc == windows_pc
                                 else (pc, lan.host(pc), "Linux") for pc in (1, 2, 3)],
                       "stations in the record: %s" % record["stations"])


class WindowsPc(unittest.TestCase):
    def test_windows_coordinator_on_sshfs(self):
        with harness.lan_of_this_test() as lan:
            mixed_run(self, lan, windows_pc=1, scale=20)

    def test_windows_station_on_smb(self):
        # Scale 2 on SMB, as the other SMB runs (see test_faults.py on smbnetfs's mkdir).
        with harness.lan_of_this_test(drive="smb") as lan:
            mixed_run(self, lan, windows_pc=2, scale=2)

    def test_windows_station_beside_virtual_pcs(self):
        with harness.lan_of_this_test(pcs=2, drive="cifs") as lan:
            lan.wine_pc_on_host(3)
            mixed_run(self, lan, windows_pc=3, scale=1)


if __name__ == "__main__":
    unittest.main()
