"""End-to-end runs checked from the run's JSON record (<NAME>.JSON): valid and strict JSON that
agrees with the report, the CSV and the graph file, the common window at 100% when the stations
read together, below 100% with the station named when one of them is held back, and the three
figures that the viewer takes from it into the PNG.

Run one case (from this folder, with tests/lib on PYTHONPATH):
    python3 -m testrun test_record.Record.test_three_station_record
TALVORIX_BIN and MIRALTO_BIN name the binaries; CTest sets them.
"""

import datetime
import os
import platform
import signal
import socket
import subprocess
import threading
import time
import unittest

from files import png_texts, read_csv, read_graph, read_record, read_report, record_files
from stations import Station, loop_sizes, shared_dir, slowdown
from sync_files import sync_header

# tmpfs takes the cache bypass at every size, so that every pass must say it went through it.
SHM = "/dev/shm" if os.path.isdir("/dev/shm") else None
ISO_LOCAL = r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$"


def file_system_of(path):
    """The type (and subtype) of the mount that holds path, as findmnt gives it: of the last
    one where several are mounted on one another, which is the one that path reaches."""
    return subprocess.run(["findmnt", "-n", "-o", "FSTYPE", "-T", path], check=True,
                          stdout=subprocess.PIPE).stdout.decode().split()[-1]


def local_drive_of(path):
    """Whether the mount that holds path keeps its files on this machine: tmpfs or ramfs, a
    block device's file system, an overlay or ZFS."""
    fields = subprocess.run(["findmnt", "-n", "-o", "FSTYPE,SOURCE", "-T", path], check=True,
                            stdout=subprocess.PIPE).stdout.decode().splitlines()[-1].split()
    fstype, source = fields[0], fields[1] if len(fields) > 1 else ""
    return fstype in ("tmpfs", "ramfs", "overlay", "zfs") or source.startswith("/dev/")


def go_and_start(directory):
    """(go flag, start countdown) of the sync file, or None while it is not there in full."""
    header = sync_header(directory)
    return (header["go_flag"], header["start_countdown"]) if header else None


def run_stations(d, args, count, scale, during=None):
    """A coordinator with `args` and count - 1 joining stations in d, each started once the one
    before shows its title. `during(coordinator, joining)` runs beside them from before the
    first go signal, in a thread of its own; `joining` is the list of joining stations, filled
    as they start. Returns the time span of the run once every station ended
    with 0 and `during` returned; raises what `during` raised."""
    began = datetime.datetime.now().astimezone()
    failure = []

    joiners = []

    def watch(coord):
        try:
            during(coord, joiners)
        except BaseException as e:  # handed to the test's own thread
            failure.append(e)

    with Station(d, args, time_scale=scale) as coord:
        coord.close_keys()
        coord.wait_for("Waiting for other stations")
        watcher = threading.Thread(target=watch, args=(coord,), daemon=True)
        if during:
            watcher.start()
        try:
            for _ in range(count - 1):
                j = Station(d, ["x"], time_scale=scale)
                joiners.append(j)
                j.close_keys()
                j.wait_for("Station # %d" % (len(joiners) + 1))
            assert coord.wait(120) == 0, coord.output()
            for j in joiners:
                assert j.wait(30) == 0, j.output()
        finally:
            for j in joiners:
                j.__exit__(None, None, None)
            if during:
                watcher.join(60)
    if failure:
        raise failure[0]
    return began, datetime.datetime.now().astimezone()


