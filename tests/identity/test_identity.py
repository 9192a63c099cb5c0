"""End-to-end runs of the run's identity and the live-run marker (TALVORIX.RUN) with real
talvorix processes in temporary directories, at time scale 20 (the probe's 800 ms must stay
longer than a loaded machine's delays): a station left over from a killed run stops at the next
run's first go signal, the next run after a killed coordinator needs no clean-up, sizes written
into the header by another machine never give a wrong row, and a station started during the
passes where byte-range locks do not reach it is refused while the run completes undisturbed.

Run one case (from this folder, with tests/lib on PYTHONPATH):
    python3 -m testrun test_identity.Identity.test_next_run_after_a_killed_coordinator
TALVORIX_BIN names the binary; CTest sets it.
"""

import os
import struct
import unittest

from files import read_csv
from stations import SIZE_LINE, Station, kbps_figures, loop_sizes, pass_sizes, shared_dir

SCALE = 20
RUN_FILE = "TALVORIX.RUN"
NOT_JOINABLE = "\nA test is running in this directory and takes no stations now."
RUN_ENDED = "\nThe test this station joined has ended: "
STALE = "TALVORIX.RUN has not changed in "
WATCHING = "TALVORIX.RUN shows a test past its registration; waiting up to "
NO_LOCKS = "\nThis drive has no byte-range locks: only TALVORIX.RUN keeps stations started"
# A stale run file is waited out for its gap plus 10 s, at most 545 s unscaled (a 12 s test):
# 27 s here, and the run after it.
STALE_WAIT = 545 / SCALE


def coordinator_args(sizes, stations):
    return ["lab2", "12"] + [str(s) for s in sizes] + ["--stations", str(stations)]


def assert_csv_has_own_figures(test, directory, sizes, stations):
    """LAB2.CSV has one row per size, and each station's field is the figure it printed."""
    rows = read_csv(os.path.join(directory, "LAB2.CSV"))
    test.assertEqual([int(r[0]) for r in rows[1:]], loop_sizes(*sizes))
    for column, station in enumerate(stations, start=1):
        printed = kbps_figures(station.output())
        test.assertEqual(len(printed), len(rows) - 1, station.output())
        for row, own in zip(rows[1:], printed):
            test.assertAlmostEqual(float(row[column]), own, delta=0.011,
                                   msg="station %d, size %s:\n%s" % (column, row[0], rows))


def close_and_wait(test, stations, code, timeout=90):
    for name, station in stations:
        station.close_keys()
        test.assertEqual(station.wait(timeout), code, name + ":\n" + station.output())


