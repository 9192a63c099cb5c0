#!/usr/bin/env python3
"""The cost of a pass beyond the protocol's own pauses, on the network-drive harness: K PCs on
sshfs, every PC's link delayed by wirefilter (1 ms each way by default), one station per PC.

For each K the LAN is built once, and each station program given (--talvorix, e.g. the build
before and after a change) runs one sweep on it: the coordinator on pc1 with --stations K under
strace, and the K - 1 joining stations started together on pc2..pcK. A watcher on the server's
copy of the sync file (read on the host, beside the network) stamps every header change.

It prints for each program and K:
  - registration: from the start of the joining stations to the K-th registration, beside the
    lock budget of a registering station (320 tries, each a 101 ms pause and a round trip);
  - per pass the start and the finish barrier beside the least time the lock allows (K holds
    of 101 ms + 111 ms), and what each hold costs beyond that;
  - per pass the coordinator's collection (from its first read of a result slot to its next lock
    try or pause): the reads of the slots, and beside them the other calls it makes on the drive
    in that time (the station files, the result files and the record), as calls and summed time;
  - the coordinator's lock holds: calls and time from the taken lock to its release.
Each call on a FUSE mount with direct_io and no attribute cache is at least one round trip.

    bench/netfs/pass_cost.py [--talvorix BIN ...] [--pcs 3,24,64] [--delay 1] [--seconds 12]
                             [--sizes 32768,65535,32767] [--time-scale 1]

Needs root, network namespaces, FUSE, vde2 and strace (as the netfs tests do). A benchmark: it
prints figures and asserts nothing.
"""

import argparse
import collections
import os
import re
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "lib"))
sys.path.insert(0, os.path.join(ROOT, "bench", "scale"))
import lan as harness  # noqa: E402
import scale_run  # noqa: E402
from stations import Station, loop_sizes  # noqa: E402

CALL = re.compile(r"^\d+ +(\d+\.\d+) (\w+)\((.*)\) += (-?\d+)(?: [A-Z]\w*(?: \([^)]*\))?)? "
                  r"<(\d+\.\d+)>$")
FD = re.compile(r"^\d+<([^<>]*)>")
POSITIONED = re.compile(r", (\d+), (\d+)$")
LOCK_DIR = "TALVORIX.$$$"
REGISTER_BUDGET = 320


def path_of(args):
    """The object of a call: the quoted name of a call at the current directory, else the path
    of its descriptor, else its first quoted argument."""
    quoted = re.search(r'"([^"]*)"', args)
    if args.startswith("AT_FDCWD") and quoted:
        return quoted.group(1)
    fd = FD.match(args)
    if fd:
        return fd.group(1)
    return quoted.group(1) if quoted else ""


def calls(log):
    """(time, name, object path, count, offset, result, duration) of every finished call."""
    out = []
    with open(log, encoding="latin-1") as f:
        for line in f:
            m = CALL.match(line.rstrip("\n"))
            if not m:
                continue
            t, name, args, result, duration = m.groups()
            path = path_of(args)
            count = offset = None
            pos = POSITIONED.search(args)
            if pos and name in ("pread64", "pwrite64"):
                count, offset = int(pos.group(1)), int(pos.group(2))
            out.append((float(t), name, path, count, offset, int(result), float(duration)))
    return out


def kind(path):
    """What a call on the drive touches; None for what is not on the drive."""
    name = os.path.basename(path)
    # The stations run in the share, so a relative name is on the drive.
    if not path or (path.startswith("/") and "/mnt/pc" not in path):
        return None
    if name == "TALVORIX.SYN":
        return "sync file"
    if name == LOCK_DIR:
        return "lock dir"
    if name == "TALVORIX.DAT":
        return "test file"
    if re.match(r"^TALVORIX\.[ST][0-9A-Z]{2}$", name):
        return "station files"
    if name.startswith("TALVORIX."):
        return "run file"
    return "result files"


def is_slot_read(c):
    return c[1] == "pread64" and kind(c[2]) == "sync file" and c[4] is not None and c[4] >= 24


def collections_of(trace):
    """Per pass: the coordinator's calls from its first slot read to its next lock try or
    pause."""
    spans = []
    i = 0
    while i < len(trace):
        if not is_slot_read(trace[i]):
            i += 1
            continue
        j = i
        # The next lock try is the next go signal's; after the last pass the end of the run
        # begins with its tones, the first pause.
        while j < len(trace) and not (trace[j][1] == "mkdir" and trace[j][2] == LOCK_DIR or
                                      trace[j][1] in ("clock_nanosleep", "nanosleep")):
            j += 1
        spans.append(trace[i:j])
        i = j
    return spans


def lock_holds(trace):
    """Per lock hold of the coordinator: its calls on the drive from the successful mkdir to the
    rmdir that releases it, both included."""
    holds = []
    current = None
    for c in trace:
        if c[1] == "mkdir" and c[2] == LOCK_DIR and c[5] == 0:
            current = [c]
        elif current is not None:
            if kind(c[2]):
                current.append(c)
            if c[1] == "rmdir" and c[2] == LOCK_DIR:
                holds.append(current)
                current = None
    return holds


def by_kind(span):
    """{kind: [calls, seconds in them]} of the calls on the drive, the slot reads apart."""
    out = collections.OrderedDict()
    for c in span:
        k = "slot reads" if is_slot_read(c) else kind(c[2])
        if k is None:
            continue
        entry = out.setdefault(k, [0, 0.0])
        entry[0] += 1
        entry[1] += c[6]
    return out


