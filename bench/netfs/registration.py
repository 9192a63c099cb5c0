#!/usr/bin/env python3
"""Registration of K PCs started together on the network-drive harness, one station per PC,
every PC's link delayed by wirefilter (1 ms each way by default): each station program given
(--talvorix, e.g. the build before and after a change) on the same LAN, in turn.

The coordinator on pc1 waits with --stations K; the K - 1 joining stations on pc2..pcK start at
the same moment. A watcher on the server's copy of the sync file stamps every header change. For
each program and K it prints: the time from the joining stations' start to the K-th
registration and to the coordinator's first go signal (which takes the stations), how many
stations registered, whether the station numbers are 1..K with no repeat, and the time-outs
seen. The run is stopped at the first go signal: the passes are bench/netfs/pass_cost.py's.

    bench/netfs/registration.py [--talvorix BIN ...] [--pcs 24,64,240] [--delay 1]
                                [--drive sshfs|gluster-dr] [--time-scale 1]

Needs root, network namespaces, FUSE and vde2 (as the netfs tests do). A benchmark: it prints
figures and asserts nothing.
"""

import argparse
import os
import re
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "lib"))
sys.path.insert(0, os.path.join(ROOT, "bench", "scale"))
import lan as harness  # noqa: E402
import scale_run  # noqa: E402
from stations import Station  # noqa: E402

TITLE = re.compile(r"Station # (\d+)$", re.M)


def first_go(watcher):
    for t, (_, go, start, finish, *_rest, count) in watcher.changes:
        if go == 1 and start == count and finish == count and count > 0:
            return t, count
    return None, None


def run_once(lan, talvorix, k, a, work):
    scale = a.time_scale
    watcher = scale_run.Watcher(os.path.join(lan.share, "TALVORIX.SYN"), 0.002)
    members = []
    try:
        coordinator = Station(
            lan.mnt(1), ["REG", "12", "4096", "4096", "4096", "--stations", str(k)],
            time_scale=scale, stdin="null", binary_path=talvorix, new_session=True,
            prefix=lan.enter(1), output_file=os.path.join(work, "out-1.txt"))
        members.append(coordinator)
        coordinator.wait_for("Waiting for other stations", 120)
        launched = time.monotonic()
        for pc in range(2, k + 1):
            members.append(Station(lan.mnt(pc), [], time_scale=scale, stdin="null",
                                   binary_path=talvorix, new_session=True,
                                   prefix=lan.enter(pc),
                                   output_file=os.path.join(work, "out-%d.txt" % pc)))
        deadline = launched + 60 + k * 0.5 / scale
        while time.monotonic() < deadline:
            if first_go(watcher)[0] is not None:
                break
            if all(not m.running() for m in members[1:]):
                break
            time.sleep(0.05)
        time.sleep(0.5)
    finally:
        outputs = []
        for m in members:
            if m.running():
                m.kill()
                m.wait(30)
        for m in members:
            outputs.append(m.output())
        watcher.close()
    counts = [t for t, fields in watcher.changes if fields[-1] == k]
    go_t, go_count = first_go(watcher)
    numbers = [int(x.group(1)) for x in (TITLE.search(o) for o in outputs) if x]
    timeouts = {}
    for o in outputs:
        for m in scale_run.TIMEOUT_LINE.finditer(o):
            timeouts[m.group(1)] = timeouts.get(m.group(1), 0) + 1
    return {
        "registered": len(numbers),
        "all": counts[0] - launched if counts else None,
        "go": (go_t - launched, go_count) if go_t is not None else None,
        "numbers_ok": sorted(numbers) == list(range(1, k + 1)),
        "timeouts": timeouts,
    }


def clear_share(lan):
    """Removes what a run left in the share, so that the next program's run starts afresh."""
    for name in os.listdir(lan.share):
        path = os.path.join(lan.share, name)
        if name.startswith("TALVORIX."):
            if os.path.isdir(path):
                shutil.rmtree(path, ignore_errors=True)
            else:
                os.remove(path)


def report(name, k, a, r):
    print("\n%s, %d PCs on %s, %s ms delay each way on every link, time scale %g" % (
        name, k, a.drive, a.delay, a.time_scale))
    print("  registered %d of %d; numbers 1..%d %s; count %d reached after %s; first go signal "
          "%s" % (r["registered"], k, k, "yes" if r["numbers_ok"] else "NO", k,
                  "%.2f s" % r["all"] if r["all"] is not None else "never",
                  "after %.2f s with %d stations" % r["go"] if r["go"] else "never"))
    for message, count in sorted(r["timeouts"].items()):
        print("  %d x %r" % (count, message))
    sys.stdout.flush()


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--talvorix", action="append",
                   help="a station program (repeat for before and after); default build/bin")
    p.add_argument("--pcs", default="24,64,240")
    p.add_argument("--delay", default="1", help="wirefilter's -d for every PC's link")
    p.add_argument("--drive", default="sshfs", help="sshfs, or gluster-dr (replicated)")
    p.add_argument("--time-scale", type=float, default=1.0)
    p.add_argument("--instance", type=int, default=91)
    a = p.parse_args()
    programs = [os.path.abspath(t) for t in (a.talvorix or
                                             [os.path.join(ROOT, "build", "bin", "talvorix")])]
    for k in (int(x) for x in a.pcs.split(",")):
        state = tempfile.mkdtemp(prefix="registration-")
        try:
            built = time.monotonic()
            with harness.Lan(state, a.instance, programs[0], pcs=k, drive=a.drive) as lan:
                print("\n%d PCs: the LAN took %.0f s to build" % (k, time.monotonic() - built))
                if a.delay != "0":
                    for pc in range(1, k + 1):
                        lan.slow_link(pc, a.delay)
                for program in programs:
                    work = tempfile.mkdtemp(prefix="run-", dir=state)
                    report(program, k, a, run_once(lan, program, k, a, work))
                    clear_share(lan)
        except harness.Skip as e:
            print("%d PCs: the machine cannot host the LAN: %s" % (k, e))
        finally:
            shutil.rmtree(state, ignore_errors=True)


if __name__ == "__main__":
    main()
