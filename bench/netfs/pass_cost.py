#!/usr/bin/env python3
"""The cost of a pass beyond the protocol's own pauses, on the network-drive harness: K PCs on
sshfs or on the replicated GlusterFS volume, every PC's link delayed by wirefilter (1 ms each way
by default), one station per PC.

For each K the LAN is built once, and each station program given (--talvorix, e.g. the build
before and after a change) runs one sweep on it: the coordinator on pc1 with --stations K under
strace, and the K - 1 joining stations started together on pc2..pcK (or --stagger seconds
apart). Two watchers on the host read the server's copy of the share, beside the network (on
GlusterFS server 1's bricks): one stamps every change of the sync file's header, the other every
change of a station file's word.

It prints for each program and K:
  - which barrier the run used, how many stations exited 0 and printed a figure for every pass,
    whether the station numbers are 1..K, and the time-outs the stations printed;
  - registration: from the start of the joining stations to the K-th registration, beside the
    lock budget of a registering station (320 tries, each a 101 ms pause and a round trip), and
    the first go signal, with the coordinator's calls on the drive and its pauses in between;
  - per pass the start barrier (the go signal to the start countdown 0) and the finish barrier
    (on the lock barrier the first update of the finish countdown to its 0 plus a hold; on the
    file barrier the first station file that says the pass's finish to the finish write),
    beside the least time the lock barrier allows (K holds of 101 ms + 111 ms), and from the
    last station file of the pass to the coordinator's write that ends each barrier;
  - per pass the coordinator's collection (from its first read of a result slot to its next lock
    try or pause): the reads of the slots, and beside them the other calls it makes on the drive
    in that time (the station files, the result files and the record), as calls and summed time;
  - the coordinator's lock holds: calls and time from the taken lock to its release.
Each call on a FUSE mount with direct_io and no attribute cache is at least one round trip.
A program whose registration cannot take the K stations leaves the coordinator in its start
wait: the run is given up once --register-bound seconds have passed without the count at K.

    bench/netfs/pass_cost.py [--talvorix BIN ...] [--pcs 3,24,64] [--delay 1] [--seconds 12]
                             [--sizes 32768,65535,32767] [--time-scale 1]
                             [--drive sshfs|gluster-dr] [--stagger S] [--register-bound S]
                             [--run-bound S] [--keep DIR] [--detail]

Needs root, network namespaces, FUSE, vde2 and strace (as the netfs tests do), and for
gluster-dr the GlusterFS server and client. A benchmark: it prints figures and asserts nothing.
"""

import argparse
import collections
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "lib"))
sys.path.insert(0, os.path.join(ROOT, "bench", "scale"))
sys.path.insert(0, HERE)
import lan as harness  # noqa: E402
import registration  # noqa: E402
import scale_run  # noqa: E402
import sync_files  # noqa: E402
from stations import Station, kbps_figures, loop_sizes  # noqa: E402

CALL = re.compile(r"^\d+ +(\d+\.\d+) (\w+)\((.*)\) += (-?\d+)(?:<[^<>]*>)?(?: [A-Z]\w*(?: \([^)]*\))?)? "
                  r"<(\d+\.\d+)>$")
UNFINISHED = re.compile(r"^(\d+) +(.*) <unfinished \.\.\.>$")
RESUMED = re.compile(r"^(\d+) +\d+\.\d+ <\.\.\. (\w+) resumed>(.*)$")
FD = re.compile(r"^\d+<([^<>]*)>")
POSITIONED = re.compile(r", (\d+), (\d+)$")
LOCK_DIR = "TALVORIX.$$$"
REGISTER_BUDGET = 320
PAUSES = ("clock_nanosleep", "nanosleep")


