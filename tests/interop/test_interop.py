"""Our stations beside a stand-in built strictly to the 1.61 layout (tests/lib/station161.py:
4-byte slots, no locks, no extension files), in a temporary directory at a time scale.

  mixed runs       a stand-in coordinator with one of our joining stations, and one of ours as
                   coordinator with a stand-in joining: both complete, and every pass's figures
                   are each station's own (the stand-in's fixed figure is known). A stand-in
                   beside two of ours keeps the whole run on the lock barrier, which the run file
                   says; ours alone take the file barrier.
  late stand-in    a stand-in started during our run, registering late (its probe caught a
                   header write) or taking the coordinator role (its probe read 0): our
                   coordinator stops with exit 3, and every row it wrote holds only the figures
                   of the stations in test.
  late ours        one of ours started during a stand-in's run: there is no run file, so it
                   follows the 1.61 rules at once (its probe read 0: it takes the coordinator
                   role) and never waits for a marker.
"""

import os
import re
import threading
import time
import unittest

import files
import station161
from stations import Station, aggregate_figures, kbps_figures, loop_sizes, pass_sizes, shared_dir

SCALE = 20
PARAMS = ("12", "1024", "3072", "1024")
SIZES = loop_sizes(1024, 3072, 1024)
JOINED = re.compile(r"Station # 2$", re.M)
WAITING = re.compile(r"^Stations in test: 1$", re.M)
LATE_STOP = "a station registered during the test"
SECOND_COORDINATOR = "another coordinator has written the sync file during the test"


def plant_stale_run_file(directory, phase, sizes, stations):
    """The run file a coordinator of ours leaves when it is killed in `phase`."""
    gap = {"registration": 25, "measuring": 532}[phase]
    with open(os.path.join(directory, RUN_FILE), "w") as f:
        f.write("TALVORIX RUN 1\nrun 00c0ffee12345678\nmarker 7\nphase %s\ngap %d\n"
                "sizes %d %d %d\nseconds 12\nstations %d\n" % (phase, gap, *sizes, stations))
RUN_FILE = "TALVORIX.RUN"


class RunFileBarrier:
    """Reads the run file every few milliseconds while a run goes on; `barriers` is the set of
    barrier choices ("files" or "lock") seen in it from its first go signal on."""

    def __init__(self, directory):
        self.path = os.path.join(directory, RUN_FILE)
        self.barriers = set()
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stop.is_set():
            try:
                with open(self.path) as f:
                    text = f.read()
            except OSError:
                text = ""
            if re.search(r"^phase (go|measuring|collecting)$", text, re.M):
                self.barriers.add("files" if "\nbarrier files\n" in text else "lock")
            time.sleep(0.003)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join(5)
        return False


def figures_by_size(station):
    """{size: the KBps the station printed for that pass} for every pass it completed."""
    out = station.output()
    return dict(zip(pass_sizes(out), kbps_figures(out)))


class MixedRuns(unittest.TestCase):
    def assert_aggregates(self, rows, own, other):
        """rows: (size, aggregate) of every pass; own and other: each station's figures."""
        self.assertEqual([size for size, _ in rows], SIZES)
        for size, aggregate in rows:
            # Each printed figure is rounded to 0.01, each slot truncated to 0.001.
            self.assertAlmostEqual(aggregate, own[size] + other[size], delta=0.021,
                                   msg="%d bytes: %s" % (size, rows))

    def test_stand_in_coordinator_with_our_joining_station(self):
        with shared_dir() as d, station161.start(d, ["MIXED", *PARAMS, "--stations", "2"],
                                                 kbps=321.5) as coord:
            coord.wait_for(WAITING)
            with Station(d, [], time_scale=SCALE) as ours:
                for s in (coord, ours):
                    s.close_keys()
                    self.assertEqual(s.wait(90), 0, s.output())
                self.assertEqual(pass_sizes(ours.output()), SIZES)
                aggregates = aggregate_figures(coord.output())
                self.assertNotIn("TALVORIX.RUN", ours.output())
            self.assert_aggregates(list(zip(SIZES, aggregates)), dict.fromkeys(SIZES, 321.5),
                                   figures_by_size(ours))
            self.assertEqual(os.listdir(d), [])  # the stand-in removed the shared objects

    def test_our_coordinator_with_a_stand_in_joining(self):
        with shared_dir() as d, Station(d, ["MIXED", *PARAMS, "--stations", "2"],
                                        time_scale=SCALE) as coord:
            coord.wait_for(WAITING)
            with station161.start(d, [], kbps=77.25) as stand_in:
                for s in (coord, stand_in):
                    s.close_keys()
                    self.assertEqual(s.wait(90), 0, s.output())
                rows = files.read_csv(os.path.join(d, "MIXED.CSV"))
            self.assertEqual(rows[0], ["size", "station 1", "station 2", "aggregate"])
            self.assertEqual([row[2] for row in rows[1:]], ["77.25"] * len(SIZES))
            self.assert_aggregates([(int(r[0]), float(r[3])) for r in rows[1:]],
                                   figures_by_size(coord), dict.fromkeys(SIZES, 77.25))
            self.assertFalse(os.path.exists(os.path.join(d, RUN_FILE)))


    def test_a_stand_in_keeps_the_run_on_the_lock_barrier(self):
        for with_stand_in in (True, False):
            with self.subTest(with_stand_in=with_stand_in), shared_dir() as d, \
                    RunFileBarrier(d) as seen, \
                    Station(d, ["BARRIER", *PARAMS, "--stations", "3"],
                            time_scale=SCALE) as coord:
                coord.wait_for(WAITING)
                with Station(d, [], time_scale=SCALE) as ours:
                    ours.wait_for(JOINED)
                    third = (station161.start(d, [], kbps=77.25) if with_stand_in
                             else Station(d, [], time_scale=SCALE))
                    with third:
                        for s in (coord, ours, third):
                            s.close_keys()
                            self.assertEqual(s.wait(90), 0, s.output())
                        rows = files.read_csv(os.path.join(d, "BARRIER.CSV"))
                self.assertEqual(seen.barriers, {"lock" if with_stand_in else "files"})
                self.assertEqual([int(r[0]) for r in rows[1:]], SIZES)
                own = [figures_by_size(coord), figures_by_size(ours)]
                if with_stand_in:
                    self.assertEqual([r[3] for r in rows[1:]], ["77.25"] * len(SIZES))
                else:
                    own.append(figures_by_size(third))
                for row in rows[1:]:
                    size = int(row[0])
                    for column, figures in enumerate(own, 1):
                        self.assertAlmostEqual(float(row[column]), figures[size], delta=0.011,
                                               msg=str(rows))


