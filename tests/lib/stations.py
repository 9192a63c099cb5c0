"""Runs real talvorix stations for end-to-end tests and benchmarks, and reads what they print.

A Station is one talvorix process in a shared directory, with a time scale, its keys on a pipe
and its plain output collected by a reader thread. Tests wait for output with a deadline, press
keys, and collect the exit code. Every wait has a deadline, so no test can hang.

    from stations import Station, binary, shared_dir
    with shared_dir() as d, Station(d, ["LAB"], time_scale=20) as coord:
        coord.wait_for("Stations in test: 1")
        coord.press()
        assert coord.wait() == 0

The binary comes from TALVORIX_BIN (CTest sets it). TALVORIX_TEST_SLOWDOWN (default 1)
multiplies every deadline, for slow trees such as the sanitizer build.

One switch runs the same tests against the Windows programs: TALVORIX_LAUNCHER names the
command that runs a Windows program here (wine64, split as a shell would) and
TALVORIX_WINDOWS_BIN the directory of talvorix.exe and miralto.exe. With both set, command()
and viewer_command() give the Windows programs under the launcher, and windows() is true. The
Linux programs stay reachable through linux_command() for runs that mix both.
"""

import contextlib
import os
import re
import shlex
import shutil
import signal
import subprocess
import tempfile
import threading
import time

DEFAULT_TIMEOUT = 20.0

# The lock of the shared directory: a directory that exists while a station holds it.
LOCK_DIR = "TALVORIX.$$$"

# The one line a station prints for each pass in plain mode, once the pass is over: the texts of
# the report line in their order, without CR LF (size, own KBps, and on the coordinator the
# aggregate). A station built to the 1.61 layout (station161.py) prints each text as a line of its
# own, which the same pattern takes. Every parser of plain output reads passes through it.
PASS_LINE = re.compile(
    r"^  +(\d+) bytes\.(?:  +|\n  +)(\d+\.\d\d) KBps\."
    r"(?:(?:  +|\n  +)(\d+\.\d\d) Aggregate KBps\.)?$", re.M)
# A pass has been shown (waiting for either means the same).
SIZE_LINE = PASS_LINE
KBPS_LINE = PASS_LINE
# Any status line (row 0), which the pass-line parsers never take for a pass.
STATUS_LINE = re.compile(r"^(?:Coordinator|Joining station|Station \d+) \| .*$", re.M)


def _required(name):
    value = os.environ.get(name)
    if not value:
        raise RuntimeError(name + " is not set")
    return value


def windows():
    """True when the tests run against the Windows programs (TALVORIX_LAUNCHER and
    TALVORIX_WINDOWS_BIN both set)."""
    return bool(os.environ.get("TALVORIX_LAUNCHER") and os.environ.get("TALVORIX_WINDOWS_BIN"))


def links_visible():
    """Whether the station under test can see a symbolic link planted in its directory. Wine
    shows a host's symbolic link to a Windows program as the file it names, never as a reparse
    point, so a Windows station under wine cannot refuse one (on a Windows drive it refuses
    reparse points; on a share the server follows links). Tests of planted links skip those
    plants with the switch on."""
    return not windows()


def launcher():
    """The words that run a Windows program here (empty when the switch is off)."""
    return shlex.split(os.environ.get("TALVORIX_LAUNCHER", "")) if windows() else []


def windows_command(program="talvorix"):
    """The launcher and the Windows `program` ("talvorix" or "miralto")."""
    words = shlex.split(_required("TALVORIX_LAUNCHER"))
    return words + [os.path.join(_required("TALVORIX_WINDOWS_BIN"), program + ".exe")]


def linux_command(program="talvorix"):
    """The Linux `program` (TALVORIX_BIN or MIRALTO_BIN), whatever the switch says."""
    return [_required("TALVORIX_BIN" if program == "talvorix" else "MIRALTO_BIN")]


def command(program="talvorix"):
    """The command of `program` under test: the Windows one under its launcher when the switch
    is on, else the Linux one."""
    return windows_command(program) if windows() else linux_command(program)


def viewer_command():
    return command("miralto")


def binary():
    """The talvorix program under test as one path: the Linux binary, or with the switch on
    the Windows one (run it through command(), which adds the launcher)."""
    return command()[-1]


def shell_command():
    """command() quoted for a shell line (tmux runs its command under sh -c)."""
    return " ".join(shlex.quote(word) for word in command())