def path_of(args, name=""):
    """The object of a call: the quoted name of a call at the current directory, or of one at a
    directory's descriptor (newfstatat, statx, openat, ...: the name in that directory), else the
    path of its descriptor, else its first quoted argument."""
    quoted = re.search(r'"([^"]*)"', args)
    if args.startswith("AT_FDCWD") and quoted:
        return quoted.group(1)
    fd = FD.match(args)
    if fd and quoted and quoted.group(1) and (name.endswith("at") or name == "statx") and \
            args[fd.end():].startswith(", \""):
        return os.path.join(fd.group(1), quoted.group(1))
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
            path = path_of(args, name)
            count = offset = None
            pos = POSITIONED.search(args)
            if pos and name in ("pread64", "pwrite64"):
                count, offset = int(pos.group(1)), int(pos.group(2))
            out.append((float(t), name, path, count, offset, int(result), float(duration)))
    out.sort(key=lambda c: c[0])
    return out


def kind(path, call=None):
    """What a call on the drive touches; None for what is not on the drive."""
    name = os.path.basename(path)
    # The stations run in the share, so a relative name is on the drive.
    if not path or (path.startswith("/") and "/mnt/pc" not in path):
        return None
    if call == "getdents64":
        return "listings"
    if name == "TALVORIX.SYN":
        return "sync file"
    if name == LOCK_DIR:
        return "lock dir"
    if name == "TALVORIX.DAT":
        return "test file"
    if re.match(r"^TALVORIX\.[ST][0-9A-Z]{2}$", name):
        return "station files"
    if re.match(r"^TALVORIX\.K[0-9A-Z]{2}$", name):
        return "claims"
    if name in ("TALVORIX.REG", "TALVORIX.RE$"):
        return "register"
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
                                      trace[j][1] in PAUSES):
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


def by_kind(span, pauses=False):
    """{kind: [calls, seconds in them]} of the calls on the drive, the slot reads apart, and
    with `pauses` the pauses."""
    out = collections.OrderedDict()
    for c in span:
        k = "slot reads" if is_slot_read(c) else kind(c[2], c[1])
        if pauses and c[1] in PAUSES:
            k = "pauses"
        if k is None:
            continue
        entry = out.setdefault(k, [0, 0.0])
        entry[0] += 1
        entry[1] += c[6]
    return out


def server_dirs(lan):
    """Where the host reads the server's copy of the share: on sshfs the shared directory; on
    the replicated GlusterFS volume server 1's two bricks (one of each replica set), so that
    the watchers poll no client of the volume beside the stations."""
    if lan.drive == "gluster-dr":
        bricks = [os.path.join(lan.dir, "gluster", "srv1", "brick%d" % n) for n in (1, 2)]
        if all(os.path.isdir(b) for b in bricks):
            return bricks
    return [lan.share]


class HeaderWatcher(scale_run.Watcher):
    """The watcher of the sync file's header, in whichever of the directories holds it (a file
    of a distributed volume lies in one brick; a renamed one may leave a pointer in the
    other)."""

    def __init__(self, dirs, period):
        self.dirs = dirs
        super().__init__(os.path.join(dirs[0], "TALVORIX.SYN"), period)

    @property
    def path(self):
        for d in self.dirs:
            candidate = os.path.join(d, "TALVORIX.SYN")
            if os.path.isfile(candidate) and os.path.getsize(candidate) >= 24:
                return candidate
        return os.path.join(self.dirs[0], "TALVORIX.SYN")

    @path.setter
    def path(self, _value):
        pass

    def look_at_run_file(self):
        for d in self.dirs:
            try:
                with open(os.path.join(d, "TALVORIX.RUN")) as f:
                    text = f.read()
            except OSError:
                continue
            if "\nphase go\n" in text or "\nphase measuring\n" in text:
                self.barrier = "files" if "\nbarrier files\n" in text else "lock"
                return