class LateStations(unittest.TestCase):
    def assert_rows_are_own(self, d, coord, joining):
        """Every CSV row the stopped run wrote sums the two stations' own figures."""
        own, other = figures_by_size(coord), figures_by_size(joining)
        rows = files.read_csv(os.path.join(d, "LATE.CSV"))[1:]
        for size, first, second, aggregate in rows:
            size = int(size)
            self.assertAlmostEqual(float(first), own[size], delta=0.011, msg=str(rows))
            self.assertAlmostEqual(float(second), other[size], delta=0.011, msg=str(rows))
            self.assertAlmostEqual(float(aggregate), own[size] + other[size], delta=0.021)
        passes, _ = files.read_report(os.path.join(d, "LATE.TXT"))
        self.assertEqual(len(passes), len(rows))

    def test_late_stand_in_stops_our_coordinator(self):
        # Registering late, its slot lies over the spare bytes; taking the coordinator role,
        # it writes a header of one station over ours. Either way the count no longer matches
        # the stations in test.
        for join in (True, False):
            with self.subTest(join=join), shared_dir() as d, \
                    Station(d, ["LATE", "12", "1024", "8192", "1024", "--stations", "2"],
                            time_scale=SCALE) as coord:
                coord.wait_for(WAITING)
                with Station(d, [], time_scale=SCALE) as joining:
                    joining.wait_for(JOINED)
                    coord.wait_for("KBps.", timeout=60)
                    with station161.start(d, ["INTRUDER", "12", "1", "2", "1"], kbps=999.5,
                                          join=join) as late:
                        coord.close_keys()
                        self.assertEqual(coord.wait(120), 3, coord.output())
                        if join:
                            late.wait_for(re.compile(r"Station # 3$", re.M), timeout=1)
                            self.assertIn(LATE_STOP, coord.output())
                        else:
                            # Its own header: another coordinator's, or, where a barrier update
                            # of ours met it, a count or countdown that is not ours.
                            self.assertRegex(coord.output(), "|".join(
                                (SECOND_COORDINATOR, LATE_STOP, "a station of an earlier test")))
                        # The stand-in's figure as a number of its own, not inside another
                        # ("4999.50" is a fair aggregate).
                        self.assertIsNone(re.search(r"(?<![0-9])999\.50", coord.output()),
                                          coord.output())
                        self.assert_rows_are_own(d, coord, joining)

    def test_stale_run_file_neither_refuses_nor_delays_us_under_a_stand_in(self):
        # A coordinator of ours killed on its waiting screen or in its passes left its run file,
        # with other sizes than the stand-in coordinator's. Our joining station neither refuses
        # the stand-in nor waits out the stale file's gap (27 s here in the passes), takes no
        # identity from it, completes, and removes its own station file at the end.
        for phase in ("registration", "measuring"):
            with self.subTest(phase), shared_dir() as d:
                plant_stale_run_file(d, phase, (512, 8192, 512), 3)
                with station161.start(d, ["OLD", *PARAMS, "--stations", "2"],
                                      kbps=40.0) as coord:
                    coord.wait_for(WAITING)
                    with Station(d, [], time_scale=SCALE) as ours:
                        ours.wait_for(JOINED, timeout=5)
                        for s in (coord, ours):
                            s.close_keys()
                            self.assertEqual(s.wait(90), 0, s.output())
                        self.assertEqual(pass_sizes(ours.output()), SIZES)
                        self.assertNotIn("another machine", ours.output())
                        self.assertNotIn("waiting up to", ours.output())
                self.assertEqual(os.listdir(d), [RUN_FILE])  # no station file of ours

    def test_ours_late_under_a_stand_in_follows_the_161_rules(self):
        # One pass of 60 s: a measurement of 3.6 s at this scale, in which nothing writes the
        # header, so that the newcomer's probe reads 0.
        with shared_dir() as d, station161.start(
                d, ["OLD", "60", "8192", "8192", "1", "--stations", "2"], kbps=50.0) as old:
            old.wait_for(WAITING)
            with Station(d, [], time_scale=SCALE) as joining:
                joining.wait_for(JOINED)
                old.wait_for(re.compile(r"^ +8192 bytes\.$", re.M), timeout=30)
                with Station(d, ["NEWER", "12", "1", "2", "1"], time_scale=SCALE) as late:
                    late.wait_for(WAITING, timeout=5)
                    self.assertNotIn(RUN_FILE, late.output())
                    self.assertNotIn("takes no stations", late.output())
                    self.assertTrue(os.path.exists(os.path.join(d, RUN_FILE)))


if __name__ == "__main__":
    unittest.main()
