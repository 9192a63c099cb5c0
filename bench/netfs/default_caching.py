#!/usr/bin/env python3
"""The kernel clients' own caching against the README's mount options, on three virtual PCs:
for each drive and each mount, the complete run of tests/lib/lan_runs.py (a coordinator on
pc1, joining stations on pc2 and pc3, four passes, every file checked) and the late station of
tests/lib/lan_late_station.py (a station started on pc3 during a run of two stations,
refused with exit 3, the run complete), one LAN per drive booted once.

  default_caching.py --talvorix build/bin/talvorix --miralto build/bin/miralto --state DIR
                     [--instance N] [--drives cifs,nfs3,nfs4] [--mounts "defaults readme"]
                     [--scale 1] [--no-leases] [--cases complete,late]

The mounts: defaults is each client's own caching (NFS without noac or lookupcache=none, CIFS
with cache=strict, the SMB server granting leases as Samba's defaults do, for both mounts);
readme the options that the README gives (CIFS vers=3.1.1,actimeo=0; NFS lookupcache=none);
anything else, the mount options themselves (e.g. vers=3.1.1,cache=none,actimeo=0). With
--no-leases the SMB server grants no oplocks or leases (the README's advice for smbnetfs).
The stations run at --scale (1: real time, the budgets a user's stations have). It prints each
case's outcome (passed, or the failure) and its seconds. A benchmark: it exits 0 whatever the
cases did, 77 where the machine cannot host the LAN.
"""

import argparse
import os
import signal
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "lib"))
import lan as harness  # noqa: E402
import lan_late_station as late  # noqa: E402
import lan_runs  # noqa: E402

README = {"cifs": "vers=3.1.1,actimeo=0", "nfs3": "vers=3,lookupcache=none",
          "nfs4": "vers=4.2,lookupcache=none"}


def reset(lan):
    """Ends what a failed case left running and empties the share, so that the next case starts
    in a clean directory (a run file left behind would make its coordinator wait it out)."""
    for s in lan.stations:
        s.close()
    lan.stations.clear()
    lan.run_in(1, ["sh", "-c", "rm -rf -- * .[!.]*"], timeout=60)


def timed(lan, what, case):
    start = time.monotonic()
    try:
        case()
        outcome = "passed"
    except AssertionError as e:
        outcome = "FAILED: %s" % " ".join(str(e).split())[:300]
    seconds = time.monotonic() - start
    harness.log("%s: %s in %.1f s" % (what, outcome, seconds))
    if outcome != "passed":
        for s in lan.stations:
            harness.log("pc%d %s said: %s" % (s.pc, s.tag, " | ".join(l for l in s.lines() if l)))
    reset(lan)
    return outcome, seconds


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--talvorix", required=True)
    p.add_argument("--miralto", required=True)
    p.add_argument("--state", required=True)
    p.add_argument("--instance", type=int, default=0)
    p.add_argument("--drives", default="cifs,nfs3,nfs4")
    p.add_argument("--mounts", default="defaults readme")  # separated by blanks
    p.add_argument("--scale", type=float, default=1)
    p.add_argument("--no-leases", action="store_true")
    p.add_argument("--cases", default="complete,late")
    args = p.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))  # tear the LAN down on the way out
    results = []
    for drive in args.drives.split(","):
        late.SCALES[drive] = args.scale
        try:
            with harness.Lan(os.path.join(args.state, drive), args.instance, args.talvorix,
                             args.miralto, drive=drive, smb_leases=not args.no_leases) as lan:
                for mount in args.mounts.split():
                    mode = README[drive] if mount == "readme" else mount  # or the options
                    for pc in range(1, lan.pcs + 1):
                        lan.mount(pc, mode)
                    what = "%s, %s (%s)" % (drive, mount, mode)
                    if "complete" in args.cases:
                        results.append((what, "complete run") + timed(
                            lan, what + ", complete run",
                            lambda: lan_runs.case_complete(lan, scale=args.scale)))
                    if "late" in args.cases:
                        results.append((what, "late station") + timed(
                            lan, what + ", late station", lambda: late.case_late_other_pc(lan)))
        except unittest.SkipTest as e:
            harness.log("SKIPPED:", e)
            sys.exit(harness.SKIP)
    print("time scale %g; the SMB server grants %s" % (
        args.scale, "no leases" if args.no_leases else "leases"))
    for what, case, outcome, seconds in results:
        print("%-45s %-13s %7.1f s  %s" % (what, case, seconds, outcome))


if __name__ == "__main__":
    main()
