"""End-to-end failures: real talvorix stations that meet a full drive, a CSV that cannot be
created, an object at the lock's name that no station removes, input that is refused, and the
signals that end them. Each checks the exit code and what is left in the directory."""

import contextlib
import ctypes
import os
import re
import signal
import subprocess
import unittest

from files import read_csv, read_graph, read_report
from stations import Station, loop_sizes, pass_sizes, run, shared_dir

LOCK = "TALVORIX.$$$"
DAT = "TALVORIX.DAT"
SHORT = ["lab2", "12", "1", "2", "1", "--stations", "1"]
ERROR = re.compile(r"^Error writing (TXT|OUT|CSV|JSON) file, (\d+)\.$", re.M)
NOT_IN_FULL = re.compile(r"^Results not written in full: (.*)\.$", re.M)
ENOSPC = 28
CLONE_NEWNS = 0x00020000


@contextlib.contextmanager
def small_tmpfs(test, size):
    """A tmpfs of `size` (mount's notation, e.g. "68k") as a fresh directory, visible to this
    process and its children only: the test process moves to a mount namespace of its own the
    first time, so nothing is mounted where others see it. Skips the test where that is
    impossible (no root, no namespaces)."""
    if not getattr(small_tmpfs, "private", False):
        libc = ctypes.CDLL(None, use_errno=True)
        if libc.unshare(CLONE_NEWNS) != 0:
            test.skipTest("no private mount namespace: %s" % os.strerror(ctypes.get_errno()))
        # Mounts made from here on must not travel back to the namespace we came from.
        subprocess.run(["mount", "--make-rprivate", "/"], check=True)
        small_tmpfs.private = True
    with shared_dir() as directory:
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", directory],
                                 capture_output=True, text=True)
        if mounted.returncode != 0:
            test.skipTest("cannot mount a tmpfs: " + mounted.stderr.strip())
        try:
            yield directory
        finally:
            subprocess.run(["umount", directory], check=False)


def errors_by_file(output):
    """Every "Error writing ... file" line's file kind and code, in order."""
    return [(m.group(1), int(m.group(2))) for m in ERROR.finditer(output)]