class StationFiles:
    """Reads the server's copy of the station files every `period` seconds and records
    (time, station number, word, pass) whenever a station's word or pass changes."""

    NAME = re.compile(r"^TALVORIX\.S([0-9A-Z]{2})$")

    def __init__(self, dirs, period):
        self.dirs = dirs
        self.period = period
        self.changes = []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        seen = {}
        words = {}
        while not self.stop.is_set():
            for d in self.dirs:
                try:
                    names = os.listdir(d)
                except OSError:
                    continue
                for name in names:
                    m = self.NAME.match(name)
                    if not m:
                        continue
                    try:
                        st = os.stat(os.path.join(d, name))
                    except OSError:
                        continue
                    key = (d, name)
                    stamp = (st.st_ino, st.st_size, st.st_mtime_ns)
                    if seen.get(key) == stamp or st.st_size == 0:
                        continue
                    seen[key] = stamp
                    number = int(m.group(1), 36)
                    word = sync_files.station_word(d, number)
                    if word is None:
                        continue
                    value = (word["phase"], word["pass"])
                    if words.get(number) != value:
                        words[number] = value
                        self.changes.append((time.monotonic(), number) + value)
            time.sleep(self.period)

    def close(self):
        self.stop.set()
        self.thread.join(5)

    def of_pass(self, word, number):
        """The moments at which a station's file first said `word` of pass `number`."""
        firsts = {}
        for t, station, phase, p in self.changes:
            if phase == word and p == number and station not in firsts:
                firsts[station] = t
        return sorted(firsts.values())


def registration_to_go(trace, counted, go, offset):
    """The coordinator's calls from the header's count reaching K to its first go signal
    (monotonic times; `offset` turns them into the trace's wall-clock times)."""
    if counted is None or go is None:
        return None
    lo, hi = counted + offset, go + offset
    return [c for c in trace if lo <= c[0] <= hi]


def ended(member, deadline):
    """The station's exit code once it ends by `deadline` (monotonic), else None (killed)."""
    try:
        return member.proc.wait(max(0.01, deadline - time.monotonic()))
    except subprocess.TimeoutExpired:
        return None


