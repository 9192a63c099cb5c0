"""End-to-end runs of the test passes with real talvorix processes in a temporary directory,
under a time scale: the sizes of the loop, several stations completing every pass, a station
killed during a pass (the other side times out with exit 3), and the pass table as a person
sees it on an 80 x 25 terminal (tmux).

Run one case (from this folder, with tests/lib on PYTHONPATH):
    python3 -m testrun test_passes.Passes.test_three_stations_complete_every_pass
TALVORIX_BIN names the binary; CTest sets it.
"""

import os
import shlex
import signal
import unittest

import tmux
from stations import Station, binary, kbps_figures, pass_sizes, shared_dir
from sync_files import wait_for_measurement, wait_for_pass

FINISH_TIMEOUT = "\nTimed out waiting for other stations to finish."
START_TIMEOUT = "\nTimed out waiting for other stations to start."


class Passes(unittest.TestCase):
    def test_single_station_measures_the_loop_sizes(self):
        # stop 4096, step 1024, start 1000: 4096, 3072, 2048, 1024; 1000 is never reached.
        with shared_dir() as d, Station(d, ["LAB", "12", "1000", "4096", "1024",
                                            "--stations", "1"], time_scale=20) as coord:
            coord.close_keys()  # the summary's key wait then returns at once
            self.assertEqual(coord.wait(60), 0, coord.output())
            out = coord.output()
            self.assertEqual(pass_sizes(out), [4096, 3072, 2048, 1024], out)
            kbps = kbps_figures(out)
            self.assertEqual(len(kbps), 4, out)
            self.assertTrue(all(k > 0 for k in kbps), out)

    def test_three_stations_complete_every_pass(self):
        args = ["LAB3", "12", "512", "2048", "512"]
        with shared_dir() as d, Station(d, args + ["--stations", "3"], time_scale=20) as coord:
            coord.close_keys()  # --stations starts the test; the summary needs no key then
            coord.wait_for("Stations in test: 1")
            with Station(d, ["JOIN"], time_scale=20) as second:
                coord.wait_for("Stations in test: 2")
                with Station(d, ["JOIN"], time_scale=20) as third:
                    for name, station in (("coordinator", coord), ("station 2", second),
                                          ("station 3", third)):
                        station.close_keys()
                        self.assertEqual(station.wait(90), 0, name + ":\n" + station.output())
                        out = station.output()
                        self.assertEqual(pass_sizes(out), [2048, 1536, 1024, 512], name + out)
                        self.assertEqual(len(kbps_figures(out)), 4, name + ":\n" + out)
                    for line in second.lines() + third.lines():
                        self.assertNotIn("Timed out", line)
            self.assertFalse(os.path.exists(os.path.join(d, "TALVORIX.SYN")))

    def test_joining_station_killed_during_a_pass(self):
        # The kill comes as soon as the joining station shows its first size line, that is in
        # its measurement, which lasts 22 s / 25 (several stations: pause, warm-up, window,
        # tail). With --patient the coordinator never takes it for gone: the budget runs out.
        with shared_dir() as d, Station(d, ["KILL", "12", "1024", "4096", "1024",
                                            "--stations", "2", "--patient"],
                                        time_scale=25) as coord:
            coord.wait_for("Stations in test: 1")
            with Station(d, ["JOIN"], time_scale=25) as joining:
                wait_for_pass(joining)
                wait_for_measurement(d)
                joining.kill(signal.SIGKILL)
                self.assertEqual(joining.wait(), -signal.SIGKILL)
                # 3000 polls of 111 ms, scaled by 25: about 13 s.
                coord.wait_for(FINISH_TIMEOUT, timeout=90)
                coord.close_keys()
                self.assertEqual(coord.wait(), 3, coord.output())
                self.assertTrue(coord.output().endswith(FINISH_TIMEOUT), coord.output())
                # No lock break comes with this time-out; none was held either.
                self.assertFalse(os.path.exists(os.path.join(d, "TALVORIX.$$$")))
                self.assertTrue(os.path.exists(os.path.join(d, "TALVORIX.SYN")))

    def test_coordinator_killed_during_a_pass(self):
        with shared_dir() as d, Station(d, ["KILL", "12", "1024", "4096", "1024",
                                            "--stations", "2"], time_scale=100) as coord:
            coord.wait_for("Stations in test: 1")
            with Station(d, ["JOIN", "--patient"], time_scale=100) as joining:
                wait_for_pass(coord)
                wait_for_measurement(d)
                coord.kill(signal.SIGKILL)
                self.assertEqual(coord.wait(), -signal.SIGKILL)
                # The joining station finishes its pass and then waits for a go signal (12000
                # polls, scaled by 100: about 13 s) that never comes; --patient keeps it from
                # taking the silent coordinator for gone a minute past its measurement. (Had the kill come late,
                # in a later pass or at a start barrier, its time-out would be the same text.)
                joining.wait_for(START_TIMEOUT, timeout=90)
                joining.close_keys()
                self.assertEqual(joining.wait(), 3, joining.output())
                self.assertTrue(joining.output().endswith(START_TIMEOUT), joining.output())
                sizes = pass_sizes(joining.output())
                self.assertEqual(sizes, [4096, 3072, 2048][:len(sizes)], joining.output())

    def test_short_reads_are_noted_and_not_counted(self):
        # The test file cut to 100 bytes behind the coordinator's back: every 4096-byte read
        # comes back short. The figure counts the bytes returned, and row 4 says so.
        note = "Failed or short test reads at 4096 bytes; KBps counts only bytes read."
        with shared_dir() as d, Station(d, ["SHORT", "12", "4096", "4096", "1", "--no-direct"],
                                        time_scale=20) as coord:
            coord.wait_for("Stations in test: 1")
            os.truncate(os.path.join(d, "TALVORIX.DAT"), 100)
            coord.press()
            coord.close_keys()
            self.assertEqual(coord.wait(60), 0, coord.output())
            lines = coord.lines()
            self.assertIn(note, lines)
            # Shown once the measurement has returned, never before it: below the status line
            # that the pass's go signal wrote.
            begun = [i for i, l in enumerate(lines) if l.startswith("Coordinator | pass 1/1, ")]
            self.assertTrue(begun, coord.output())
            self.assertGreater(lines.index(note), begun[0], coord.output())
            self.assertNotIn("Cache bypass refused", coord.output())  # --no-direct asks none

    def test_pass_table_on_a_terminal(self):
        if not tmux.available():
            self.fail("tmux is missing (scripts/packages.txt lists it)")
        with shared_dir() as shared:
            # 22 passes, sizes 22 down to 1: enough to scroll the first lines off the table.
            command = "cd %s && TERM=xterm TALVORIX_TIME_SCALE=20 %s TABLE 12 1 22 1 " \
                      "--stations 1; sleep 60" % (shlex.quote(shared), shlex.quote(binary()))
            with tmux.Tmux(command) as t:
                screen = t.wait_rows(lambda rows: rows[23].startswith("     3 bytes."),
                                     timeout=60, pad=True)
            self.assertEqual(len(screen), 25)
            self.assertEqual(screen[5][2:11], "File Size")
            self.assertEqual(screen[5][27:39], "This Station")
            self.assertEqual(screen[5][52:69], "Combined Stations")
            self.assertEqual(screen[24].strip(), "")
            # Rows 6 to 23 hold the newest 18 passes: 20 down to 3; 22 and 21 have left.
            for row in range(6, 24):
                size = 26 - row
                self.assertEqual(screen[row][0:13], "  %4d bytes." % size, "\n".join(screen))
            for row in range(6, 23):
                self.assertRegex(screen[row][25:], r"^  +\d+\.\d\d KBps\.", "\n".join(screen))


if __name__ == "__main__":
    unittest.main()
