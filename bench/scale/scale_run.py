"""Many talvorix stations on this machine in one tmpfs directory, started as an operator would.

A Run starts a coordinator with --stations N and then N - 1 joining stations, each only after
the one before has shown its title ("Station # n"), so that no two registrations overlap. With
a spacing the joining stations start that many (protocol) seconds apart without waiting for
each other, 0 for all at once: not what an operator should do, and it shows what happens when
registrations pile up on the lock.

Every station's plain output goes to its own file beside (never inside) the shared directory.
A watcher reads the sync file's 24-byte header every few milliseconds and stamps the moments of
each pass: the go signal, the start barrier's countdown reaching 0, the first and the last
finish-barrier update. Each station's peak RSS is its VmHWM, sampled while it runs.

Used by bench/scale/run and bench/scale/syscalls; a benchmark helper, not a test.
"""

import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "lib"))
from stations import Station, pass_sizes  # noqa: E402

TITLE = re.compile(r"TALVORIX   Version 1\.61   Station # (\d+)")
TIMEOUT_LINE = re.compile(r"^(Timed out[^\n]*)", re.M)
LOCK_PAUSE = 0.101
POLL_PAUSE = 0.111
HOLD = LOCK_PAUSE + POLL_PAUSE  # a barrier's lock hold: the lock pause and the locked read
LOCK_BUDGET = 320


class Watcher:
    """Reads the header every `period` seconds and records (time, header) at every change."""

    def __init__(self, path, period):
        self.path = path
        self.period = period
        self.changes = []
        self.barrier = None  # "files" once the run file has said so, else "lock"
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def look_at_run_file(self):
        try:
            with open(os.path.join(os.path.dirname(self.path), "TALVORIX.RUN")) as f:
                text = f.read()
        except OSError:
            return
        if "\nphase go\n" in text or "\nphase measuring\n" in text:
            self.barrier = "files" if "\nbarrier files\n" in text else "lock"

    def run(self):
        fd = -1
        last = None
        looks = 0
        while not self.stop.is_set():
            looks += 1
            if self.barrier is None and looks % 50 == 0:
                self.look_at_run_file()
            if fd < 0:
                try:
                    fd = os.open(self.path, os.O_RDONLY)
                except FileNotFoundError:
                    time.sleep(self.period)
                    continue
            raw = os.pread(fd, 24, 0)
            if len(raw) == 24:
                fields = struct.unpack("<HHHHiiiHH", raw)
                if fields != last:
                    self.changes.append((time.monotonic(), fields))
                    last = fields
            time.sleep(self.period)
        if fd >= 0:
            os.close(fd)

    def close(self):
        self.stop.set()
        self.thread.join(5)

    def passes(self):
        """Per pass: the moments of go, start countdown 0, first finish update, finish 0."""
        found = []
        current = None
        for t, (_, go, start, finish, *_rest, count) in self.changes:
            if go == 1 and start == count and finish == count and count > 0:
                if current is None or "go" in current and current.get("finish_done"):
                    current = {"go": t, "stations": count}
                    found.append(current)
            if current is None:
                continue
            if go == 1 and start == 0 and "start_done" not in current:
                current["start_done"] = t
            if go == 0 and "finish_first" not in current and "start_done" in current:
                current["finish_first"] = t
            if go == 0 and finish == 0 and "finish_done" not in current:
                current["finish_done"] = t
        return found


class Member:
    """One station of a run and what the run learns about it."""

    def __init__(self, number, station):
        self.number = number  # the order of starting, 1 for the coordinator
        self.station = station
        self.registered = None
        self.code = None
        self.maxrss_kb = None

    def output(self):
        return self.station.output()

    def title_number(self):
        m = TITLE.search(self.output())
        return int(m.group(1)) if m else None


