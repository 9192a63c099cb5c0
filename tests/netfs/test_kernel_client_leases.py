"""The README's mount line for the kernel's cifs client against an SMB server that grants
oplocks and leases, as Samba and Windows do by default: a complete run on three virtual PCs on
real time (tests/lib/lan_runs.py), every pass, the report, the graph file, the chart and the
record right. Without closetimeo=0 the client keeps closed files open on the server under their
leases, and the joining stations stopped in the first pass ("The test this station joined has
ended: ..."; bench/netfs/default_caching.py shows it).
"""

import unittest

import lan as harness
import lan_runs

README_CIFS = "vers=3.1.1,actimeo=0,closetimeo=0"


class KernelClientLeases(unittest.TestCase):
    def test_cifs_readme_options_against_leases(self):
        with harness.lan_of_this_test(drive="cifs", smb_leases=True) as lan:
            for pc in range(1, lan.pcs + 1):
                lan.mount(pc, README_CIFS)
            lan_runs.case_complete(lan, scale=1)


if __name__ == "__main__":
    unittest.main()