def slowdown():
    return float(os.environ.get("TALVORIX_TEST_SLOWDOWN", "1"))


def loop_sizes(start, stop, step):
    """The transfer sizes of a run's passes, in the order they run: stop down to start."""
    return list(range(stop, start - 1, -step))


def pass_sizes(output):
    """The sizes of the passes a station showed, from its plain output."""
    return [int(m.group(1)) for m in PASS_LINE.finditer(output)]


def kbps_figures(output):
    """The station's own KBps of each pass it completed, from its plain output."""
    return [float(m.group(2)) for m in PASS_LINE.finditer(output)]


def aggregate_figures(output):
    """The coordinator's aggregate KBps of each pass it collected, from its plain output."""
    return [float(m.group(3)) for m in PASS_LINE.finditer(output) if m.group(3) is not None]


@contextlib.contextmanager
def shared_dir(prefix="talvorix-", parent=None):
    """A fresh temporary directory that plays the shared drive; removed afterwards."""
    path = tempfile.mkdtemp(prefix=prefix, dir=parent)
    try:
        yield path
    finally:
        shutil.rmtree(path, ignore_errors=True)


def _as_regex(pattern):
    return pattern if isinstance(pattern, re.Pattern) else re.compile(re.escape(pattern))


class Station:
    """One talvorix process. Output is read as bytes and decoded as Latin-1 (no byte is lost).

    args: the command line after the program name. keys: bytes pressed at once. time_scale:
    TALVORIX_TIME_SCALE (None leaves it unset). env: extra environment entries (a value of
    None removes the entry). stdin: "pipe" (keys on a pipe that stays open until close_keys),
    "closed" (descriptor 0 closed) or "null" (/dev/null). binary_path: another binary.
    program: the command that runs the station, in place of command() (linux_command() or
    windows_command() in a mixed run; binary_path is the same for a single path).
    prefix: a command that runs the station (a network namespace, a tracer). new_session: the
    station leads a session of its own, out of reach of signals meant for the test's group.
    output_file: a path that takes the output in place of a pipe and a reader thread (cheap
    for a hundred stations, and a tracer sees a named file); waits then poll it.
    """

    def __init__(self, directory, args=(), time_scale=20, keys=b"", env=None, stdin="pipe",
                 binary_path=None, prefix=(), new_session=False, output_file=None,
                 program=None):
        self.directory = directory
        self.args = list(args)
        stdin_arg, close_0 = self._stdin(stdin)
        self._buffer = bytearray()
        self._arrivals = []  # (monotonic time, output length then), one per chunk read
        self.eof_time = None  # when the output ended: about when the process did
        self._cond = threading.Condition()
        self._eof = False
        self._output_file = output_file
        self.started = time.monotonic()
        self.ended = None
        out = open(output_file, "wb") if output_file else subprocess.PIPE
        try:
            self.proc = subprocess.Popen(
                list(prefix) + self._program(program, binary_path) + self.args, cwd=directory,
                env=self._environment(time_scale, env), stdin=stdin_arg, stdout=out,
                stderr=subprocess.STDOUT, preexec_fn=(lambda: os.close(0)) if close_0 else None,
                start_new_session=new_session)
        finally:
            if output_file:
                out.close()
        self._reader = threading.Thread(target=self._read, daemon=True)
        if not output_file:
            self._reader.start()
        if keys:
            self.press(keys)

    @staticmethod
    def _program(program, binary_path):
        if program:
            return list(program)
        return [binary_path] if binary_path else command()

    @staticmethod
    def _environment(time_scale, extra):
        full_env = dict(os.environ)
        full_env.pop("TALVORIX_TIME_SCALE", None)
        full_env["TERM"] = full_env.get("TERM", "dumb")
        if time_scale is not None:
            full_env["TALVORIX_TIME_SCALE"] = str(time_scale)
        for key, value in (extra or {}).items():
            if value is None:
                full_env.pop(key, None)
            else:
                full_env[key] = value
        return full_env

    @staticmethod
    def _stdin(mode):
        if mode == "pipe":
            return subprocess.PIPE, False
        if mode == "null":
            return subprocess.DEVNULL, False
        if mode == "closed":
            return None, True
        raise ValueError("stdin must be pipe, null or closed")

    def _read(self):
        out = self.proc.stdout
        while True:
            chunk = out.read1(4096)
            with self._cond:
                if not chunk:
                    self._eof = True
                    self.eof_time = time.monotonic()
                    self._cond.notify_all()
                    return
                self._buffer += chunk
                self._arrivals.append((time.monotonic(), len(self._buffer)))
                self._cond.notify_all()

    # --- output

    def output(self):
        """Everything the station printed so far."""
        if self._output_file:
            with open(self._output_file, "rb") as f:
                return f.read().decode("latin-1")
        with self._cond:
            return self._buffer.decode("latin-1")

    def _output_ended(self):
        return self.proc.poll() is not None if self._output_file else self._eof

    def lines(self):
        return self.output().splitlines()

    def mark(self):
        """A position in the output; pass it as `since` to wait for something printed later."""
        if self._output_file:
            return len(self.output())
        with self._cond:
            return len(self._buffer)

    def wait_for(self, pattern, timeout=DEFAULT_TIMEOUT, since=0):
        """Waits until `pattern` (a regular expression or a plain string) appears in the output
        at or after `since`; returns the match. Raises AssertionError with the whole output when
        the deadline passes or the station ends without printing it."""
        regex = _as_regex(pattern)
        deadline = time.monotonic() + timeout * slowdown()
        with self._cond:
            while True:
                ended = self._output_ended()  # before the read, so that no last line is missed
                text = self.output() if self._output_file else self._buffer.decode("latin-1")
                match = regex.search(text, since)
                if match:
                    return match
                left = deadline - time.monotonic()
                if ended or left <= 0:
                    why = "ended" if ended else "timed out"
                    raise AssertionError(
                        f"{why} waiting for {regex.pattern!r} in talvorix {self.args}; "
                        f"output so far:\n{text}")
                self._cond.wait(min(left, 0.2))

    def arrival(self, pattern):
        """The monotonic time at which the first match of `pattern` had arrived in full, or
        None when nothing matches (or the output goes to a file, which keeps no times)."""
        with self._cond:
            match = _as_regex(pattern).search(self._buffer.decode("latin-1"))
            if not match:
                return None
            return next(t for t, length in self._arrivals if length >= match.end())

    def count(self, pattern):
        """How often `pattern` (a regular expression or a plain string) occurs so far."""
        return len(_as_regex(pattern).findall(self.output()))

    # --- keys and ending

    def press(self, keys=b" "):
        """Presses keys (bytes or str); each byte is one key press."""
        if isinstance(keys, str):
            keys = keys.encode("latin-1")
        self.proc.stdin.write(keys)
        self.proc.stdin.flush()

    def close_keys(self):
        """Ends the key input: from then on every key read returns at once."""
        if self.proc.stdin and not self.proc.stdin.closed:
            self.proc.stdin.close()

    def running(self):
        return self.proc.poll() is None

    def wait(self, timeout=DEFAULT_TIMEOUT):
        """Waits for the exit and returns its code (a negative code: killed by that signal).
        Kills the station and raises AssertionError when the deadline passes."""
        try:
            code = self.proc.wait(timeout * slowdown())
        except subprocess.TimeoutExpired:
            self.overdue()
            self.kill(signal.SIGKILL)
            raise AssertionError(
                f"talvorix {self.args} did not end within {timeout:.0f} s; output so far:\n"
                f"{self.output()}")
        if self.ended is None:
            self.ended = time.monotonic()
        if self._reader.is_alive():
            self._reader.join(5)
        return code

    def overdue(self):
        """Called when a wait for the exit has run out, before the station is killed."""

    def seconds(self):
        """How long the station ran (so far, while it runs)."""
        return (self.ended or time.monotonic()) - self.started

    def kill(self, sig=signal.SIGTERM):
        """Sends `sig` if the station still runs."""
        if self.running():
            self.proc.send_signal(sig)

    def stop(self):
        """Kills the station at once (SIGKILL) and reaps it; returns its exit code."""
        self.kill(signal.SIGKILL)
        return self.wait(10)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.running():
            self.kill(signal.SIGKILL)
            self.proc.wait(10)
        self.close_keys()
        if self.proc.stdout:
            self._reader.join(5)
            self.proc.stdout.close()
        return False


def run(directory, args=(), keys=b"", timeout=DEFAULT_TIMEOUT, **kwargs):
    """Runs one station to its end with `keys` and its key input then closed; returns
    (exit code, output)."""
    with Station(directory, args, keys=keys, **kwargs) as station:
        station.close_keys()
        code = station.wait(timeout)
        return code, station.output()