def end(member):
    """Kills the station's session if it still runs, and reaps it."""
    if member.running():
        try:
            os.killpg(member.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    try:
        member.proc.wait(30)
    except subprocess.TimeoutExpired:
        pass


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
    dirs = server_dirs(lan)
    watcher = HeaderWatcher(dirs, 0.002)
    files = StationFiles(dirs, 0.01)
    members = []
    outputs = []
    given_up = None
    # strace stamps calls with the wall clock, the watchers with the monotonic one.
    offset = time.time() - time.monotonic()
    try:
        coordinator = Station(
            lan.mnt(1), ["COST", str(a.seconds), str(start), str(stop), str(step),
                         "--stations", str(k)],
            time_scale=scale, stdin="null", binary_path=talvorix, new_session=True,
            prefix=lan.enter(1) + ["strace", "-f", "-qq", "-ttt", "-T", "-y", "-o", trace_log,
                                   "--"],
            output_file=os.path.join(work, "out-1.txt"))
        members.append(coordinator)
        coordinator.wait_for("Waiting for other stations", 120)
        launched = time.monotonic()
        for pc in range(2, k + 1):
            members.append(Station(lan.mnt(pc), [], time_scale=scale, stdin="null",
                                   binary_path=talvorix, new_session=True,
                                   prefix=lan.enter(pc),
                                   output_file=os.path.join(work, "out-%d.txt" % pc)))
            if a.stagger:
                time.sleep(a.stagger)
        # A program whose registration cannot take K stations (the lock's budget) would leave
        # the coordinator in its start wait for 1332 s: the run is given up at the bound.
        bound = time.monotonic() + a.register_bound + k * a.stagger
        while time.monotonic() < bound and coordinator.running():
            if any(fields[-1] == k for _, fields in watcher.changes):
                break
            time.sleep(0.1)
        else:
            if coordinator.running():
                given_up = a.register_bound + k * a.stagger
        if given_up is None:
            per_pass = a.seconds / scale + 10 + 2 * k * 0.3 / scale
            deadline = time.monotonic() + (a.run_bound or 120 + len(sizes) * per_pass + 2 * k)
            codes = [ended(m, deadline) for m in members]
        else:
            codes = [None] * len(members)
    finally:
        # The joining stations first, so that none outlives the coordinator's end on a lost
        # lock; each whole session, the coordinator's strace with it.
        for m in reversed(members):
            end(m)
        for m in members:
            outputs.append(m.output())
        watcher.close()
        files.close()
    registered = [t for t, fields in watcher.changes if fields[-1] == k]
    first_go = registration.first_go(watcher)[0]
    trace = calls(trace_log)
    passes = watcher.passes()
    for number, p in enumerate(passes, 1):
        for word, key in (("measuring", "arrivals"), ("finishing", "finishes")):
            p[key] = files.of_pass(word, number)
    timeouts = collections.Counter()
    for o in outputs:
        for m in scale_run.TIMEOUT_LINE.finditer(o):
            timeouts[m.group(1)] += 1
    return {
        "codes": codes,
        "given_up": given_up,
        "registration": registered[0] - launched if registered else None,
        "count": max((fields[-1] for _, fields in watcher.changes), default=0),
        "first_go": first_go - launched if first_go is not None else None,
        "to_go": registration_to_go(trace, registered[0] if registered else None, first_go,
                                    offset),
        "barrier": watcher.barrier,
        "passes": passes,
        "collections": collections_of(trace),
        "holds": lock_holds(trace),
        "sizes": sizes,
        "figures": [len(kbps_figures(o)) for o in outputs],
        "numbers": sorted(int(m.group(1)) for m in (registration.TITLE.search(o)
                                                     for o in outputs) if m),
        "timeouts": timeouts,
        "start_detail": start_barrier_detail(
            trace, [(t + offset,) + tuple(rest) for t, *rest in files.changes if rest[0] != 1],
            passes,
            offset) if a.detail else None,
    }


def seconds(x):
    return "%.2fs" % x if x is not None else "-"


def report(name, k, a, r):
    scale = a.time_scale
    hold = scale_run.HOLD / scale
    print("\n%s, %d stations on %s, %s ms delay each way on every link, time scale %g; "
          "load %s" % (name, k, a.drive, a.delay, scale, load()))
    ok = sum(1 for c in r["codes"] if c == 0)
    print("  exit 0: %d of %d stations; barrier: %s" % (ok, k, r["barrier"] or "-"))
    complete = sum(1 for n in r["figures"] if n == len(r["sizes"]))
    print("  completed every pass (%d): %d of %d stations; numbers 1..%d %s" % (
        len(r["sizes"]), complete, k, k,
        "yes" if r["numbers"] == list(range(1, k + 1)) else
        "NO (%d shown, %d distinct)" % (len(r["numbers"]), len(set(r["numbers"])))))
    for message, count in sorted(r["timeouts"].items()):
        print("  %d x %r" % (count, message))
    if r["given_up"] is not None:
        print("  given up: the count was %d of %d after %.0f s" % (r["count"], k, r["given_up"]))
    budget = REGISTER_BUDGET * scale_run.LOCK_PAUSE / scale
    if r["registration"] is not None and a.stagger:
        print("  registration of %d stations started %g s apart: %.2f s" % (
            k - 1, a.stagger, r["registration"]))
    elif r["registration"] is not None:
        print("  registration of %d stations started together: %.2f s; a registering station's "
              "lock budget is %d tries, at least %.1f s (%.0f%% of it used by the last)" % (
                  k - 1, r["registration"], REGISTER_BUDGET, budget,
                  100 * r["registration"] / budget))
    if r["first_go"] is not None:
        gap = r["first_go"] - r["registration"] if r["registration"] is not None else None
        print("  first go signal: %.2f s after the start, %s after the K-th registration" % (
            r["first_go"], seconds(gap)))
        if r["to_go"]:
            span = r["to_go"]
            parts = ", ".join("%s %d calls %.1f ms" % (key, n, s * 1000)
                              for key, (n, s) in by_kind(span, pauses=True).items())
            print("    the coordinator in that gap: %s" % parts)
    least = k * hold
    print("  %-5s %13s %11s %14s %14s %15s %14s" % (
        "pass", "start barrier", "least lock", "last arrival", "finish barrier",
        "last finish", "per hold beyond"))
    print("  %-5s %13s %11s %14s %14s %15s %14s" % (
        "", "(go to 0)", "", "to the 0", "(first finish)", "to the write", "(lock barrier)"))
    for i, p in enumerate(r["passes"], 1):
        sb = p["start_done"] - p["go"] if "start_done" in p else None
        if r["barrier"] == "files":
            fb = (p["finish_done"] - p["finishes"][0]
                  if "finish_done" in p and p["finishes"] else None)
        else:
            fb = (p["finish_done"] - p["finish_first"] + hold
                  if "finish_done" in p and "finish_first" in p else None)
        arrival = (p["start_done"] - p["arrivals"][-1]
                   if "start_done" in p and p["arrivals"] else None)
        finish = (p["finish_done"] - p["finishes"][-1]
                  if "finish_done" in p and p["finishes"] else None)
        beyond = ("%.1f ms" % ((sb - least) / k * 1000) if sb and r["barrier"] != "files"
                  else "-")
        print("  %-5d %13s %10.2fs %14s %14s %15s %14s" % (
            i, seconds(sb), least, seconds(arrival), seconds(fb), seconds(finish), beyond))
        following = r["passes"][i]["go"] - p["go"] if i < len(r["passes"]) else None
        print("        %sgo signal to the next: %s" % (
            "station files of the pass seen: %d arrivals, %d finishes; " % (
                len(p["arrivals"]), len(p["finishes"])) if r["barrier"] == "files" else "",
            seconds(following)))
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
    sys.stdout.flush()


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--talvorix", action="append",
                   help="a station program (repeat for before and after); default build/bin")
    p.add_argument("--pcs", default="3,24,64")
    p.add_argument("--drive", default="sshfs", help="sshfs, or gluster-dr (replicated)")
    p.add_argument("--delay", default="1", help="wirefilter's -d for every PC's link (0: none)")
    p.add_argument("--seconds", type=int, default=12)
    p.add_argument("--sizes", default="32768,65535,32767")
    p.add_argument("--time-scale", type=float, default=1.0)
    p.add_argument("--stagger", type=float, default=0.0,
                   help="seconds between the joining stations' starts (default: together)")
    p.add_argument("--register-bound", type=float, default=150.0,
                   help="seconds after the joining stations' start by which the count must "
                        "reach K, else the run is given up")
    p.add_argument("--run-bound", type=float,
                   help="seconds from the K-th registration by which every station must have "
                        "ended, else it is killed (default: from the passes and K)")
    p.add_argument("--instance", type=int, default=90)
    p.add_argument("--keep", help="a directory to keep each run's coordinator trace and the "
                                  "stations' output in")
    p.add_argument("--detail", action="store_true",
                   help="also stamp the station files' words on the server and print where each "
                        "start barrier's time goes")
    a = p.parse_args()
    programs = [os.path.abspath(t) for t in (a.talvorix or
                                             [os.path.join(ROOT, "build", "bin", "talvorix")])]
    for k in (int(x) for x in a.pcs.split(",")):
        state = tempfile.mkdtemp(prefix="pass-cost-")
        try:
            built = time.monotonic()
            with harness.Lan(state, a.instance, programs[0], pcs=k, drive=a.drive) as lan:
                print("\n%d PCs on %s: the LAN took %.0f s to build; load %s" % (
                    k, a.drive, time.monotonic() - built, load()))
                if a.delay != "0":
                    for pc in range(1, k + 1):
                        lan.slow_link(pc, a.delay)
                for program in programs:
                    work = tempfile.mkdtemp(prefix="run-", dir=state)
                    report(program, k, a, sweep(lan, program, k, a, work))
                    if a.keep:
                        kept = os.path.join(a.keep, "%s-%d-%s" % (
                            a.drive, k, program.strip("/").replace("/", "_")))
                        shutil.rmtree(kept, ignore_errors=True)
                        shutil.copytree(work, kept)
                    registration.clear_share(lan)
        except harness.Skip as e:
            print("%d PCs: the machine cannot host the LAN: %s" % (k, e))
        finally:
            shutil.rmtree(state, ignore_errors=True)


if __name__ == "__main__":
    main()
