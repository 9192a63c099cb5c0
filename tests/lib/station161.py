#!/usr/bin/env python3
"""A stand-in station built strictly to the 1.61 layout, for tests that mix it with ours.

It meets other stations only through TALVORIX.SYN (a 24-byte header and one 4-byte result slot
per station at 24 + 4i, no spare bytes), the lock directory TALVORIX.$$$ and the test file
TALVORIX.DAT, with the budgets and pauses of docs/protocol.md's 1.61 rules: the presence probe,
the heartbeat, registration under the lock, the go signal written WITHOUT the lock, the barriers
under it. It takes no byte-range lock and reads or writes no extension file, so it shows what a
station of that kind does to ours and ours to it.

Its measurement keeps the phases' timing (with several stations a 2 s pause, a warm-up to 6 s,
the test time, a 4 s tail) but reads nothing: its figure is the fixed --kbps value, so that a
test can tell whose figure ended up where. TALVORIX_TIME_SCALE divides every pause and phase.

    station161.py [--kbps X] [--stations N] [--join] NAME [seconds start stop step]

Arguments are those of a coordinator and are ignored by a joining station; the coordinator
starts at a key on standard input or, with --stations N, once N stations are registered.
--join makes the station join whatever its probe reads, as when its probe caught a header
write of a running test (the way a late station of this kind gets in). Plain output in our stations'
words: "Station # n"; per pass "  4096 bytes." as its measurement begins, then the pass's line
("  4096 bytes.  123.45 KBps.", on the coordinator followed by "  246.90 Aggregate KBps."). Exit 0 after a complete run, 3 after a
time-out (no key wait), 99 for bad arguments.
"""

import argparse
import os
import select
import struct
import sys
import time

SYNC_FILE = "TALVORIX.SYN"
LOCK_DIR = "TALVORIX.$$$"
TEST_FILE = "TALVORIX.DAT"
HEADER = struct.Struct("<HHHHiiiHH")
FIELDS = ("present", "go", "start_left", "finish_left", "start", "stop", "step", "seconds",
          "count")
PATH = os.path.abspath(__file__)

LOCK_PAUSE, POLL_PAUSE, PROBE_PAUSE = 0.101, 0.111, 0.8


class Failed(Exception):
    """The station stops with exit 3: the message to print and whether the lock is broken
    (a budgeted wait's time-out, or a failed open)."""

    def __init__(self, message, lock_break=False):
        super().__init__(message)
        self.lock_break = lock_break