class Record(unittest.TestCase):

    def check_station_pass(self, size, s):
        """One station's figures of one pass, against each other."""
        self.assertEqual(s["bytes"], s["reads"] * size, "no read failed or came short")
        self.assertGreater(s["reads"], 0)
        # reads / reads_per_second and bytes / KBps are both the window's length: 12 scaled
        # seconds (0.6 real ones), up to the clock's steps, and the time by which the read that
        # ended it ran past its end (real milliseconds, 20 scaled ones each).
        overrun = s["window_overrun_ms"] * 20 / 1000
        for window in (s["reads"] / s["reads_per_second"], s["bytes"] / 1024 / s["kbps"]):
            self.assertTrue(11.5 <= window <= 12.05 + overrun, (window, overrun))
        self.assertIs(s["cache_bypass"], True)
        self.assertEqual(s["request_bytes"], size, "tmpfs takes every size as it is")
        # The read that ends the window counts and ends it: a read's length past its end.
        self.assertTrue(0 <= s["window_overrun_ms"] < 1000, s["window_overrun_ms"])
        lat = s["latency_us"]
        figures = [lat[k] for k in ("min", "p50", "p90", "p99", "p99_9", "max")]
        self.assertEqual(figures, sorted(figures), lat)
        self.assertGreater(figures[0], 0)
        reading, window_ms = s["reading_ms"], s["window_ms"]
        self.assertLessEqual(reading["start"], window_ms["start"])
        self.assertLess(window_ms["start"], window_ms["end"])
        self.assertLessEqual(window_ms["end"], reading["end"])
        self.assertGreaterEqual(s["go_late_ms"], 0)

    def check_record_against_files(self, d, name, record, stations):
        """The record's passes against the report, the CSV and the graph file: the same sizes,
        each station's KBps, and the aggregates."""
        report, _ = read_report(os.path.join(d, name + ".TXT"))
        rows = read_csv(os.path.join(d, name + ".CSV"))[1:]
        _, points = read_graph(os.path.join(d, name + ".OUT"))
        passes = record["passes"]
        self.assertEqual([p["size"] for p in passes], [r[0] for r in report])
        self.assertEqual([p["size"] for p in passes], [int(r[0]) for r in rows])
        self.assertEqual([p["size"] for p in passes], [pt[0] for pt in points])
        for p, (_, _, agg), row, (_, milli) in zip(passes, report, rows, points):
            self.assertEqual(round(p["aggregate_kbps"] * 1000), milli, "the graph file's value")
            self.assertAlmostEqual(p["aggregate_kbps"], float(agg),
                                   delta=0.01 + 1e-6 * float(agg))
            self.assertEqual(row[-1], agg)
            kbps = [s["kbps"] for s in p["stations"]]
            self.assertEqual([s["number"] for s in p["stations"]], list(range(1, stations + 1)))
            for figure, field in zip(kbps, row[1:-1]):
                self.assertAlmostEqual(figure, float(field), delta=0.005 + 1e-9 * figure)
            # The aggregate is their sum, kept in single precision.
            self.assertAlmostEqual(sum(kbps), p["aggregate_kbps"],
                                   delta=0.002 * stations + 1e-6 * p["aggregate_kbps"])
            spread = p["spread"]
            self.assertEqual((spread["min_kbps"], spread["max_kbps"]), (min(kbps), max(kbps)))
            jain = sum(kbps) ** 2 / (len(kbps) * sum(x * x for x in kbps))
            self.assertAlmostEqual(spread["jain"], jain, delta=1e-6)

    def test_three_station_record(self):
        with shared_dir(parent=SHM) as d:
            args = ["lab3", "12", "16384", "65535", "16384", "--stations", "3"]
            began, ended = run_stations(d, args, 3, 20)
            self.assertEqual(set(os.listdir(d)),
                             {"LAB3.TXT", "LAB3.OUT", "LAB3.CSV"} | record_files("lab3"),
                             "the station files are removed at the end of the run")
            record = read_record(os.path.join(d, "LAB3.JSON"))
            self.assertEqual((record["schema"], record["program"], record["version"]),
                             (2, "TALVORIX", "1.61"))
            self.assertEqual((record["ended"], record["message"]), ("complete", None))
            self.assertRegex(record["start"], ISO_LOCAL)
            self.assertRegex(record["end"], ISO_LOCAL)
            start = datetime.datetime.fromisoformat(record["start"])
            end = datetime.datetime.fromisoformat(record["end"])
            second = datetime.timedelta(seconds=1)
            self.assertTrue(began - second <= start <= end <= ended + second,
                            (began, start, end, ended))
            self.assertEqual(record["parameters"], {
                "graph_name": "LAB3", "test_seconds": 12, "start_size": 16384,
                "stop_size": 65535, "step_size": 16384, "stations_in_test": 3,
                "cache_bypass": True})
            self.assertEqual(record["time_scale"], 20)
            fs = file_system_of(d)
            self.assertEqual(record["stations"], [
                {"number": n, "host": socket.gethostname(),
                 "os": record["stations"][0]["os"], "file_system": fs,
                 "local_drive": local_drive_of(d)} for n in (1, 2, 3)])
            self.assertEqual(record["stations"][0]["os"].split("-", 1),
                             [platform.system(), platform.release()])

            self.assertEqual([p["size"] for p in record["passes"]], loop_sizes(16384, 65535, 16384))
            self.check_record_against_files(d, "LAB3", record, 3)
            for p in record["passes"]:
                self.assertEqual(p["common_window"], {"percent": 100, "outside": []}, p["size"])
                for s in p["stations"]:
                    self.assertEqual(s["common_window_percent"], 100)
                    self.check_station_pass(p["size"], s)

            # The viewer takes its three figures from the record.
            viewer = subprocess.run([os.environ["MIRALTO_BIN"], "lab3", "--png", "lab3.png"],
                                    cwd=d, stdout=subprocess.PIPE, timeout=60)
            self.assertEqual(viewer.returncode, 0, viewer.stdout)
            texts = png_texts(os.path.join(d, "lab3.png"))
            self.assertRegex(texts["Smallest common window"], r"^100(\.0+)?%$")
            p99, at = -1, None
            for p in record["passes"]:
                for s in p["stations"]:
                    if s["latency_us"]["p99"] > p99:  # the first of equal figures
                        p99, at = s["latency_us"]["p99"], (p["size"], s["number"])
            figure, place = texts["Largest p99 latency"].split(" us at ")
            self.assertAlmostEqual(float(figure), p99, delta=1e-9)
            self.assertEqual(place, "%d bytes, station %d" % at)
            self.assertEqual(texts["Time scale"], "20")

    def test_held_back_station_sticks_out_of_the_common_window(self):
        """The last joining station is stopped once it has said it arrived at the first pass's
        start barrier, and resumed 10 scaled seconds after the others started measuring: more
        than the 4 s tail that covers a late window. That pass's common window falls below 100%
        with that station named; the second pass is whole again."""
        scale, held_scaled = 10, 10
        held = {}

        def hold_first_pass(coord, joining):
            deadline = time.monotonic() + 60 * slowdown()
            word = os.path.join(d, "TALVORIX.S03")
            # Its arrival: its word at the go signal, before its start-barrier wait.
            while True:
                self.assertLess(time.monotonic(), deadline, "no arrival of station 3 seen")
                try:
                    with open(word) as f:
                        if "\nphase measuring 1 " in f.read() and len(joining) == 2:
                            break
                except OSError:
                    pass
                time.sleep(0.0005)
            joining[-1].kill(signal.SIGSTOP)
            try:
                # The others start measuring while it is stopped.
                while go_and_start(d) != (1, 0):
                    self.assertLess(time.monotonic(), deadline,
                                    "the start barrier did not complete without station 3")
                    time.sleep(0.0005)
                time.sleep(held_scaled / scale)
            finally:
                joining[-1].kill(signal.SIGCONT)
            held["done"] = True

        with shared_dir(parent=SHM) as d:
            run_stations(d, ["held", "12", "4096", "8192", "4096", "--stations", "3"], 3, scale,
                         during=hold_first_pass)
            self.assertTrue(held)
            record = read_record(os.path.join(d, "HELD.JSON"))
            self.check_record_against_files(d, "HELD", record, 3)
            first, second = record["passes"]
            self.assertEqual(first["size"], 8192)
            window = first["common_window"]
            self.assertLess(window["percent"], 100)
            self.assertIn(3, window["outside"])
            self.assertEqual(window["outside"], sorted(window["outside"]))
            shares = {s["number"]: s["common_window_percent"] for s in first["stations"]}
            print("held pass: common window %s, shares %s" % (window, shares))
            self.assertEqual(window["percent"], min(shares.values()))
            self.assertEqual(window["outside"], [n for n, v in shares.items() if v < 100])
            # Its window began more than the warm-up's spare 4 s after the others'.
            starts = {s["number"]: s["window_ms"]["start"] for s in first["stations"]}
            self.assertGreater(starts[3] - max(starts[1], starts[2]), 4000 / scale)
            self.assertEqual(second["common_window"], {"percent": 100, "outside": []})

    def test_record_left_by_a_signal_or_a_kill_is_complete(self):
        """A coordinator ended by Ctrl-C or killed outright in the middle of its passes leaves a
        record whose head counts exactly the passes that its passes file holds in full, each
        a pass of the run in order; read while the run went on, it was complete as well."""
        sizes = loop_sizes(4096, 16384, 4096)
        for sig, ended in ((signal.SIGINT, "interrupted"), (signal.SIGKILL, "running")):
            with self.subTest(ended), shared_dir(parent=SHM) as d:
                path = os.path.join(d, "CUT.JSON")
                with Station(d, ["cut", "12", "4096", "16384", "4096", "--stations", "1"],
                             time_scale=20) as coord:
                    coord.close_keys()
                    deadline = time.monotonic() + 60 * slowdown()
                    while True:
                        try:
                            seen = len(read_record(path)["passes"])
                        except FileNotFoundError:
                            seen = 0
                        if seen >= 2:
                            break
                        self.assertLess(time.monotonic(), deadline, "no second pass recorded")
                        time.sleep(0.01)
                    coord.kill(sig)
                    coord.wait()
                record = read_record(path)
                self.assertEqual(record["ended"], ended)
                self.assertIsNone(record["end"])
                passes = record["passes"]
                self.assertGreaterEqual(len(passes), 2)
                self.assertEqual([p["size"] for p in passes], sizes[:len(passes)])
                self.assertTrue(all(p["complete"] for p in passes))
                self.assertEqual(sig == signal.SIGKILL, os.path.exists(os.path.join(d, "CUT.JS!")),
                                 "the stand-by copy is renamed over the record by the signal")


if __name__ == "__main__":
    unittest.main()
