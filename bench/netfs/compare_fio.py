#!/usr/bin/env python3
"""Are the station's figures the network's? A single station on pc1's mount (sshfs, SMB or
GlusterFS, or on a virtual PC the kernel's cifs, NFSv3 or NFSv4.2 client) against `fio
--direct=1` in the same PC, on the same file, at the same block size, alternating in one run.
Prints the table; the target is a station within 10% of fio.

  compare_fio.py --talvorix build/bin/talvorix --state DIR [--instance N] [--scale K]
                 [--rounds R] [--sizes 512,4096,65535]
                 [--drive sshfs|smb|gluster|cifs|nfs3|nfs4] [--mount MODE] [--check]
                 [--latency]

--mount remounts pc1 first: MODE is one of the harness's mount modes (coherent, defaults) or, on
a virtual PC, the mount options themselves (e.g. vers=3.1.1,actimeo=0); with defaults on cifs
the SMB server grants leases, as Samba's defaults do. On a virtual PC the page-cache column is a
buffered read of a file in that PC's own memory, and each size's line adds the reads in the
station's record beside the read requests that its client sent the server.

With --latency it compares read latencies instead: the station's p50 and p99 at 4096 bytes from
its run's record beside fio's clat percentiles (`fio --rw=read --bs=4096 --size=4096
--ioengine=psync --direct=1 --time_based --runtime=12`) on the same PC and file, R rounds
alternating; the goal is within 20%.

The comparison itself is tests/lib/fio_comparison.py, which the network-drive tests run as well.
A benchmark: it prints figures; with --check it exits 1 when a figure on the mount comes out at
page-cache speed, or on a virtual PC when its client sent fewer read requests than the station
read (with --latency: when a p50 lies above its p99 or the two p50 differ by more
than a factor of 3), and 77 where the machine cannot host the LAN.
"""

import argparse
import os
import signal
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "lib"))
import fio_comparison  # noqa: E402
import lan as harness  # noqa: E402


def report_latency(rows, args):
    fio_comparison.print_latency_table(rows, args.scale, args.drive)
    print("goal (station within 20%% of fio's clat): %s" % (
        "met" if fio_comparison.latency_within_goal(rows) else "NOT met"))
    if args.check:
        try:
            fio_comparison.check_latency(rows)
        except AssertionError as e:
            harness.log("FAILED:", e)
            sys.exit(1)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--talvorix", required=True)
    p.add_argument("--state", required=True)
    p.add_argument("--instance", type=int, default=0)
    p.add_argument("--scale", type=float, default=4)
    p.add_argument("--rounds", type=int, default=2)
    p.add_argument("--sizes", default="512,4096,65535")
    p.add_argument("--drive", default="sshfs",
                   choices=("sshfs", "smb", "gluster", "cifs", "nfs3", "nfs4"))
    p.add_argument("--mount")
    p.add_argument("--check", action="store_true")
    p.add_argument("--latency", action="store_true")
    args = p.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))  # tear the LAN down on the way out
    try:
        with harness.Lan(args.state, args.instance, args.talvorix, pcs=1, drive=args.drive,
                         smb_leases=args.drive == "cifs" and args.mount == "defaults") as lan:
            if args.mount:
                lan.mount(1, args.mount)
            if args.latency:
                rows = fio_comparison.compare_latency(lan, args.rounds, args.scale)
            else:
                rows = fio_comparison.compare(lan, sizes, args.rounds, args.scale)
    except unittest.SkipTest as e:
        harness.log("SKIPPED:", e)
        sys.exit(harness.SKIP)
    if args.latency:
        report_latency(rows, args)
        return
    fio_comparison.print_table(rows, args.rounds, args.scale,
                               args.drive + (" (%s)" % args.mount if args.mount else ""))
    print("target (station within 10%% of fio): %s" % (
        "met" if fio_comparison.within_target(rows) else "NOT met"))
    if args.check:
        try:
            fio_comparison.check_no_page_cache(rows, args.drive)
        except AssertionError as e:
            harness.log("FAILED:", e)
            sys.exit(1)


if __name__ == "__main__":
    main()
