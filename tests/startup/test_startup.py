"""End-to-end start-up: real talvorix stations in a temporary directory, with a time scale and
piped keys, in plain mode (standard output is a pipe)."""

import os
import re
import signal
import subprocess
import time
import unittest

from stations import Station, command, links_visible, run, shared_dir, windows
from sync_files import sync_header, wait_for_pass

SCALE = 20
SYN = "TALVORIX.SYN"
LOCK = "TALVORIX.$$$"
DAT = "TALVORIX.DAT"
# Two passes of the smallest sizes: a whole run takes a few seconds at this scale.
SHORT = ["lab", "12", "1", "2", "1"]

USAGE = ("\nTALVORIX version 1.61."
         "\nSyntax is:\n\n>TALVORIX <graph name> <...configureable options...>"
         "\nwhere options are:"
         "\n <test time seconds to test (12 to 65535)>         default = 12    "
         "\n <start size (1 to 65535)>                         default = 1     "
         "\n <stop size  (start size to 65535)>                default = 4096  "
         "\n <step size  (stop-start+1)/512 to (stop-start+1)> default = (stop-start+1)/128")
REFUSAL = "\nA test is running in this directory and takes no stations now."


def title(number):
    return re.compile(r"^TALVORIX   Version 1\.61   Station # %d$" % number, re.M)


def count_line(n):
    return re.compile(r"^Stations in test: %d$" % n, re.M)


def header(directory):
    """The sync file's header, its fields in their order."""
    return tuple(sync_header(directory).values())


def finish(c, since=0):
    """Answers the coordinator's key wait after its summary and returns its exit code."""
    c.wait_for("Hit any key to continue...", timeout=120, since=since)
    c.press()
    return c.wait(60)


def coordinator(directory, args=SHORT, **kwargs):
    """A coordinator in its waiting screen."""
    c = Station(directory, args, time_scale=SCALE, **kwargs)
    c.wait_for(count_line(1))
    return c


class UsageExit(unittest.TestCase):
    def test_usage_leaves_lock_and_presence_and_next_station_clears_them(self):
        with shared_dir() as d:
            code, out = run(d, [], time_scale=SCALE)
            self.assertEqual(code, 99)
            self.assertEqual(out, USAGE)
            self.assertTrue(os.path.isdir(os.path.join(d, LOCK)))
            with open(os.path.join(d, SYN), "rb") as f:
                self.assertEqual(f.read(), b"\x01\x00")

            # The next station reads 0 after its probe, takes the role and clears the old lock:
            # its lock wait succeeds (a timed-out one would end it before the title).
            with Station(d, SHORT, time_scale=SCALE) as c:
                c.wait_for(title(1))
                c.wait_for(count_line(1))
                self.assertFalse(os.path.exists(os.path.join(d, LOCK)))
                self.assertEqual(header(d), (1, 0, 0, 0, 1, 2, 1, 12, 1))
                c.press()
                self.assertEqual(finish(c), 0)
                self.assertNotIn("Timed out", c.output())


class Options(unittest.TestCase):
    def test_refused_command_lines_touch_nothing(self):
        slash = ("talvorix: the graph name holds '/' in its first 8 characters, which name the "
                 "result files in the current directory; give a plain name such as lab2")
        cases = [
            (["--bogus", "lab"], None, "talvorix: unknown option --bogus"),
            (["lab", "-x"], None, "talvorix: unknown option -x"),
            (["-lab2", "12"], None, "talvorix: unknown option -lab2"),
            (["lab", "--stations", "0"], None,
             "talvorix: bad value for --stations: '0' (a station count from 1 to 65535)"),
            (["lab", "--stations"], None, "talvorix: option --stations needs a value"),
            (["lab"], "0",
             "talvorix: TALVORIX_TIME_SCALE must be a decimal number from 0.01 to 10000, not '0'"),
            (["lab"], "x",
             "talvorix: TALVORIX_TIME_SCALE must be a decimal number from 0.01 to 10000, not 'x'"),
            ([""], None, "talvorix: the graph name is empty; give one such as lab2"),
            (["/nonexistent/lab2"], None, slash),
            (["../lab2", "12"], None, slash),
            (["lab\x1b[2J"], None,
             "talvorix: the graph name holds a control character; use printable ones only"),
        ]
        for args, scale, line in cases:
            with self.subTest(args=args, scale=scale), shared_dir() as d:
                # A directory left by an earlier run: the refusal adds, removes and changes
                # nothing in it.
                with open(os.path.join(d, SYN), "wb") as f:
                    f.write(b"\x01\x00" + bytes(22))
                before = {n: os.stat(os.path.join(d, n)).st_mtime_ns for n in os.listdir(d)}
                code, out = run(d, args, time_scale=scale)
                self.assertEqual(code, 99)
                self.assertEqual(out, line + "\n" + USAGE)
                after = {n: os.stat(os.path.join(d, n)).st_mtime_ns for n in os.listdir(d)}
                self.assertEqual(after, before)
                with open(os.path.join(d, SYN), "rb") as f:
                    self.assertEqual(f.read(), b"\x01\x00" + bytes(22))

    def test_help_and_version_act_before_the_directory(self):
        with shared_dir() as d:
            code, out = run(d, ["lab", "--help"], time_scale="bad")
            self.assertEqual(code, 99, "the time scale is checked first")
            code, out = run(d, ["lab", "--help"])
            self.assertEqual(code, 0)
            self.assertTrue(out.startswith(USAGE + "\n\nOptions"))
            self.assertIn("--stations N", out)
            self.assertEqual(run(d, ["-h"]), (0, out))
            for flag in ("--version", "-V"):
                code, out = run(d, [flag])
                self.assertEqual((code, out), (0, "TALVORIX version 1.61\n"))
            self.assertEqual(os.listdir(d), [])