def sweep(lan, talvorix, k, a, work):
    """One run of K stations with this program; returns what it measured."""
    start, stop, step = (int(x) for x in a.sizes.split(","))
    sizes = loop_sizes(start, stop, step)
    trace_log = os.path.join(work, "coordinator.strace")
    scale = a.time_scale
    watcher = scale_run.Watcher(os.path.join(lan.share, "TALVORIX.SYN"), 0.002)
    members = []
    try:
        coordinator = Station(
            lan.mnt(1), ["COST", str(a.seconds), str(start), str(stop), str(step),
                         "--stations", str(k)],
            time_scale=scale, stdin="null", binary_path=talvorix, new_session=True,
            prefix=lan.enter(1) + ["strace", "-f", "-qq", "-ttt", "-T", "-y", "-o", trace_log,
                                   "--"],
            output_file=os.path.join(work, "out-1.txt"))
        members.append(coordinator)
        coordinator.wait_for("Waiting for other stations", 60)
        launched = time.monotonic()
        for pc in range(2, k + 1):
            members.append(Station(lan.mnt(pc), [], time_scale=scale, stdin="null",
                                   binary_path=talvorix, new_session=True,
                                   prefix=lan.enter(pc),
                                   output_file=os.path.join(work, "out-%d.txt" % pc)))
        per_pass = a.seconds / scale + 10 + 2 * k * 0.3 / scale
        codes = [m.wait(120 + len(sizes) * per_pass + 2 * k) for m in members]
    finally:
        for m in members:
            if m.running():
                m.kill()
                m.wait(30)
        watcher.close()
    registered = [t for t, fields in watcher.changes if fields[-1] == k]
    trace = calls(trace_log)
    return {
        "codes": codes,
        "registration": registered[0] - launched if registered else None,
        "passes": watcher.passes(),
        "collections": collections_of(trace),
        "holds": lock_holds(trace),
        "sizes": sizes,
    }


def report(name, k, a, r):
    scale = a.time_scale
    hold = scale_run.HOLD / scale
    print("\n%s, %d stations, %s ms delay each way on every link, time scale %g" % (
        name, k, a.delay, scale))
    ok = sum(1 for c in r["codes"] if c == 0)
    print("  exit 0: %d of %d stations" % (ok, k))
    budget = REGISTER_BUDGET * scale_run.LOCK_PAUSE / scale
    if r["registration"] is not None:
        print("  registration of %d stations started together: %.2f s; a registering station's "
              "lock budget is %d tries, at least %.1f s (%.0f%% of it used by the last)" % (
                  k - 1, r["registration"], REGISTER_BUDGET, budget,
                  100 * r["registration"] / budget))
    least = k * hold
    print("  %-5s %9s %14s %16s %15s %16s" % ("pass", "least", "start barrier", "per hold beyond",
                                              "finish barrier", "per hold beyond"))
    for i, p in enumerate(r["passes"], 1):
        sb = p["start_done"] - p["go"] if "start_done" in p else None
        fb = (p["finish_done"] - p["finish_first"] + hold
              if "finish_done" in p and "finish_first" in p else None)
        print("  %-5d %8.2fs %13s %15s %15s %15s" % (
            i, least, "%.2fs" % sb if sb else "-",
            "%.1f ms" % ((sb - least) / k * 1000) if sb else "-",
            "%.2fs" % fb if fb else "-",
            "%.1f ms" % ((fb - least) / k * 1000) if fb else "-"))
    for i, span in enumerate(r["collections"], 1):
        wall = span[-1][0] + span[-1][6] - span[0][0] if span else 0
        parts = ", ".join("%s %d calls %.1f ms" % (key, n, s * 1000)
                          for key, (n, s) in by_kind(span).items())
        print("  collection %d: %.1f ms to the next lock try or pause; %s" % (i, wall * 1000, parts))
    holds = r["holds"]
    if holds:
        ncalls = [len(h) for h in holds]
        times = [(h[-1][0] + h[-1][6] - h[0][0]) * 1000 for h in holds]
        print("  coordinator's lock holds: %d, calls on the drive per hold (mkdir to rmdir) "
              "median %d, time median %.1f ms beside its pauses of %.0f ms" % (
                  len(holds), statistics.median(ncalls), statistics.median(times),
                  hold * 1000))


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--talvorix", action="append",
                   help="a station program (repeat for before and after); default build/bin")
    p.add_argument("--pcs", default="3,24,64")
    p.add_argument("--delay", default="1", help="wirefilter's -d for every PC's link")
    p.add_argument("--seconds", type=int, default=12)
    p.add_argument("--sizes", default="32768,65535,32767")
    p.add_argument("--time-scale", type=float, default=1.0)
    p.add_argument("--instance", type=int, default=90)
    a = p.parse_args()
    programs = [os.path.abspath(t) for t in (a.talvorix or
                                             [os.path.join(ROOT, "build", "bin", "talvorix")])]
    for k in (int(x) for x in a.pcs.split(",")):
        state = tempfile.mkdtemp(prefix="pass-cost-")
        try:
            with harness.Lan(state, a.instance, programs[0], pcs=k) as lan:
                for pc in range(1, k + 1):
                    lan.slow_link(pc, a.delay)
                for program in programs:
                    work = tempfile.mkdtemp(prefix="run-", dir=state)
                    report(program, k, a, sweep(lan, program, k, a, work))
        except harness.Skip as e:
            print("%d PCs: the machine cannot host the LAN: %s" % (k, e))
        finally:
            shutil.rmtree(state, ignore_errors=True)


if __name__ == "__main__":
    main()