class Station161:
    """One station of the 1.61 layout in the current directory: its role by the probe, then
    registration or publishing, then the passes (`run`)."""

    def __init__(self, scale, kbps, stations=None, join=False):
        self.scale = scale
        self.result = int(kbps * 1000)  # the slot's KBps x 1000, truncated as 1.61 does
        self.kbps = kbps
        self.stations = stations
        self.force_join = join
        self.image = dict.fromkeys(FIELDS, 0)
        self.index = 0
        self.seconds = 0  # the test time: its own on a coordinator, the header's at each go
        self.fd = os.open(SYNC_FILE, os.O_RDWR | os.O_CREAT, 0o666)
        self.key_input = sys.stdin  # None when descriptor 0 is closed

    # --- the primitives

    def pause(self, seconds):
        time.sleep(seconds / self.scale)

    def flush(self):
        try:
            os.fsync(self.fd)
        except OSError:
            pass  # a drive without fsync still has the write

    def lock_try(self):
        try:
            os.mkdir(LOCK_DIR)
            taken = True
        except OSError:
            taken = False  # any failure counts as held
        self.pause(LOCK_PAUSE)
        return taken

    def release(self):
        self.flush()
        try:
            os.rmdir(LOCK_DIR)
        except OSError:
            pass

    def read_header(self):
        """The polled read: 24 bytes at 0 into the image (a short read fills what it covers)."""
        data = os.pread(self.fd, 24, 0)
        if data:
            raw = bytearray(self.encode())
            raw[:len(data)] = data
            self.image = dict(zip(FIELDS, HEADER.unpack(bytes(raw))))
        self.pause(POLL_PAUSE)
        return len(data)

    def encode(self):
        return HEADER.pack(*(self.image[f] for f in FIELDS))

    def write_header(self):
        return os.pwrite(self.fd, self.encode(), 0)

    def wait(self, budget, attempt, done, message, lock_break=False, check_first=False):
        """A budgeted wait: `attempt` is one try with its pause; `done` the end condition on
        the try's outcome (None when it is checked before the first try)."""
        if check_first and done(None):
            return
        for _ in range(budget):
            result = attempt()
            if done(result):
                return
        raise Failed(message, lock_break)

    def lock(self, message, lock_break=True):
        self.wait(320, self.lock_try, lambda taken: taken, message, lock_break)

    def read_locked(self, budget, message, lock_break):
        self.wait(budget, self.read_header, lambda n: n == 24, message, lock_break)

    def poll_until(self, budget, condition, message, check_first=False):
        self.wait(budget, self.read_header, lambda _: condition(), message,
                  check_first=check_first)

    # --- start-up

    def probe(self):
        os.pwrite(self.fd, struct.pack("<H", 0), 0)
        self.flush()
        self.pause(PROBE_PAUSE)
        return struct.unpack("<H", os.pread(self.fd, 2, 0).ljust(2, b"\0"))[0]

    def publish(self, params):
        try:
            os.rmdir(LOCK_DIR)  # a lock left by an earlier run
        except OSError:
            pass
        os.pwrite(self.fd, struct.pack("<H", 1), 0)
        self.flush()
        self.lock("\nTimed out trying to update sync file. 1")
        self.image = dict(present=1, go=0, start_left=0, finish_left=0, count=1, **params)
        self.write_header()
        self.flush()
        self.release()

    def register(self):
        self.lock("\nTimed out trying to access semaphore. 1")
        self.read_locked(80, "\nTimed out on entry.", False)
        self.index = self.image["count"]
        self.image["present"] = 1
        self.image["count"] = (self.image["count"] + 1) & 0xFFFF
        self.wait(80, lambda: (self.write_header(), self.pause(POLL_PAUSE))[0],
                  lambda n: n == 24, "\nTimed out trying to write entry.")
        self.release()

    def key_waiting(self):
        if self.key_input is None:
            return False
        if not select.select([self.key_input], [], [], 0)[0]:
            return False
        if os.read(self.key_input.fileno(), 1):
            return True
        self.key_input = None  # end of input: no key ever comes
        return False

    def start_wait(self):
        def heartbeat_and_read():
            os.pwrite(self.fd, struct.pack("<H", 1), 0)
            self.flush()
            shown = self.image["count"]
            self.read_header()
            if self.image["count"] != shown:  # plain output: a line when the text changes
                show("Stations in test: %d" % self.image["count"])

        def started(_):
            return self.key_waiting() or (self.stations is not None
                                          and self.image["count"] >= self.stations)

        show("Waiting for other stations...Hit any key to start.")
        show("Stations in test: %d" % self.image["count"])
        self.wait(12000, heartbeat_and_read, started, "\nTimed out waiting for other stations.",
                  check_first=True)
        return self.image["count"]

    def start(self, params):
        """The role by the probe, then publishing or registering; returns the stations in
        test on the coordinator (fixed from its image when the test starts), else None."""
        coordinator = self.probe() == 0 and not self.force_join
        if coordinator:
            self.publish(params)
        else:
            self.register()
        show("TALVORIX   Version 1.61   Station # %d" % (self.index + 1))
        if not coordinator:
            return None
        test_file = os.open(TEST_FILE, os.O_RDWR | os.O_CREAT, 0o666)
        os.pwrite(test_file, bytes(self.image["stop"]), 0)
        os.close(test_file)
        in_test = self.start_wait()
        os.ftruncate(self.fd, 24 + 6 * in_test)
        self.flush()
        return in_test

    # --- the passes

    def measure(self, seconds, several):
        """The phases' timing, with the fixed figure as the result."""
        entry = time.monotonic()
        target = 0.0
        if several:
            self.pause(2)
            target = 6.0
        end = target + seconds + (4 if several else 0)
        left = entry + end / self.scale - time.monotonic()
        if left > 0:
            time.sleep(left)

    def go_signal(self, in_test):
        if in_test is not None:
            self.image.update(present=1, go=1, seconds=self.seconds)
            self.image["start_left"] = self.image["finish_left"] = self.image["count"]
            self.write_header()  # without the lock, as the 1.61 rules have it
            self.flush()
            return
        self.poll_until(12000, lambda: self.image["go"] == 1,
                        "\nTimed out waiting for other stations to start.")
        self.seconds = self.image["seconds"]

    def barrier(self, start):
        if start:
            self.lock("\nTimed out trying to update sync file. -2")
            self.read_locked(320, "\nTimed out trying to update sync file. -1", True)
            self.image["start_left"] -= 1
        else:
            self.lock("\nTimed out trying to update sync file. 1")
            self.read_locked(320, "\nTimed out trying to update sync file. 2", True)
            self.image.update(present=1, go=0)
            self.image["finish_left"] -= 1
        self.image["start_left"] &= 0xFFFF
        self.image["finish_left"] &= 0xFFFF
        self.write_header()
        self.release()

    def one_pass(self, size, in_test):
        self.go_signal(in_test)
        self.barrier(start=True)
        self.poll_until(3000, lambda: self.image["start_left"] == 0,
                        "\nTimed out waiting for other stations to start.", check_first=True)
        show("  %4d bytes." % size)
        self.measure(self.seconds, in_test is None or in_test > 1)
        own = "  %4d bytes.  %6.2f KBps." % (size, self.kbps)
        if in_test is None:
            show(own)
        os.pwrite(self.fd, struct.pack("<i", self.result), 24 + 4 * self.index)
        self.barrier(start=False)
        if in_test is None:
            return
        self.poll_until(3000, lambda: self.image["finish_left"] == 0,
                        "\nTimed out waiting for other stations to finish.", check_first=True)
        slots = [struct.unpack("<i", os.pread(self.fd, 4, 24 + 4 * i).ljust(4, b"\0"))[0]
                 for i in range(in_test)]
        show(own + "  %6.2f Aggregate KBps." % sum(s / 1000.0 for s in slots))

    def run(self, params):
        self.seconds = params["seconds"]
        in_test = self.start(params)
        try:
            handles = [os.open(TEST_FILE, os.O_RDWR) for _ in range(2)]
        except OSError as e:
            raise Failed("TALVORIX.DAT  Fail during open for read, %d\n" % e.errno)
        size = self.image["stop"]
        start, step = self.image["start"], self.image["step"]
        while start <= size <= 65535:
            self.one_pass(size, in_test)
            size -= step
        for fd in (handles[0], self.fd, handles[1]):
            os.close(fd)
        self.pause(1.04)  # the descending beep
        if in_test is not None:
            for remove in (lambda: os.rmdir(LOCK_DIR), lambda: os.unlink(SYNC_FILE),
                           lambda: os.unlink(TEST_FILE)):
                try:
                    remove()
                except OSError:
                    pass


