#!/usr/bin/env python3
"""K stations on K PCs of the network-drive LAN (tests/netfs/harness.sh): one run, and the times
it took. The coordinator is on pc1; the others start all at once (GlusterFS) or a second apart
(sshfs, whose byte-range locks stay on each PC, so that the coordinator's guard cannot protect
stations started together).

  run.py --talvorix build/bin/talvorix --state DIR [--pcs 64] [--drive gluster-dr|sshfs]
         [--scale K] [--seconds 12] [--passes 2] [--instance N]

Prints how long the LAN took to come up, how long registration took (against the 32-second
lock budget, divided by the time scale), the time of each pass and what of it is beyond the
window, warm-up and tail, every station's exit code, and each pass's aggregate. A benchmark:
it prints figures and exits 1 only when the run did not complete, 77 where the machine cannot
host the LAN.
"""

import argparse
import collections
import os
import re
import signal
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "lib"))
import lan as harness  # noqa: E402

AGGREGATE = re.compile(r"(\d+\.\d\d) Aggregate KBps\.$", re.M)
LOCK_BUDGET = 32.0
# Warm-up and tail of a pass beside its test time, unscaled (README).
PASS_EXTRA = 10.0


def arrivals_of(station, regex):
    """The monotonic time at which each match of `regex` in the output had arrived."""
    text = station.output()
    pieces = station.arrivals()
    times = []
    for m in regex.finditer(text):
        times.append(next(t for t, length in pieces if length >= m.end()))
    return times


def start(lan, args):
    sizes = [4096 - 2048 * i for i in range(args.passes)]
    params = [str(args.seconds), str(sizes[-1]), str(sizes[0]), "2048"]
    scale = args.scale if args.scale != 1 else None
    coordinator = lan.start(1, ["lanscale"] + params + ["--stations", str(args.pcs)],
                            scale=scale, tag="coord")
    coordinator.wait_for("Waiting for other stations", 120)
    began = time.monotonic()
    for pc in range(2, args.pcs + 1):
        lan.start(pc, [], scale=scale, tag="join%d" % pc)
        if args.drive == "sshfs":
            time.sleep(1.0)
    return coordinator, began


def print_messages(stations):
    """How many stations ended on each last line (their message)."""
    last = collections.Counter(s.lines()[-1].strip() if s.lines() else "" for s in stations)
    for text, n in last.most_common():
        print("  %d x %r" % (n, text))


REGISTERED = re.compile(r"Stations in test: (\d+)")


def watch_registration(lan, args, coordinator):
    """Waits until every station has registered; when a joining station ends before that, the
    coordinator would wait out its start wait: the stations are ended, and the count so far and
    the messages of those that ended are printed."""
    full = "Stations in test: %d" % args.pcs
    while full not in coordinator.output():
        ended = [s for s in lan.stations[1:] if s.proc.poll() is not None]
        if ended or coordinator.proc.poll() is not None:
            time.sleep(2)  # the others that are about to time out too
            counts = REGISTERED.findall(coordinator.output())
            print("registration failed: %s of %d stations registered; %d ended first:" % (
                counts[-1] if counts else "1", args.pcs, len(ended)))
            print_messages(s for s in lan.stations[1:] if s.proc.poll() is not None)
            for station in lan.stations:  # the registered ones would wait for a go
                station.kill()
            return False
        time.sleep(0.2)
    return True


def report(lan, args, coordinator, began, up_seconds):
    scale = args.scale
    codes = collections.Counter()
    for s in lan.stations:
        try:
            codes[s.wait(3600)] += 1
        except AssertionError:
            codes["did not end"] += 1
    full = coordinator.arrival("Stations in test: %d" % args.pcs)
    ends = arrivals_of(coordinator, AGGREGATE)
    print("%d PCs on %s, time scale %g, %d passes of %d s" % (
        args.pcs, args.drive, scale, args.passes, args.seconds))
    print("LAN up: %.1f s" % up_seconds)
    if full:
        reg = full - began
        print("registration: %.1f s after the first joining station started, %.2f of the lock "
              "budget (%.1f s)" % (reg, reg / (LOCK_BUDGET / scale), LOCK_BUDGET / scale))
    else:
        print("registration: not complete")
    least = (args.seconds + PASS_EXTRA) / scale
    previous = full or began
    for i, end in enumerate(ends):
        print("pass %d: %.1f s, %.1f s beyond the window, warm-up and tail (%.1f s)" % (
            i + 1, end - previous, end - previous - least, least))
        previous = end
    print("aggregates:", ", ".join(AGGREGATE.findall(coordinator.output())))
    print("exit codes:", dict(codes))
    print_messages(s for s in lan.stations if s.proc.returncode != 0)
    return codes == {0: args.pcs}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--talvorix", required=True)
    p.add_argument("--state", required=True)
    p.add_argument("--instance", type=int, default=0)
    p.add_argument("--pcs", type=int, default=64)
    p.add_argument("--drive", default="gluster-dr", choices=("gluster-dr", "gluster", "sshfs"))
    p.add_argument("--scale", type=float, default=1)
    p.add_argument("--seconds", type=int, default=12)
    p.add_argument("--passes", type=int, default=2, choices=(1, 2))
    args = p.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))  # tear the LAN down on the way out
    t0 = time.monotonic()
    try:
        with harness.Lan(args.state, args.instance, args.talvorix, pcs=args.pcs,
                         drive=args.drive) as lan:
            up_seconds = time.monotonic() - t0
            coordinator, began = start(lan, args)
            watch_registration(lan, args, coordinator)
            ok = report(lan, args, coordinator, began, up_seconds)
    except harness.Skip as e:
        print("skipped:", e)
        sys.exit(77)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
