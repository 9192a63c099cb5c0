"""Windows stations beside Linux ones: runs that mix both in one directory, in either role, with
files laid out as an all-Linux run lays them out; a Windows station or coordinator killed in a
pass; and the Windows viewer's PNG and window against the Linux viewer's PNG.

The Windows programs run under wine (TALVORIX_LAUNCHER, TALVORIX_WINDOWS_BIN; see stations.py).

Run one case (from this folder, with tests/lib on PYTHONPATH and the switch set):
    python3 -m testrun test_windows.MixedRuns.test_windows_coordinator_with_linux_stations
"""

import os
import shutil
import signal
import struct
import subprocess
import time
import unittest

from files import png_pixels, png_texts, read_csv, read_graph, read_record, read_report, \
    xwd_pixels
from stations import Station, linux_command, pass_sizes, shared_dir, slowdown, windows_command

ARGS = ["MIX", "12", "512", "2048", "512"]
SIZES = [2048, 1536, 1024, 512]
FINISH_TIMEOUT = "\nTimed out waiting for other stations to finish."
START_TIMEOUT = "\nTimed out waiting for other stations to start."


def linux():
    return linux_command()


def windows():
    return windows_command()


def sync_layout(directory, stations, deadline):
    """The sync file's length and parameter fields once `stations` have registered (None when
    the run removed it first): what the layout fixes, without the figures and flags."""
    path = os.path.join(directory, "TALVORIX.SYN")
    while time.monotonic() < deadline:
        try:
            with open(path, "rb") as f:
                data = f.read()
        except FileNotFoundError:
            data = b""
        if len(data) >= 24 and struct.unpack_from("<H", data, 22)[0] == stations:
            return len(data), struct.unpack_from("<iiiHH", data, 8)
        time.sleep(0.02)
    return None


def run_layout(test, programs, name="MIX"):
    """Runs one coordinator and the joining stations, programs[0] first, to the end; checks that
    every station completed every pass and returns the layout of the files the run left."""
    n = len(programs)
    with shared_dir() as d:
        coord = Station(d, ARGS + ["--stations", str(n)], program=programs[0])
        stations = [coord]
        try:
            coord.close_keys()
            coord.wait_for("Waiting for other stations", timeout=30)
            for program in programs[1:]:
                stations.append(Station(d, ["JOIN"], program=program))
                stations[-1].close_keys()
            sync = sync_layout(d, n, time.monotonic() + 30 * slowdown())
            test.assertIsNotNone(sync, "the sync file never held every station")
            for i, station in enumerate(stations):
                who = "station %d (%s)" % (i + 1, station.proc.args[-len(station.args) - 1])
                test.assertEqual(station.wait(120), 0, who + ":\n" + station.output())
                test.assertEqual(pass_sizes(station.output()), SIZES, station.output())
                test.assertNotIn("Timed out", station.output())
        finally:
            for station in stations:
                station.__exit__(None, None, None)
        return files_layout(test, d, name, sync)


def files_layout(test, d, name, sync):
    passes, closing = read_report(os.path.join(d, name + ".TXT"))
    header, points = read_graph(os.path.join(d, name + ".OUT"))
    rows = read_csv(os.path.join(d, name + ".CSV"))
    record = read_record(os.path.join(d, name + ".JSON"))
    test.assertIsNotNone(closing)
    figures = ("y_min", "y_max", "y_step", "y_divisions")
    return {
        "files": sorted(os.listdir(d)),
        "report sizes": [p[0] for p in passes],
        "graph header": {k: v for k, v in header.items() if k not in figures},
        "graph sizes": [p[0] for p in points],
        "csv header": rows[0],
        "csv sizes": [r[0] for r in rows[1:]],
        "csv widths": [len(r) for r in rows],
        "record keys": sorted(record),
        "sync": sync,
    }


class MixedRuns(unittest.TestCase):
    """Every station completes every pass, and the files have the layout of an all-Linux run."""

    @classmethod
    def setUpClass(cls):
        cls.linux_layout = None

    def all_linux(self):
        if MixedRuns.linux_layout is None:
            MixedRuns.linux_layout = run_layout(self, [linux()] * 3)
        return MixedRuns.linux_layout

    def test_linux_coordinator_with_a_windows_and_a_linux_station(self):
        layout = run_layout(self, [linux(), windows(), linux()])
        self.assertEqual(layout, self.all_linux())

    def test_windows_coordinator_with_linux_stations(self):
        layout = run_layout(self, [windows(), linux(), linux()])
        self.assertEqual(layout, self.all_linux())