def show(text):
    print(text, flush=True)


def parameters(positional):
    values = [int(v) for v in positional[1:5]]
    seconds, start, stop = (values + [12, 1, 4096][len(values):])[:3]
    step = values[3] if len(values) > 3 else max((stop - start + 1) // 128, 1)
    if not (seconds >= 12 and 1 <= start <= stop <= 65535 and 1 <= step <= stop - start + 1):
        raise ValueError("parameters out of range: %s" % positional[1:5])
    return dict(seconds=seconds, start=start, stop=stop, step=step)


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--kbps", type=float, default=100.0)
    p.add_argument("--stations", type=int)
    p.add_argument("--join", action="store_true")
    p.add_argument("positional", nargs="*")
    a = p.parse_args(argv)
    try:
        params = parameters(a.positional or ["LAB"])
    except ValueError as e:
        print(e, flush=True)
        return 99
    scale = float(os.environ.get("TALVORIX_TIME_SCALE", "1"))
    station = Station161(scale, a.kbps, a.stations, a.join)
    try:
        station.run(params)
    except Failed as e:
        print(str(e), end="", flush=True)
        if e.lock_break:
            try:
                os.rmdir(LOCK_DIR)
            except OSError:
                pass
        return 3
    return 0


def start(directory, args=(), kbps=100.0, join=False, time_scale=20, **kwargs):
    """Starts the stand-in as a stations.Station in `directory`: `args` as for talvorix (plus
    --stations), its fixed figure `kbps`, --join when `join`."""
    from stations import Station  # only the tests need it; the script itself does not
    options = ["--kbps", "%.3f" % kbps] + (["--join"] if join else [])
    return Station(directory, options + list(args), time_scale=time_scale, binary_path=PATH,
                   prefix=[sys.executable], **kwargs)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
