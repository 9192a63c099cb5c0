"""The network-drive harness from Python: a LAN of PCs with sshfs mounts (harness.sh), stations
started in a PC's network namespace and current directory, their plain output read as it comes,
and readers for the files a run leaves in the share.

Every wait here has a deadline, so that no test can hang on a stale mount or a silent station.
"""

import os
import re
import signal
import struct
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
HARNESS = os.path.join(HERE, "harness.sh")
SKIP = 77

SYNC_FILE = "TALVORIX.SYN"
LOCK_DIR = "TALVORIX.$$$"
TEST_FILE = "TALVORIX.DAT"
SHARED_OBJECTS = (SYNC_FILE, LOCK_DIR, TEST_FILE)


class Skip(Exception):
    """The machine cannot host the LAN; the test reports itself skipped."""


class Failure(AssertionError):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def log(*parts):
    print(time.strftime("%H:%M:%S"), *parts, flush=True)


class Station:
    """One station program running on a PC, with its output collected line by line."""

    def __init__(self, lan, pc, args, scale, keys, tag):
        self.pc = pc
        self.tag = tag
        self.lines = []
        self.started = time.monotonic()
        self.ended = None
        self._cond = threading.Condition()
        env = dict(os.environ)
        env.pop("TERM", None)
        if scale is not None:
            env["TALVORIX_TIME_SCALE"] = str(scale)
        cmd = ["nsenter", "--net=/run/netns/%s" % lan.pc_ns(pc), "--", lan.talvorix] + list(args)
        self.proc = subprocess.Popen(
            cmd, cwd=lan.mnt(pc), env=env,
            stdin=subprocess.PIPE if keys == "pipe" else subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
        # nsenter execs the program, so this pid is the station's; tear-down ends it by this file.
        self._pid_file = os.path.join(lan.dir, "run", "proc-%s-talvorix.pid" % tag)
        with open(self._pid_file, "w") as f:
            f.write(str(self.proc.pid))
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode("latin-1").rstrip("\r\n")
            with self._cond:
                self.lines.append(line)
                self._cond.notify_all()
        with self._cond:
            self._cond.notify_all()

    def text(self):
        with self._cond:
            return "\n".join(self.lines)

    def wait_for(self, pattern, timeout, start=0):
        """Index of the first output line at or after `start` matching `pattern`."""
        rx = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for i in range(start, len(self.lines)):
                    if rx.search(self.lines[i]):
                        return i
                left = deadline - time.monotonic()
                if left <= 0 or (self.proc.poll() is not None and not self._reader.is_alive()):
                    raise Failure("pc%d station %s: no line /%s/ within %.0f s; output:\n%s" % (
                        self.pc, self.tag, pattern, timeout, "\n".join(self.lines[-30:])))
                self._cond.wait(min(left, 0.05))

    def count(self, pattern):
        rx = re.compile(pattern)
        with self._cond:
            return sum(1 for line in self.lines if rx.search(line))

    def press_key(self, last=True):
        """One key press; with `last` the key pipe then ends, so that every later key wait of
        the station (a failure's, the summary's) returns at once, as in an unattended run."""
        self.proc.stdin.write(b"k")
        self.proc.stdin.flush()
        if last:
            self.proc.stdin.close()

    def signal(self, sig):
        if self.proc.poll() is None:
            os.kill(self.proc.pid, sig)

    def kill(self):
        self.signal(signal.SIGKILL)
        self.wait(10)

    def wait(self, timeout):
        """Exit code; raises Failure when the station is still running after `timeout` s."""
        try:
            rc = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure("pc%d station %s still running after %.0f s; output:\n%s" % (
                self.pc, self.tag, timeout, "\n".join(self.lines[-30:])))
        if self.ended is None:
            self.ended = time.monotonic()
        self._reader.join(5)
        try:
            os.unlink(self._pid_file)
        except FileNotFoundError:
            pass
        return rc

    def seconds(self):
        return (self.ended or time.monotonic()) - self.started

    def stop(self):
        if self.proc.poll() is None:
            self.signal(signal.SIGKILL)
        try:
            self.wait(10)
        except Failure:
            pass


class Lan:
    """The harness LAN of one test: `with Lan(...) as lan:` builds it and always tears it down."""

    def __init__(self, state_dir, instance, talvorix, miralto=None, pcs=3, drive="sshfs"):
        self.dir = os.path.abspath(state_dir)
        self.instance = instance
        self.talvorix = os.path.abspath(talvorix)
        self.miralto = os.path.abspath(miralto) if miralto else None
        self.pcs = pcs
        self.drive = drive
        self.stations = []
        self._env = dict(os.environ, TVX_INSTANCE=str(instance), TVX_PCS=str(pcs))

    def _harness(self, *args, timeout=120, check_rc=True):
        r = subprocess.run([HARNESS] + list(args), env=self._env, timeout=timeout,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        out = r.stdout.decode(errors="replace")
        if r.returncode == SKIP:
            raise Skip(out.strip())
        if check_rc and r.returncode != 0:
            raise Failure("harness %s failed (%d): %s" % (" ".join(args), r.returncode, out))
        return out

    def __enter__(self):
        if not os.access(self.talvorix, os.X_OK):
            raise Skip("no station program at %s" % self.talvorix)
        os.makedirs(self.dir, exist_ok=True)
        try:
            self._harness("up", self.dir, self.drive, timeout=900)
        except (Skip, Failure, subprocess.TimeoutExpired):
            self._harness("down", self.dir, check_rc=False)  # what the set-up got to
            raise
        info = dict(l.split("=", 1) for l in self._harness("info", self.dir).split() if "=" in l)
        self._prefix = info["prefix"]
        self._dirs = {pc: info["pc%d_dir" % pc] for pc in range(1, self.pcs + 1)}
        return self

    def __exit__(self, *exc):
        for s in self.stations:
            s.stop()
        self._harness("down", self.dir, check_rc=False)
        return False

    # --- names
    def pc_ns(self, pc):
        return "%s-pc%d" % (self._prefix, pc)

    def mnt(self, pc):
        """The share as PC `pc` sees it: the directory its stations run in."""
        return self._dirs[pc]

    @property
    def share(self):
        return os.path.join(self.dir, "share")

    # --- the network
    def mount(self, pc, mode="coherent"):
        self._harness("mount", self.dir, str(pc), mode)

    def slow_link(self, pc, delay="LR20+5"):
        self._harness("slow", self.dir, str(pc), delay)

    @property
    def switch_ns(self):
        return "%s-sw" % self._prefix

    def partition(self, pc):
        self._harness("partition", self.dir, str(pc))

    def heal(self, pc):
        self._harness("heal", self.dir, str(pc))

    def run_in(self, pc, cmd, timeout):
        return subprocess.run(["nsenter", "--net=/run/netns/%s" % self.pc_ns(pc), "--"] + cmd,
                              cwd=self.mnt(pc), timeout=timeout, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT)

    # --- stations
    def start(self, pc, args, scale=None, keys="none", tag=None):
        tag = tag or "s%d%d" % (pc, len(self.stations))
        s = Station(self, pc, args, scale, keys, tag)
        self.stations.append(s)
        return s

    def shared_objects_left(self):
        return [name for name in SHARED_OBJECTS if os.path.lexists(os.path.join(self.share, name))]

    def sync_header(self):
        """The sync header as the server holds it, or None when it is not there in full."""
        try:
            with open(os.path.join(self.share, SYNC_FILE), "rb") as f:
                data = f.read(24)
        except FileNotFoundError:
            return None
        if len(data) < 24:
            return None
        keys = ("present_flag", "go_flag", "start_countdown", "finish_countdown", "start_size",
                "stop_size", "step_size", "test_seconds", "station_count")
        return dict(zip(keys, struct.unpack("<HHHHiiiHH", data)))

    def wait_until(self, predicate, timeout, what, interval=0.002):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if predicate():
                return
            time.sleep(interval)
        raise Failure("not within %.0f s: %s" % (timeout, what))

    def viewer(self, pc, name, png):
        """Runs the viewer on the graph `name` in PC's mount: (exit code, output)."""
        r = self.run_in(pc, [self.miralto, name, "--png", png], timeout=60)
        return r.returncode, r.stdout.decode("latin-1")


# --- the result files ------------------------------------------------------------------------

def read_graph(path):
    """(header dict, [(file_size, kbps_milli)]) of a graph file: the classic 1.61 layout, or the
    wide 2.0 one (64-bit scale fields and kbps_milli) that a run writes when 1.61 cannot hold it."""
    with open(path, "rb") as f:
        data = f.read()
    check(len(data) >= 146, "graph file shorter than its header: %d bytes" % len(data))

    def text(off):
        return data[off:off + 25].split(b"\0", 1)[0].decode("latin-1")

    major, minor = struct.unpack_from("<hh", data, 0)
    wide = (major, minor) == (2, 0)
    if wide:
        check(len(data) >= 164, "wide graph file shorter than its header")
        step, seconds, y_min, y_max, y_step, y_div, count = struct.unpack_from("<IHqqqhh", data, 130)
        first, size, layout = 164, 12, "<Iq"
    else:
        step, seconds, y_min, y_max, y_step, y_div, count = struct.unpack_from("<IHhhhhh", data, 130)
        first, size, layout = 146, 8, "<Ii"
    header = dict(version=(major, minor), wide=wide, title=text(4), graph_name=text(29),
                  y_axis_label=text(54), x_axis_label=text(79), station_label=text(104),
                  step_size=step, test_seconds=seconds, y_min=y_min, y_max=y_max, y_step=y_step,
                  y_divisions=y_div, point_count=count)
    points = []
    for i in range(max(count, 0)):
        off = first + size * i
        check(off + size <= len(data), "graph file ends before point %d" % i)
        points.append(struct.unpack_from(layout, data, off))
    return header, points


# "  %4lu bytes." "  %6.2f KBps." "  %6.2f Aggregate KBps." and CR LF.
REPORT_LINE = re.compile(r"^  ( *\d{1,4}|\d{5}) bytes\.  ( *\d+\.\d\d) KBps\.  ( *\d+\.\d\d) "
                         r"Aggregate KBps\.$")
CLOSING_LINE = re.compile(r"^  (\d+\.\d\d) Maximum KBps\.    (\d+\.\d\d) Average KBps\.$")


def read_report(path):
    """([(size, own KBps, aggregate KBps)], (maximum, average)) of a report file."""
    with open(path, "rb") as f:
        data = f.read()
    check(data.endswith(b"\r\n"), "report does not end with CR LF")
    lines = data[:-2].split(b"\r\n")
    check(all(b"\n" not in l and b"\r" not in l for l in lines), "report has a bare CR or LF")
    rows = []
    for raw in lines[:-1]:
        m = REPORT_LINE.match(raw.decode("latin-1"))
        check(m and len(m.group(1)) >= 4 and len(m.group(2)) >= 6 and len(m.group(3)) >= 6,
              "report line malformed: %r" % raw)
        rows.append((int(m.group(1)), float(m.group(2)), float(m.group(3))))
    m = CLOSING_LINE.match(lines[-1].decode("latin-1"))
    check(m, "closing line malformed: %r" % lines[-1])
    return rows, (float(m.group(1)), float(m.group(2)))


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    check(head[:8] == b"\x89PNG\r\n\x1a\n", "%s is not a PNG" % path)
    return struct.unpack(">II", head[16:24])


KBPS_LINE = re.compile(r"^\s+(\d+\.\d\d) KBps\.$")


def station_kbps(station):
    """The KBps figures a station printed, one per pass, in pass order."""
    return [float(m.group(1)) for m in (KBPS_LINE.match(l) for l in station.lines) if m]


# --- running a test file ---------------------------------------------------------------------

def main(test, argv=None):
    """Runs `test(args)` with the common command line; exit 0 passed, 1 failed, 77 skipped."""
    import argparse
    p = argparse.ArgumentParser()
    p.add_argument("--talvorix", required=True)
    p.add_argument("--miralto")
    p.add_argument("--state", required=True, help="harness state directory")
    p.add_argument("--instance", type=int, default=0)
    p.add_argument("--scale", type=float, default=20)
    p.add_argument("--drive", default="sshfs", choices=("sshfs", "smb", "gluster"))
    p.add_argument("--fresh-scale", type=float, help="time scale of a test's closing fresh run")
    args = p.parse_args(argv)
    # A time-out of the test runner ends the test with SIGTERM: tear the LAN down on the way.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    try:
        test(args)
    except Skip as e:
        log("SKIPPED:", e)
        sys.exit(SKIP)
    except Failure as e:
        log("FAILED:", e)
        sys.exit(1)
    log("PASSED")
    sys.exit(0)


def main_cases(cases):
    """main() for a script of cases `case(lan, scale)` on a LAN of its own; the first argument
    names the case."""
    case = cases[sys.argv.pop(1)]

    def run(args):
        with Lan(args.state, args.instance, args.talvorix, args.miralto, drive=args.drive) as lan:
            case(lan, args.scale)

    main(run)