class Registration(unittest.TestCase):
    def test_two_joining_stations_register_as_2_and_3(self):
        with shared_dir() as d, coordinator(d) as c:
            c.wait_for("Waiting for other stations...Hit any key to start.")
            with Station(d, [], time_scale=SCALE) as j2:
                j2.wait_for(title(2))
                c.wait_for(count_line(2))
                # A joining station's arguments have no effect: no correction, no result files.
                with Station(d, ["OTHER", "5", "0"], time_scale=SCALE) as j3:
                    j3.wait_for(title(3))
                    c.wait_for(count_line(3))
                    self.assertEqual(header(d)[8], 3)
                    self.assertNotIn("Hit any key", j3.output())
                    c.press()
                    self.assertEqual(finish(c), 0, c.output())
                    self.assertEqual(j2.wait(60), 0, j2.output())
                    self.assertEqual(j3.wait(60), 0, j3.output())
                    everything = c.output() + j2.output() + j3.output()
            self.assertFalse(any(n.startswith("OTHER") for n in os.listdir(d)))
            self.assertNotIn("Timed out", everything)
            # The count rose on the waiting screen, one registration at a time.
            counts = [int(n) for n in re.findall(r"^Stations in test: (\d+)$", c.output(), re.M)]
            self.assertEqual(counts, [1, 2, 3])


class LockTimeout(unittest.TestCase):
    def test_joining_station_times_out_on_a_planted_lock_and_breaks_it(self):
        with shared_dir() as d, coordinator(d) as c:
            os.mkdir(os.path.join(d, LOCK))
            started = time.monotonic()
            code, out = run(d, [], time_scale=SCALE)
            self.assertEqual(code, 3)
            self.assertGreaterEqual(time.monotonic() - started, 320 * 0.101 / SCALE)
            self.assertTrue(out.endswith("\nTimed out trying to access semaphore. 1"), out)
            self.assertFalse(os.path.exists(os.path.join(d, LOCK)), "the lock break")
            self.assertEqual(header(d)[8], 1, "nothing registered")
            self.assertTrue(c.running())
            # With the lock gone the next station registers as station 2.
            with Station(d, [], time_scale=SCALE) as j:
                j.wait_for(title(2))
                c.wait_for(count_line(2))
                j.kill()
                j.wait()
            c.kill()
            # Windows has no SIGTERM for a program to catch: wine lets the host's signal end the
            # process, as its default action does.
            self.assertEqual(c.wait(), -signal.SIGTERM if windows() else 128 + signal.SIGTERM)


class AutoStart(unittest.TestCase):
    def test_stations_n_starts_without_a_key(self):
        with shared_dir() as d, coordinator(d, SHORT + ["--stations", "2"]) as c:
            time.sleep(0.5)
            self.assertTrue(c.running(), "one station is not yet two")
            with Station(d, [], time_scale=SCALE) as j:
                j.wait_for(title(2))
                # The coordinator's key pipe stays open and empty until its summary asks for one.
                self.assertEqual(finish(c), 0, c.output())
                self.assertEqual(j.wait(60), 0, j.output())
            self.assertRegex(c.output(), count_line(2))