class FullDrive(unittest.TestCase):
    # 64 KiB of test file and 8 passes, at the sizes where the drive fills up around the
    # result files (the sync file and its neighbours take their pages first).
    ARGS = ["lab2", "12", "1024", "65535", "8192", "--stations", "1"]
    SIZES = loop_sizes(1024, 65535, 8192)

    def run_on(self, size, check):
        """Runs the coordinator on a tmpfs of `size` and calls check(directory, code, output,
        {file name: bytes}) while the drive is still mounted."""
        with small_tmpfs(self, size) as d:
            code, out = run(d, self.ARGS, time_scale=40, stdin="null", timeout=120)
            files = {name: open(os.path.join(d, name), "rb").read()
                     for name in os.listdir(d) if os.path.isfile(os.path.join(d, name))}
            return check(d, code, out, files)

    def check_results(self, directory, code, out, files):
        """A run that got past start-up: each result file holds what fitted, every loss was
        shown, and the exit code and the summary line say which files lost something."""
        errors = errors_by_file(out)
        self.assertTrue(all(rc == ENOSPC for _, rc in errors), errors)
        lost = [kind for kind in ("TXT", "OUT", "CSV", "JSON") if kind in {k for k, _ in errors}]
        self.assertEqual(pass_sizes(out), self.SIZES, out)
        self.assertEqual(code, 4 if lost else 0, out)
        summary = NOT_IN_FULL.findall(out)
        self.assertEqual(summary, [", ".join("LAB2." + k for k in lost)] if lost else [], out)
        self.assertIn("Hit any key to continue...", out, "the summary is still shown")
        self.assertNotIn(DAT, files, "the shared objects are removed as after any run")
        # Every report line and CSV row is either in its file, whole and in order, or shown as
        # lost; the 1.61 final header, the last write, decides whether the viewer takes the
        # graph file.
        txt_lost = sum(1 for k, _ in errors if k == "TXT")
        report = files["LAB2.TXT"].decode("latin-1")
        self.assertTrue(report == "" or report.endswith("\r\n"), repr(report))
        lines = report.split("\r\n")[:-1]
        self.assertEqual(len(lines) + txt_lost, len(self.SIZES) + 1, out)
        pass_lines = [l for l in lines if "Aggregate" in l]
        written = [int(l.split()[0]) for l in pass_lines]
        self.assertEqual(written, [s for s in self.SIZES if s in written], "in pass order")
        csv_lost = sum(1 for k, _ in errors if k == "CSV")
        rows = files["LAB2.CSV"].decode("ascii").split("\r\n")[:-1]
        self.assertEqual(len(rows) + csv_lost, len(self.SIZES) + 1, out)
        if "OUT" not in lost:
            header, points = read_graph(os.path.join(directory, "LAB2.OUT"))
            self.assertIn(header["version"], ((1, 61), (2, 0)))
            self.assertEqual([p[0] for p in points], self.SIZES)
        return lost, max(len(pass_lines), len(rows) - 1)

    def check_any(self, directory, code, out, files):
        """As check_results, or a test file that did not fit (see the test of that)."""
        if "TALVORIX.DAT  Fail writing record" not in out:
            return self.check_results(directory, code, out, files)
        self.assertEqual(code, 3, out)
        self.assertIn("TALVORIX.DAT  Fail writing record, %d." % ENOSPC, out)
        self.assertNotIn(DAT, files)
        return None

    def test_the_drive_fills_up_around_the_result_files(self):
        partial = 0
        # From the size where the test file itself does not fit up to where all but a few
        # writes do, and beyond: the shared files' pages decide which result file runs out.
        for size in ("68k", "72k", "76k", "80k", "84k", "88k", "92k"):
            with self.subTest(size=size):
                outcome = self.run_on(size, self.check_any)
                if outcome:
                    lost, kept = outcome
                    partial += bool(lost) and kept > 0
        self.assertGreater(partial, 0, "no size kept some passes and lost others")

    def test_room_for_everything_is_a_complete_run(self):
        self.assertEqual(self.run_on("1m", self.check_results), ([], len(self.SIZES)))

    def test_a_test_file_that_does_not_fit_reports_no_space_and_is_removed(self):
        with small_tmpfs(self, "32k") as d:
            code, out = run(d, self.ARGS, time_scale=40, stdin="null", timeout=60)
            self.assertEqual(code, 3, out)
            self.assertIn("TALVORIX.DAT  Fail writing record, %d.\n" % ENOSPC, out)
            self.assertNotIn(DAT, os.listdir(d), "no partial test file is left")
            self.assertFalse([n for n in os.listdir(d) if n.startswith("LAB2.")])


class ResultFiles(unittest.TestCase):
    def test_a_csv_that_cannot_be_created_leaves_the_other_results_whole(self):
        with shared_dir() as d:
            os.mkdir(os.path.join(d, "LAB2.CSV"))
            code, out = run(d, SHORT, time_scale=20, stdin="null", timeout=60)
            self.assertEqual(code, 4, out)
            self.assertIn("\nCannot create LAB2.CSV, 21; the run goes on without it.", out)
            self.assertEqual(NOT_IN_FULL.findall(out), ["LAB2.CSV"])
            self.assertFalse(ERROR.search(out), out)
            passes, closing = read_report(os.path.join(d, "LAB2.TXT"))
            self.assertEqual([p[0] for p in passes], [2, 1])
            self.assertIsNotNone(closing)
            header, points = read_graph(os.path.join(d, "LAB2.OUT"))
            self.assertEqual(header["version"], (1, 61))
            self.assertEqual([p[0] for p in points], [2, 1])
            self.assertEqual(os.listdir(os.path.join(d, "LAB2.CSV")), [])

    def test_a_report_that_cannot_be_opened_leaves_the_next_run_free(self):
        # The stop says the run has ended and gives back the lock it held since the start: the
        # next coordinator starts at once, with no watch of the run file and no lock wait.
        with shared_dir() as d:
            os.mkdir(os.path.join(d, "LAB2.TXT"))
            code, out = run(d, SHORT, time_scale=20, stdin="null", timeout=60)
            self.assertEqual(code, 3, out)
            self.assertIn("Fail during open for write of LAB2.TXT file, 21.", out)
            self.assertNotIn("TALVORIX.$$$", os.listdir(d))
            os.rmdir(os.path.join(d, "LAB2.TXT"))
            code, out = run(d, SHORT, time_scale=20, stdin="null", timeout=60)
            self.assertEqual(code, 0, out)
            self.assertNotIn("TALVORIX.RUN", out)

    def test_a_complete_run_ends_with_zero_and_no_summary_of_losses(self):
        with shared_dir() as d:
            code, out = run(d, SHORT, time_scale=20, stdin="null", timeout=60)
            self.assertEqual(code, 0, out)
            self.assertFalse(NOT_IN_FULL.search(out))
            self.assertEqual(len(read_csv(os.path.join(d, "LAB2.CSV"))), 3)