class Identity(unittest.TestCase):
    def test_left_over_station_of_a_killed_run_never_reaches_the_next_run(self):
        # A coordinator is killed during the first pass; its joining station goes on polling for
        # a go signal. The next run in the directory, with other sizes and a new joining
        # station, completes with every station's own figures, and the left-over stops at that
        # run's first go signal, having counted no barrier and written no slot there.
        first, second = (512, 2048, 512), (1024, 4096, 1024)
        with shared_dir() as d, \
                Station(d, coordinator_args(first, 2), time_scale=SCALE) as killed:
            killed.wait_for("Stations in test: 1")
            # --patient: it would otherwise take its silent coordinator for gone a minute past its
            # measurement, and end before the next run starts.
            with Station(d, ["JOIN", "--patient"], time_scale=SCALE) as left_over:
                left_over.wait_for(SIZE_LINE, timeout=30)
                killed.stop()
                with Station(d, coordinator_args(second, 2), time_scale=SCALE) as coord:
                    coord.wait_for(WATCHING)
                    coord.wait_for("Stations in test: 1", timeout=STALE_WAIT + 30)
                    passes_before = len(pass_sizes(left_over.output()))
                    with Station(d, ["JOIN"], time_scale=SCALE) as joining:
                        close_and_wait(self, (("coordinator", coord), ("joining", joining)), 0)
                        close_and_wait(self, (("left-over", left_over),), 3, timeout=30)
                        out = left_over.output()
                        self.assertIn(RUN_ENDED + "TALVORIX.RUN no longer names the test it "
                                      "joined.", out)
                        self.assertEqual(len(pass_sizes(out)), passes_before, out)
                        assert_csv_has_own_figures(self, d, second, (coord, joining))
            self.assertFalse(os.path.exists(os.path.join(d, RUN_FILE)))

    def test_next_run_after_a_killed_coordinator(self):
        # Killed on its waiting screen, the run file says registration and the probe finds no
        # heartbeat: the next station probes again until the file has stood still for its gap
        # and 10 s (35 s unscaled), says it is stale, and takes over. Killed during a pass, the
        # run file's marker stops: the next station watches it for its gap, says the file is
        # stale, and runs.
        cases = (("on its waiting screen", "Stations in test: 1", False),
                 ("during a pass", SIZE_LINE, True))
        for name, kill_after, waits in cases:
            with self.subTest(name), shared_dir() as d:
                with Station(d, coordinator_args((1024, 2048, 1024), 1 if waits else 2),
                             time_scale=SCALE) as killed:
                    killed.wait_for(kill_after, timeout=30)
                    killed.stop()
                with Station(d, coordinator_args((1024, 2048, 1024), 1),
                             time_scale=SCALE) as coord:
                    coord.close_keys()
                    self.assertEqual(coord.wait(STALE_WAIT + 60), 0, coord.output())
                    out = coord.output()
                    self.assertEqual(WATCHING in out, waits, out)
                    self.assertIn(STALE, out)
                    self.assertEqual(pass_sizes(out), [2048, 1024], out)
                self.assertFalse(os.path.exists(os.path.join(d, RUN_FILE)))
                self.assertFalse(os.path.exists(os.path.join(d, "TALVORIX.SYN")))

    def test_sizes_written_by_another_machine_give_no_wrong_row(self):
        # Valid values a foreign write may leave: start 1, stop 65535, step 1. Before the
        # joining station registers, the run file shows that the header is not the
        # coordinator's, and the station does not join; after it registered, its adopted sizes
        # are the coordinator's, and every go signal writes those again.
        sizes = (1024, 2048, 1024)
        for foreign_first in (True, False):
            with self.subTest(before_registration=foreign_first), shared_dir() as d, \
                    Station(d, ["lab2", "12", "1024", "2048", "1024"], time_scale=SCALE) as coord:
                coord.wait_for("Stations in test: 1")
                if foreign_first:
                    self.write_foreign_sizes(d)
                with Station(d, ["JOIN"], time_scale=SCALE) as joining:
                    if foreign_first:
                        joining.close_keys()
                        self.assertEqual(joining.wait(30), 3, joining.output())
                        self.assertIn("\nTALVORIX.SYN holds sizes 1 to 65535 by 1, but "
                                      "TALVORIX.RUN 1024 to 2048 by 1024: another machine has "
                                      "written the sync file, and this station does not join.",
                                      joining.output())
                        in_test = (coord,)
                    else:
                        coord.wait_for("Stations in test: 2")
                        self.write_foreign_sizes(d)
                        in_test = (coord, joining)
                    coord.press()
                    close_and_wait(self, [("station %d" % i, s) for i, s in
                                          enumerate(in_test, 1)], 0)
                    for station in in_test:
                        self.assertEqual(pass_sizes(station.output()), [2048, 1024])
                    assert_csv_has_own_figures(self, d, sizes, in_test)

    @staticmethod
    def write_foreign_sizes(directory):
        with open(os.path.join(directory, "TALVORIX.SYN"), "r+b") as f:
            f.seek(8)
            f.write(struct.pack("<iii", 1, 65535, 1))

    def test_late_station_on_a_drive_without_shared_locks_is_refused(self):
        # The late station is started as on another PC: its byte-range locks are refused
        # (a drive without them) or stay its own (locks kept on each PC), so the guard cannot
        # tell it that a run is live. The run file's marker does, and it is refused; the run
        # completes with every station's own figures.
        shim = os.environ.get("TALVORIX_RANGE_LOCKS_SHIM")
        if not shim:
            self.skipTest("no lock shim in this build (the sanitizer builds take no preload)")
        sizes = (512, 2048, 512)
        for mode in ("unsupported", "per_pc"):
            with self.subTest(mode), shared_dir() as d, \
                    Station(d, coordinator_args(sizes, 2), time_scale=SCALE) as coord:
                coord.wait_for("Stations in test: 1")
                with Station(d, ["JOIN"], time_scale=SCALE) as joining:
                    joining.wait_for(SIZE_LINE, timeout=30)
                    env = {"LD_PRELOAD": shim, "TALVORIX_RANGE_LOCKS": mode}
                    with Station(d, ["LATE"], time_scale=SCALE, env=env) as late:
                        late.close_keys()
                        self.assertEqual(late.wait(30), 3, late.output())
                        out = late.output()
                        self.assertIn(NOT_JOINABLE, out)
                        self.assertEqual(NO_LOCKS in out, mode == "unsupported", out)
                        self.assertNotIn("Station #", out)
                    close_and_wait(self, (("coordinator", coord), ("joining", joining)), 0)
                    for station in (coord, joining):
                        self.assertNotIn("Timed out", station.output())
                    assert_csv_has_own_figures(self, d, sizes, (coord, joining))


if __name__ == "__main__":
    unittest.main()