class Guard(unittest.TestCase):
    def test_station_started_during_a_correction_prompt_is_refused(self):
        with shared_dir() as d:
            with Station(d, ["lab", "5", "1", "2", "1"], time_scale=SCALE) as c:
                c.wait_for("Using minimum of 12.  Hit any key to continue...\n")
                self.assertTrue(os.path.isdir(os.path.join(d, LOCK)))
                with open(os.path.join(d, SYN), "rb") as f:
                    before = f.read()
                code, out = run(d, ["intruder"], time_scale=SCALE)
                self.assertEqual((code, out), (3, REFUSAL))
                with open(os.path.join(d, SYN), "rb") as f:
                    self.assertEqual(f.read(), before, "the newcomer wrote nothing")
                self.assertTrue(os.path.isdir(os.path.join(d, LOCK)), "the live lock stays")
                c.press()
                c.wait_for(count_line(1))
                with Station(d, [], time_scale=SCALE) as j:
                    j.wait_for(title(2))
                    mark = c.mark()
                    c.press()
                    self.assertEqual(finish(c, mark), 0, c.output())
                    self.assertEqual(j.wait(60), 0, j.output())
            self.assertFalse(any(n.startswith("INTRUDER") for n in os.listdir(d)))

    def test_station_arriving_after_the_start_key_is_refused(self):
        with shared_dir() as d:
            # Eight passes: the run lasts long enough for a late station to arrive.
            with coordinator(d, ["lab", "12", "1", "8", "1"]) as c:
                c.press()
                wait_for_pass(c)
                code, out = run(d, ["late"], time_scale=SCALE)
                self.assertEqual((code, out), (3, REFUSAL))
                self.assertEqual(finish(c), 0, c.output())
                self.assertNotIn("Timed out", c.output())


class PlantedObjects(unittest.TestCase):
    def test_links_and_fifos_get_the_open_failure(self):
        def symlink(path, outside):
            os.symlink(outside, path)

        def fifo(path, outside):
            os.mkfifo(path)

        def hardlink(path, outside):
            os.link(outside, path)

        for name, plant, args, message in [
            (SYN, symlink, SHORT, "TALVORIX.SYN  Fail during open for write, "),
            (SYN, fifo, SHORT, "TALVORIX.SYN  Fail during open for write, "),
            (SYN, hardlink, SHORT, "TALVORIX.SYN  Fail during open for write, "),
            (DAT, symlink, SHORT, "TALVORIX.DAT  Fail during open for write, "),
            (DAT, fifo, SHORT, "TALVORIX.DAT  Fail during open for write, "),
        ]:
            if plant is symlink and not links_visible():
                continue
            with self.subTest(name=name, plant=plant.__name__), shared_dir() as d, \
                    shared_dir() as elsewhere:
                outside = os.path.join(elsewhere, "precious")
                with open(outside, "wb") as f:
                    f.write(b"keep me")
                plant(os.path.join(d, name), outside)
                code, out = run(d, args + ["--stations", "1"], time_scale=SCALE)
                self.assertEqual(code, 3, out)
                match = re.search(re.escape(message) + r"(-?\d+)\.\n$", out)
                self.assertTrue(match, out)
                self.assertNotEqual(match.group(1), "0")
                with open(outside, "rb") as f:
                    self.assertEqual(f.read(), b"keep me")


class Descriptors(unittest.TestCase):
    def test_closed_stdin_is_no_keyboard(self):
        with shared_dir() as d:
            with Station(d, SHORT + ["--stations", "1"], time_scale=SCALE, stdin="closed") as c:
                self.assertEqual(c.wait(120), 0, c.output())
            self.assertTrue(os.path.exists(os.path.join(d, "LAB.OUT")))

    def test_closed_stdout_and_stderr_never_receive_a_shared_file(self):
        # Were descriptors 1 and 2 left closed, the sync file would be opened as one of them and
        # every printed text would land in it.
        with shared_dir() as d:
            env = dict(os.environ, TALVORIX_TIME_SCALE=str(SCALE))

            def close_out():
                os.close(1)
                os.close(2)

            p = subprocess.Popen(command() + SHORT + ["--stations", "1"], cwd=d, env=env,
                                 stdin=subprocess.DEVNULL, preexec_fn=close_out)
            self.assertEqual(p.wait(120), 0)
            with open(os.path.join(d, "LAB.TXT"), "rb") as f:
                self.assertNotIn(b"Station #", f.read())
            self.assertFalse(os.path.exists(os.path.join(d, SYN)), "removed after a full run")

    def test_sigpipe_never_changes_the_exit_code(self):
        for args, code in [([], 99), (["--bogus"], 99), (["--help"], 0)]:
            with self.subTest(args=args), shared_dir() as d:
                env = dict(os.environ, TALVORIX_TIME_SCALE=str(SCALE))
                r, w = os.pipe()
                os.close(r)  # nobody reads: the first write raises SIGPIPE
                p = subprocess.Popen(command() + args, cwd=d, env=env, stdin=subprocess.DEVNULL,
                                     stdout=w, stderr=subprocess.DEVNULL)
                os.close(w)
                self.assertEqual(p.wait(30), code)


if __name__ == "__main__":
    unittest.main()