class Run:
    """One run of n stations; use as a context manager so that nothing survives it."""

    def __init__(self, talvorix, workdir, n, args, time_scale=1.0, spacing=None,
                 register_timeout=60.0, extra_env=None, prefix=None):
        self.talvorix = talvorix
        self.n = n
        self.args = list(args)
        self.time_scale = time_scale
        self.spacing = spacing  # None: staggered; seconds between starts otherwise
        self.register_timeout = register_timeout
        self.prefix = prefix or (lambda number: [])  # a command that runs station `number`
        self.base = tempfile.mkdtemp(prefix="scale-", dir=workdir)
        self.share = os.path.join(self.base, "share")
        self.outs = os.path.join(self.base, "out")
        os.mkdir(self.share)
        os.mkdir(self.outs)
        self.extra_env = extra_env
        self.stations = []
        self.watcher = Watcher(os.path.join(self.share, "TALVORIX.SYN"),
                               max(0.0005, 0.002 / max(1.0, time_scale)))
        self.stagger_seconds = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        for s in self.stations:
            s.station.kill(signal.SIGKILL)
        self.reap(10)
        for s in self.stations:
            s.station.__exit__(None, None, None)
        self.watcher.close()
        shutil.rmtree(self.base, ignore_errors=True)
        return False

    def spawn(self, args):
        number = len(self.stations) + 1
        station = Station(self.share, args, stdin="null", binary_path=self.talvorix,
                          time_scale=None if self.time_scale == 1.0 else self.time_scale,
                          env=self.extra_env, prefix=self.prefix(number),
                          output_file=os.path.join(self.outs, "%03d.txt" % number))
        s = Member(number, station)
        self.stations.append(s)
        return s

    def wait_registered(self, s):
        deadline = time.monotonic() + self.register_timeout
        while time.monotonic() < deadline:
            if TITLE.search(s.output()):
                s.registered = time.monotonic()
                return True
            if self.try_reap(s):
                return False
            time.sleep(0.005)
        return False

    def start(self):
        """Starts all stations; returns False when one never showed its title."""
        t0 = time.monotonic()
        coord = self.spawn(self.args + ["--stations", str(self.n)])
        if not self.wait_registered(coord):
            return False
        if self.spacing is None:
            for _ in range(self.n - 1):
                if not self.wait_registered(self.spawn(["JOIN", "--no-direct"])):
                    return False
        else:
            joiners = []
            for _ in range(self.n - 1):
                joiners.append(self.spawn(["JOIN", "--no-direct"]))
                time.sleep(self.spacing / self.time_scale)
            for s in joiners:
                self.wait_registered(s)
        self.stagger_seconds = time.monotonic() - t0
        return True

    @staticmethod
    def try_reap(s):
        """True once the station has ended; its code and peak RSS are then known."""
        if s.code is None:
            s.code = s.station.proc.poll()
        return s.code is not None

    @staticmethod
    def sample_hwm(s):
        """Keeps the station's VmHWM (peak RSS of its own image). wait4's ru_maxrss is no use
        here: it keeps the high-water mark of the forked interpreter from before the exec."""
        try:
            with open("/proc/%d/status" % s.station.proc.pid) as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        kb = int(line.split()[1])
                        s.maxrss_kb = max(s.maxrss_kb or 0, kb)
        except (FileNotFoundError, ProcessLookupError, ValueError):
            pass

    def reap(self, timeout):
        """Collects exit codes and peak RSS; kills what is still running at the deadline."""
        deadline = time.monotonic() + timeout
        while True:
            left = [s for s in self.stations if s.code is None]
            if not left:
                return True
            for s in left:
                self.sample_hwm(s)
                self.try_reap(s)
            if time.monotonic() > deadline:
                for s in left:
                    s.station.kill(signal.SIGKILL)
                deadline = time.monotonic() + 10
            time.sleep(0.05)

    def summary(self, expected_sizes):
        """What every station did: codes, numbers, passes, time-outs."""
        outputs = [s.output() for s in self.stations]
        numbers = [s.title_number() for s in self.stations]
        timeouts = {}
        for out in outputs:
            for m in TIMEOUT_LINE.finditer(out):
                timeouts[m.group(1)] = timeouts.get(m.group(1), 0) + 1
        complete = sum(1 for s, out in zip(self.stations, outputs)
                       if s.code == 0 and
                       pass_sizes(out) == expected_sizes)
        endings = {}
        for s, out in zip(self.stations, outputs):
            if s.code != 0 and not TIMEOUT_LINE.search(out):
                lines = [line for line in out.splitlines() if line.strip()]
                key = "exit %s after %r" % (s.code, lines[-1] if lines else "")
                endings[key] = endings.get(key, 0) + 1
        given = [x for x in numbers if x is not None]
        return {
            "complete": complete,
            "codes": sorted({s.code for s in self.stations}),
            "numbers_distinct": len(set(given)) == len(given),
            "numbers": given,
            "duplicates": sorted({x for x in given if given.count(x) > 1}),
            "timeouts": timeouts,
            "endings": endings,
            "maxrss_kb": [s.maxrss_kb for s in self.stations if s.maxrss_kb is not None],
        }


def build(build_dir):
    subprocess.run(["cmake", "--build", build_dir, "-j8", "--target", "talvorix"], check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(os.path.abspath(build_dir), "bin", "talvorix")