class Faults(unittest.TestCase):
    """A Windows station or coordinator killed in a pass: the Linux side ends with its time-out
    (--patient, so that the wait's budget, not the silent station's minute, ends it), and the
    next run in the directory completes."""

    def killed_in_a_pass(self, coord_program, join_program, killed, message):
        with shared_dir() as d:
            # Time scale 25: the finish wait (3000 polls of 111 ms) ends in about 13 s, the go
            # wait (12000 polls) in about 53 s.
            scale = 25 if killed == "joining" else 100
            with Station(d, ["KILL", "12", "1024", "4096", "1024", "--stations", "2",
                             "--patient"], time_scale=scale, program=coord_program) as coord:
                coord.close_keys()  # --stations starts the run; the time-out's key wait returns
                coord.wait_for("Waiting for other stations", timeout=30)
                joining = Station(d, ["JOIN", "--patient"], time_scale=scale,
                                  program=join_program)
                self.addCleanup(joining.__exit__, None, None, None)
                joining.close_keys()
                victim, other = (joining, coord) if killed == "joining" else (coord, joining)
                victim.wait_for("4096 bytes.", timeout=60)
                victim.kill(signal.SIGKILL)
                self.assertEqual(victim.wait(), -signal.SIGKILL)
                other.wait_for(message, timeout=120)
                self.assertEqual(other.wait(), 3, other.output())
                self.assertTrue(other.output().endswith(message), other.output())
            # The next run, by the program that was killed, cleans up after both.
            with Station(d, ["NEXT", "12", "1024", "2048", "1024", "--stations", "1"],
                         program=coord_program if killed == "coordinator" else join_program) \
                    as again:
                again.close_keys()
                self.assertEqual(again.wait(120), 0, again.output())
                self.assertEqual(pass_sizes(again.output()), [2048, 1024], again.output())
            self.assertFalse(os.path.exists(os.path.join(d, "TALVORIX.SYN")))

    def test_windows_station_killed_in_a_pass(self):
        self.killed_in_a_pass(linux(), windows(), "joining", FINISH_TIMEOUT)

    def test_windows_coordinator_killed_in_a_pass(self):
        self.killed_in_a_pass(windows(), linux(), "coordinator", START_TIMEOUT)


def write_lab2(directory):
    """LAB2.OUT of the worked example: 2048 bytes at 310250 and 1024 bytes at 250750."""
    def text(s):
        return s.encode().ljust(25, b"\0")
    header = struct.pack("<hh", 1, 61) + text("LAN Performance") + text("LAB2") + \
        text("Kilobytes per Second") + text("File Sizes") + text("2 Stations") + b"\0" + \
        struct.pack("<IHhhhhh", 1024, 12, 0, 400, 40, 10, 2)
    with open(os.path.join(directory, "LAB2.OUT"), "wb") as f:
        f.write(header + struct.pack("<IiIi", 2048, 310250, 1024, 250750))


def draw(test, viewer, directory, graph, png):
    proc = subprocess.run(viewer + [graph, "--png", png], cwd=directory, capture_output=True,
                          stdin=subprocess.DEVNULL, timeout=60 * slowdown())
    test.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
    return os.path.join(directory, png)


class Viewer(unittest.TestCase):
    def test_windows_png_shows_the_linux_png_pixels(self):
        # The worked example and the graph file of a real mixed run, with its wider scale.
        with shared_dir() as run_dir:
            write_lab2(run_dir)
            with Station(run_dir, ["REAL", "12", "1024", "4096", "1024", "--stations", "1"],
                         program=linux()) as s:
                s.close_keys()
                self.assertEqual(s.wait(60), 0, s.output())
            for graph in ("lab2", "real"):
                with self.subTest(graph=graph):
                    lin = draw(self, linux_command("miralto"), run_dir, graph, "linux.png")
                    win = draw(self, windows_command("miralto"), run_dir, graph, "win.png")
                    self.assertEqual(png_pixels(win), png_pixels(lin))
                    self.assertEqual(png_texts(win), png_texts(lin))

    @unittest.skipUnless(shutil.which("Xvfb") and shutil.which("xdotool") and shutil.which("xwd"),
                         "needs Xvfb, xdotool and xwd")
    def test_window_under_wine_shows_the_png(self):
        with shared_dir() as d, VirtualDisplay() as display:
            write_lab2(d)
            png = draw(self, linux_command("miralto"), d, "lab2", "lab2.png")
            env = dict(os.environ, DISPLAY=display)
            env.pop("WAYLAND_DISPLAY", None)
            viewer = subprocess.Popen(windows_command("miralto") + ["lab2"], cwd=d, env=env,
                                      stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT)
            try:
                window = subprocess.run(
                    ["xdotool", "search", "--sync", "--name", "^MIRALTO"], env=env,
                    capture_output=True, timeout=60 * slowdown()).stdout.split()[:1]
                self.assertTrue(window, "no viewer window appeared")
                shot = self.settled_dump(window[0].decode(), env, png_pixels(png))
                self.assertEqual(shot[:2], (640, 480))
                self.assertEqual(shot, png_pixels(png))
                for _ in range(20):
                    if viewer.poll() is not None:
                        break
                    subprocess.run(["xdotool", "key", "--window", window[0], "space"], env=env,
                                   capture_output=True, timeout=10)
                    time.sleep(0.5)
                self.assertEqual(viewer.wait(10), 0)
            finally:
                if viewer.poll() is None:
                    viewer.kill()
                    viewer.wait(10)

    @staticmethod
    def settled_dump(window, env, want):
        """The window's pixels once they equal `want`, or the last dump after about 10 s (the
        first frames can come before the chart is drawn)."""
        shot = None
        for _ in range(40):
            data = subprocess.run(["xwd", "-silent", "-id", window], env=env,
                                  capture_output=True, timeout=30).stdout
            if data:
                shot = xwd_pixels(data)
                if shot == want:
                    break
            time.sleep(0.25)
        return shot


class VirtualDisplay:
    """Xvfb at 1024 x 768 x 24 on a free display; yields its DISPLAY value."""

    def __enter__(self):
        r, w = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0",
                                      "1024x768x24", "-nolisten", "tcp"], pass_fds=(w,),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            number = f.readline().strip()
        if not number:
            self.proc.kill()
            raise AssertionError("Xvfb did not start")
        return ":" + number

    def __exit__(self, *exc):
        self.proc.kill()
        self.proc.wait(10)
        return False


if __name__ == "__main__":
    unittest.main()
