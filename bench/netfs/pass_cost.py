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
                             [--sizes 32768,65535,32767] [--time-scale 1] [--detail]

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
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "lib"))
sys.path.insert(0, os.path.join(ROOT, "bench", "scale"))
import lan as harness  # noqa: E402
import scale_run  # noqa: E402
from stations import Station, loop_sizes  # noqa: E402

CALL = re.compile(r"^\d+ +(\d+\.\d+) (\w+)\((.*)\) += (-?\d+)(?:<[^<>]*>)?(?: [A-Z]\w*(?: \([^)]*\))?)? "
                  r"<(\d+\.\d+)>$")
UNFINISHED = re.compile(r"^(\d+) +(.*) <unfinished \.\.\.>$")
RESUMED = re.compile(r"^(\d+) +\d+\.\d+ <\.\.\. (\w+) resumed>(.*)$")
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
    pending = {}  # pid -> the start of its call that another thread's line interrupted
    with open(log, encoding="latin-1") as f:
        for line in f:
            line = line.rstrip("\n")
            unfinished = UNFINISHED.match(line)
            if unfinished:
                pending[unfinished.group(1)] = unfinished.group(2)
                continue
            resumed = RESUMED.match(line)
            if resumed and resumed.group(1) in pending:
                line = resumed.group(1) + " " + pending.pop(resumed.group(1)) + resumed.group(3)
            m = CALL.match(line)
            if not m:
                continue
            t, name, args, result, duration = m.groups()
            path = path_of(args)
            count = offset = None
            pos = POSITIONED.search(args)
            if pos and name in ("pread64", "pwrite64"):
                count, offset = int(pos.group(1)), int(pos.group(2))
            out.append((float(t), name, path, count, offset, int(result), float(duration)))
    out.sort(key=lambda c: c[0])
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


class ArrivalWatcher:
    """Stamps, on the server's copy of the share, every new word in the station files of
    stations 2 to K: (wall time, station, phase, pass)."""

    PHASE = re.compile(r"^phase (\w+) (\d+)", re.M)

    def __init__(self, share, k, period):
        self.share, self.k, self.period = share, k, period
        self.words = []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        seen = {}
        while not self.stop.is_set():
            for n in range(2, self.k + 1):
                path = os.path.join(self.share, "TALVORIX.S%s%s" % (
                    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[n // 36],
                    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[n % 36]))
                try:
                    st = os.stat(path)
                except OSError:
                    continue
                key = (st.st_ino, st.st_mtime_ns, st.st_size)
                if seen.get(n) == key:
                    continue
                seen[n] = key
                try:
                    with open(path, encoding="latin-1") as f:
                        m = self.PHASE.search(f.read())
                except OSError:
                    continue
                if m:
                    self.words.append((time.time(), n, m.group(1), int(m.group(2))))
            time.sleep(self.period)

    def close(self):
        self.stop.set()
        self.thread.join(5)


def start_barrier_detail(trace, arrivals, passes, wall_offset):
    """Per pass, where the start barrier's time goes, from the go signal (the header watcher's
    stamp) to the start countdown 0: the stations' arrivals as the server saw them, and the
    coordinator's looks (each from its listing's open of the directory to its next pause)."""
    out = []
    for number, p in enumerate(passes, 1):
        if "start_done" not in p:
            continue
        go, done = p["go"] + wall_offset, p["start_done"] + wall_offset
        first = {}
        for t, station, phase, n in arrivals:
            if n == number and phase in ("measuring", "finishing"):
                first.setdefault(station, t)
        landed = sorted(t - go for t in first.values())
        span = [c for c in trace if go - 0.5 <= c[0] <= done + 0.05]
        looks = []
        current = None
        lock = None
        station_file = re.compile(r"TALVORIX\.S[0-9A-Z]{2}$")
        for c in span:
            opens_file = c[1] in ("openat", "open") and station_file.match(os.path.basename(c[2]))
            if c[1] in ("openat", "open") and c[2] == "." or opens_file and current is None:
                # A look: a listing, or the start barrier's reads without one.
                current = {"start": c[0] - go, "stats": 0, "reads": 0,
                           "list_end": None if c[2] == "." else c[0] - go}
                looks.append(current)
                if c[2] == ".":
                    continue
            elif current is not None and c[1] in ("newfstatat", "fstatat64", "statx") \
                    and current["list_end"] is None:
                current["stats"] += 1
            if current is not None and opens_file:
                if current["list_end"] is None:
                    current["list_end"] = c[0] - go
                current["reads"] += 1
            elif c[1] in ("clock_nanosleep", "nanosleep") and current is not None:
                current["end"] = c[0] - go
                if current["list_end"] is None:
                    current["list_end"] = current["end"]
                current = None
            if c[1] == "mkdir" and c[2] == LOCK_DIR and c[5] == 0 and c[0] >= go:
                lock = c[0] - go
        out.append({"pass": number, "barrier": done - go, "landed": landed, "looks": looks,
                    "lock": lock})
    return out


def print_start_detail(details, k):
    for d in details:
        landed = d["landed"]
        print("  start barrier of pass %d: %.3f s; %d of %d arrivals on the server, first %s, "
              "median %s, last %s after the go signal; the countdown's lock taken at %s" % (
                  d["pass"], d["barrier"], len(landed), k - 1,
                  "%.3f" % landed[0] if landed else "-",
                  "%.3f" % statistics.median(landed) if landed else "-",
                  "%.3f" % landed[-1] if landed else "-",
                  "%.3f" % d["lock"] if d["lock"] is not None else "-"))
        for look in d["looks"]:
            if look["start"] < -0.2:
                continue
            print("    look at %.3f: listing %.0f ms (%d stats), %d files read, to %.3f" % (
                look["start"], 1000 * ((look["list_end"] or look["start"]) - look["start"]),
                look["stats"], look["reads"], look.get("end", float("nan"))))


def sweep(lan, talvorix, k, a, work):
    """One run of K stations with this program; returns what it measured."""
    start, stop, step = (int(x) for x in a.sizes.split(","))
    sizes = loop_sizes(start, stop, step)
    trace_log = os.path.join(work, "coordinator.strace")
    scale = a.time_scale
    watcher = scale_run.Watcher(os.path.join(lan.share, "TALVORIX.SYN"), 0.002)
    wall_offset = time.time() - time.monotonic()
    arrivals = ArrivalWatcher(lan.share, k, 0.003) if a.detail else None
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
        if arrivals:
            arrivals.close()
    registered = [t for t, fields in watcher.changes if fields[-1] == k]
    trace = calls(trace_log)
    return {
        "codes": codes,
        "registration": registered[0] - launched if registered else None,
        "passes": watcher.passes(),
        "collections": collections_of(trace),
        "holds": lock_holds(trace),
        "sizes": sizes,
        "start_detail": start_barrier_detail(trace, arrivals.words, watcher.passes(),
                                             wall_offset) if arrivals else None,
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
    passes = r["passes"]
    gaps = ["%.2f s" % (b["go"] - a["finish_done"]) for a, b in zip(passes, passes[1:])
            if "finish_done" in a]
    if gaps:
        print("  from the finish write to the next go signal (the collection and the go's lock): "
              + ", ".join(gaps))
    if r.get("start_detail"):
        print_start_detail(r["start_detail"], k)
    for i, span in enumerate(r["collections"], 1):
        wall = max(c[0] + c[6] for c in span) - span[0][0] if span else 0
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
    p.add_argument("--detail", action="store_true",
                   help="also stamp the station files' words on the server and print where each "
                        "start barrier's time goes")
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