class LockName(unittest.TestCase):
    def test_an_object_that_no_station_removes_is_refused_at_once(self):
        def plant_file(d):
            with open(os.path.join(d, LOCK), "w") as f:
                f.write("x")

        def plant_full_directory(d):
            os.mkdir(os.path.join(d, LOCK))
            with open(os.path.join(d, LOCK, "desktop.ini"), "w") as f:
                f.write("x")

        cases = [
            (plant_file, "\nTALVORIX.$$$ is not a directory, so no station can take the lock."
                         "\nWith no test running in this directory, delete it and start again."),
            (plant_full_directory,
             "\nThe lock directory TALVORIX.$$$ is not empty, so no station can remove it."
             "\nWith no test running here, delete it and what it holds, and start again."),
        ]
        for plant, message in cases:
            with self.subTest(plant=plant.__name__), shared_dir() as d:
                plant(d)
                # In real time: a wait of the lock's whole budget (32 s) would pass the deadline.
                code, out = run(d, SHORT, time_scale=None, stdin="null", timeout=25)
                self.assertEqual(code, 3, out)
                self.assertIn(message, out)
                self.assertNotIn("Timed out", out)
                self.assertTrue(os.path.exists(os.path.join(d, LOCK)), "left as it was")
                self.assertFalse([n for n in os.listdir(d) if n.startswith("LAB2.")])


class RefusedInput(unittest.TestCase):
    def test_refused_names_and_scales_touch_nothing(self):
        name_line = "talvorix: the graph name holds a control character; use printable ones only"
        scale_line = ("talvorix: TALVORIX_TIME_SCALE must be a decimal number from 0.01 to "
                      "10000, not '%s'")
        cases = [
            (["lab\x1b[2J"], "20", name_line),
            (["a\tb", "12"], "20", name_line),
            (["lab\x7f", "--stations", "1"], "20", name_line),
            (["lab"], "0x10", scale_line % "0x10"),
            (["lab"], " 20", scale_line % " 20"),
            (["lab"], "1e-300", scale_line % "1e-300"),
            (["lab"], "20000", scale_line % "20000"),
        ]
        for args, scale, line in cases:
            with self.subTest(args=args, scale=scale), shared_dir() as d:
                code, out = run(d, args, time_scale=scale, stdin="null")
                self.assertEqual(code, 99, out)
                self.assertTrue(out.startswith(line + "\n\nTALVORIX version 1.61."), out)
                self.assertEqual(os.listdir(d), [])


class Signals(unittest.TestCase):
    def test_signals_end_with_128_plus_their_number_and_leave_the_run(self):
        for sig, code in ((signal.SIGHUP, 129), (signal.SIGINT, 130), (signal.SIGTERM, 143)):
            with self.subTest(signal=sig.name), shared_dir() as d:
                with Station(d, ["lab2", "12", "1", "2", "1"], time_scale=20) as c:
                    c.wait_for("Stations in test: 1")
                    c.kill(sig)
                    self.assertEqual(c.wait(), code, c.output())
                self.assertIn(DAT, os.listdir(d), "the shared objects stay, as after any stop")

    def test_a_coordinator_signalled_in_its_passes_costs_the_next_run_no_wait(self):
        # Its own file says that it left, and the run file that stays in its phase is stale at
        # once for the next station: no watch of the file's gap (27 s at this scale).
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name), shared_dir() as d:
                with Station(d, ["lab2", "12", "1024", "4096", "1024", "--stations", "2"],
                             time_scale=20) as c:
                    c.wait_for("Stations in test: 1")
                    j = Station(d, ["j"], time_scale=20)
                    c.wait_for("bytes.", timeout=30)
                    c.kill(sig)
                    self.assertEqual(c.wait(), 128 + sig, c.output())
                    j.close_keys()
                    j.wait(60)
                    j.stop()
                code, out = run(d, SHORT, time_scale=20, stdin="null", timeout=20)
                self.assertEqual(code, 0, out)
                self.assertIn("TALVORIX.RUN names a test whose coordinator has left it", out)
                self.assertNotIn("waiting up to", out)


if __name__ == "__main__":
    unittest.main()
