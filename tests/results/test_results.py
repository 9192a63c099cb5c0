"""End-to-end runs of real stations, checked from the files they leave: the report, the graph
file (decoded by the test library independently of the program's own code), the per-station
CSV, and the shared objects that a complete run removes and an early stop leaves.

Run one case (from this folder, with tests/lib on PYTHONPATH):
    python3 -m testrun test_results.Results.test_three_stations
TALVORIX_BIN (and MIRALTO_BIN for the chart) name the binaries; CTest sets them.
"""

import os
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import unittest

from files import (V161, WIDE, chart_top, line_count, png_size, png_texts, read_csv, read_graph,
                   read_report, record_files, wide_scale_labels)
from stations import Station, links_visible, loop_sizes, run, shared_dir, slowdown, \
    viewer_command

SHARED = {"TALVORIX.SYN", "TALVORIX.DAT", "TALVORIX.$$$"}


def wait_until(predicate, timeout, what):
    deadline = time.monotonic() + timeout * slowdown()
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.02)


class Results(unittest.TestCase):

    def check_complete_run(self, d, name, stations, start, stop, step):
        """Everything a complete run leaves, checked against each other."""
        self.assertEqual(set(os.listdir(d)) & SHARED, set(), "shared objects not removed")
        passes, closing = read_report(os.path.join(d, name + ".TXT"))
        self.assertEqual([p[0] for p in passes], loop_sizes(start, stop, step))
        self.assertIsNotNone(closing)
        aggs = [float(p[2]) for p in passes]
        self.assertEqual(closing[0], "%.2f" % max(aggs))
        self.assertAlmostEqual(float(closing[1]), sum(aggs) / len(aggs),
                               delta=0.01 + 1e-6 * max(aggs))

        h, points = read_graph(os.path.join(d, name + ".OUT"))
        peak = int(max(aggs))
        wide = peak > 27272 or any(p[1] >= 2 ** 31 for p in points)
        self.assertEqual(h["version"], WIDE if wide else V161)
        self.assertEqual((h["title"], h["graph_name"], h["x_axis_label"]),
                         ("LAN Performance", name, "File Sizes"))
        self.assertEqual(h["station_label"],
                         "1 Station" if stations == 1 else "%d Stations" % stations)
        self.assertEqual((h["step_size"], h["test_seconds"]), (step, 12))
        self.assertEqual((h["y_min"], h["point_count"]), (0, len(passes)))
        if wide:
            wide_scale_labels(h, peak)
        else:
            self.assertEqual((h["y_max"], h["y_divisions"]), (chart_top(peak), 10))
            self.assertEqual(h["y_step"], h["y_max"] // 10)
        if wide:
            self.assertEqual(h["length"], 164 + 12 * len(passes))
        else:
            self.assertEqual(h["length"], 146 + 8 * max(len(passes), stop // step))
        self.assertEqual(h["y_axis_label"], "Kilobytes per Second")
        for (size, _, agg), (file_size, milli) in zip(passes, points):
            self.assertEqual(file_size, size)
            # the report rounds to 2 decimals, the point truncates to thousandths
            self.assertLessEqual(abs(milli - float(agg) * 1000), 5 + 1e-4 * milli, (size, agg))
        return passes, h, points

    def test_single_station(self):
        with shared_dir() as d:
            code, out = run(d, ["lab1", "12", "16384", "65535", "16384", "--stations", "1"],
                            timeout=60)
            self.assertEqual(code, 0, out)
            self.assertIn("Combined Stations", out)
            self.assertIn("Hit any key to continue...", out)
            passes, _, _ = self.check_complete_run(d, "LAB1", 1, 16384, 65535, 16384)
            rows = read_csv(os.path.join(d, "LAB1.CSV"))
            self.assertEqual(rows[0], ["size", "station 1", "aggregate"])
            for (size, own, agg), row in zip(passes, rows[1:]):
                self.assertEqual(row[0], str(size))
                self.assertEqual(row[2], agg)
                # one station: its slot is its own KBps truncated to thousandths
                self.assertAlmostEqual(float(row[1]), float(own), delta=0.011 + 1e-6 * float(own))

    def test_v161_layout_and_length_rules(self):
        # A time scale of 1000 shrinks the figures far below what the 1.61 layout holds: version
        # 1.61, and the file keeps its initial room (186 bytes) or grows past it (178 bytes).
        for start, stop, step, length in [(1000, 1600, 300, 186), (1, 10, 3, 178)]:
            with self.subTest(stop=stop, step=step), shared_dir() as d:
                code, out = run(d, ["len", "12", str(start), str(stop), str(step),
                                    "--stations", "1"], time_scale=1000, timeout=60)
                self.assertEqual(code, 0, out)
                _, h, _ = self.check_complete_run(d, "LEN", 1, start, stop, step)
                self.assertEqual(h["length"], length)
                data = open(os.path.join(d, "LEN.OUT"), "rb").read()
                self.assertEqual(struct.unpack_from("<hh", data, 0), (1, 61))

    def test_three_stations(self):
        with shared_dir() as d:
            args = ["lab3", "12", "16384", "65535", "16384", "--stations", "3"]
            with Station(d, args) as coord:
                coord.close_keys()
                coord.wait_for("Waiting for other stations")
                with Station(d, ["x"]) as j1, Station(d, ["x"]) as j2:
                    for j in (j1, j2):
                        j.close_keys()
                    self.assertEqual(coord.wait(90), 0, coord.output())
                    self.assertEqual(j1.wait(30), 0, j1.output())
                    self.assertEqual(j2.wait(30), 0, j2.output())
            passes, _, _ = self.check_complete_run(d, "LAB3", 3, 16384, 65535, 16384)
            self.assertEqual(set(os.listdir(d)),
                             {"LAB3.TXT", "LAB3.OUT", "LAB3.CSV"} | record_files("lab3"))
            rows = read_csv(os.path.join(d, "LAB3.CSV"))
            self.assertEqual(rows[0], ["size", "station 1", "station 2", "station 3",
                                       "aggregate"])
            self.assertEqual(len(rows), 1 + len(passes))
            for (size, own, agg), row in zip(passes, rows[1:]):
                self.assertEqual(row[0], str(size))
                self.assertEqual(row[4], agg, "the CSV's aggregate is the report's")
                kbps = [float(v) for v in row[1:4]]
                self.assertTrue(all(v > 0 for v in kbps), row)
                self.assertAlmostEqual(sum(kbps), float(agg), delta=0.02 + 1e-6 * float(agg))
                self.assertAlmostEqual(kbps[0], float(own), delta=0.011 + 1e-6 * float(own))

    def test_early_stop_leaves_lines_so_far_and_a_refused_graph_file(self):
        with shared_dir() as d:
            # --patient: the coordinator waits out its budget for the killed station, instead of
            # taking it for gone once it has been silent a scaled minute.
            args = ["stop", "12", "4096", "65535", "4096", "--stations", "2", "--patient"]
            report = os.path.join(d, "STOP.TXT")
            with Station(d, args, time_scale=50) as coord:
                coord.close_keys()
                coord.wait_for("Waiting for other stations")
                with Station(d, ["x"], time_scale=50) as joiner:
                    joiner.close_keys()
                    wait_until(lambda: line_count(report) >= 2, 60, "two report lines")
                    joiner.kill(signal.SIGKILL)
                    joiner.wait(10)
                self.assertEqual(coord.wait(120), 3, coord.output())
                # normally the finish or start wait; the lock wait if the kill hit a barrier
                self.assertIn("Timed out", coord.output())
            passes, closing = read_report(report)
            self.assertGreaterEqual(len(passes), 2)
            self.assertLess(len(passes), 16)
            self.assertIsNone(closing)
            self.assertEqual([p[0] for p in passes], loop_sizes(4096, 65535, 4096)[:len(passes)])
            h, points = read_graph(os.path.join(d, "STOP.OUT"))
            self.assertNotIn(h["version"], [V161, WIDE], "an early stop must fail the check")
            self.assertEqual(h["station_label"], "2 Stations")
            # the points so far stand at their offsets in the 1.61 layout
            data = open(os.path.join(d, "STOP.OUT"), "rb").read()
            for i, (size, _, _) in enumerate(passes):
                self.assertEqual(struct.unpack_from("<I", data, 146 + 8 * i)[0], size)
            self.assertTrue({"TALVORIX.SYN", "TALVORIX.DAT"} <= set(os.listdir(d)))
            # The viewer says what the file is and where the passes that did finish are.
            viewer = subprocess.run([os.environ["MIRALTO_BIN"], "stop", "--png", "stop.png"],
                                    cwd=d, capture_output=True, timeout=30)
            self.assertEqual(viewer.returncode, 1)
            self.assertEqual(viewer.stdout.decode(),
                             "\nThe STOP.OUT file is from a run that did not finish: it has no "
                             "final header to draw it by.\nThe run's report STOP.TXT and CSV "
                             "STOP.CSV hold the passes that did.\n")
            self.assertFalse(os.path.exists(os.path.join(d, "stop.png")))

    def test_page_cache_speed_on_tmpfs(self):
        if not os.path.isdir("/dev/shm"):
            self.skipTest("no /dev/shm")
        d = tempfile.mkdtemp(prefix="talvorix-fast-", dir="/dev/shm")
        try:
            # Another machine planted a link under the name of the wide rewrite.
            victim = os.path.join(d, "victim")
            open(victim, "wb").write(b"keep")
            if links_visible():
                os.symlink(victim, os.path.join(d, "FAST.OU$"))
            code, out = run(d, ["fast", "12", "65535", "65535", "1", "--stations", "1"],
                            time_scale=None, timeout=60)
            self.assertEqual(code, 0, out)
            passes, h, points = self.check_complete_run(d, "FAST", 1, 65535, 65535, 1)
            (size, own, agg), = passes
            rows = read_csv(os.path.join(d, "FAST.CSV"))
            slot = float(rows[1][1])
            # a float holds 24 bits: the aggregate is the slot within that precision
            self.assertAlmostEqual(float(agg), slot, delta=0.01 + slot * 2 ** -23)
            milli = points[0][1]
            self.assertGreater(float(agg), 27272, "not page-cache speed: " + out)
            self.assertLessEqual(abs(milli - float(agg) * 1000), 5 + float(agg) * 1000 * 2 ** -23)
            self.assertEqual(open(victim, "rb").read(), b"keep")
            self.assertEqual(set(os.listdir(d)),
                             {"FAST.TXT", "FAST.OUT", "FAST.CSV", "victim"} | record_files("fast"))
            self.draw_chart(d, "FAST")
        finally:
            shutil.rmtree(d, ignore_errors=True)

    def test_wide_chart_has_round_ticks_in_its_unit(self):
        # Page-cache speed on tmpfs is far above what the 1.61 layout holds even at a time
        # scale of 20, so the graph file is wide.
        if not os.path.isdir("/dev/shm"):
            self.skipTest("no /dev/shm")
        d = tempfile.mkdtemp(prefix="talvorix-wide-", dir="/dev/shm")
        try:
            code, out = run(d, ["wide", "12", "32768", "65535", "32767", "--stations", "1"],
                            timeout=60)
            self.assertEqual(code, 0, out)
            passes, h, _ = self.check_complete_run(d, "WIDE", 1, 32768, 65535, 32767)
            self.assertEqual(h["version"], WIDE, "not page-cache speed: " + out)
            labels, unit = wide_scale_labels(h, int(max(float(p[2]) for p in passes)))
            # The chart's own list of the labels it drew, which the PNG carries.
            self.draw_chart(d, "WIDE")
            self.assertEqual(png_texts(os.path.join(d, "WIDE.png"))["Scale"],
                             ", ".join(labels) + " " + unit)
        finally:
            shutil.rmtree(d, ignore_errors=True)

    def draw_chart(self, d, name):
        viewer = viewer_command()
        if not os.path.exists(viewer[-1]):
            self.skipTest("no viewer binary")
        png = os.path.join(d, name + ".png")
        proc = subprocess.run(viewer + [name, "--png", png], cwd=d, capture_output=True,
                              timeout=60 * slowdown(), stdin=subprocess.DEVNULL)
        if proc.returncode != 0 and not os.path.exists(png) and b"not built" in proc.stdout:
            self.skipTest("viewer not built yet")
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        self.assertEqual(png_size(png), (640, 480))


if __name__ == "__main__":
    unittest.main()
