"""End-to-end: stations that leave a run are named by the others at once. Real talvorix
processes in a temporary directory under a time scale: a joining station ended by Ctrl-C,
SIGTERM or SIGHUP, one killed without a word (named as overdue on the coordinator's line, then
taken as gone a minute past its phase's expected end, its pass kept in the record and CSV), the
coordinator interrupted on its waiting screen and during a pass, and the status line on a
terminal in each phase (tmux). Each case prints how long the other stations took to end.

Run one case (from this folder, with tests/lib on PYTHONPATH):
    python3 -m testrun test_leaving.Leaving.test_an_interrupted_joining_station_is_named
TALVORIX_BIN names the binary; CTest sets it.
"""

import os
import re
import shlex
import signal
import time
import unittest

import tmux
from files import read_record
from stations import STATUS_LINE, Station, binary, pass_sizes, shared_dir, slowdown
from sync_files import TITLE, station_word, wait_for_measurement

SCALE = 20
# Three passes of a 12 s test: 4096, 3072 and 2048 bytes.
ARGS = ["LEAVE", "12", "2048", "4096", "1024"]
REASONS = {signal.SIGINT: "interrupted (Ctrl-C)", signal.SIGTERM: "terminated (SIGTERM)",
           signal.SIGHUP: "its terminal closed (SIGHUP)"}
# What the budgets would have taken at this scale: the finish wait, and a go wait.
FINISH_BUDGET = 3000 * 0.111 / SCALE
GO_BUDGET = 12000 * 0.111 / SCALE


def left(number, reason):
    return "\nStation %d has left the test: %s." % (number, reason)


def stops(number, cause):
    return "\nStation %d stops: station %d has left the test." % (number, cause)


def cut_short(size):
    return ("\nPass 1 (%d bytes) was cut short: the record and the CSV keep what the other "
            "stations measured." % size)


def named(*texts, cut=None):
    """The end of the output of a station that ended because a station left, named by one of
    `texts`; no wait ran out, so no time-out follows. On the coordinator, the line of the pass
    of `cut` bytes that the departure cut short comes last."""
    names = "|".join(re.escape(t) for t in texts)
    return r"(%s)%s$" % (names, re.escape(cut_short(cut)) if cut else "")


def three_stations(d):
    """A coordinator that starts by itself at 3 stations, and its two joining stations."""
    coord = Station(d, ARGS + ["--stations", "3"], time_scale=SCALE)
    coord.wait_for("Stations in test: 1")
    second = Station(d, ["JOIN"], time_scale=SCALE)
    coord.wait_for("Stations in test: 2")
    third = Station(d, ["JOIN"], time_scale=SCALE)
    return coord, second, third


class Leaving(unittest.TestCase):
    def assert_ends(self, station, code):
        """The station ends with `code`; returns how long after now it took."""
        since = time.monotonic()
        station.close_keys()
        self.assertEqual(station.wait(60), code, station.output())
        return time.monotonic() - since

    def test_an_interrupted_joining_station_is_named(self):
        # Each signal in the measurement of the first pass: the coordinator names the station
        # in its finish wait and ends as that wait's budget would; the third station then reads
        # the coordinator's own word and ends in its go wait.
        for sig, reason in REASONS.items():
            with self.subTest(signal=sig.name), shared_dir() as d:
                coord, second, third = three_stations(d)
                with coord, second, third:
                    wait_for_measurement(d)
                    second.kill(sig)
                    self.assertEqual(second.wait(), 128 + sig, second.output())
                    # Named in its finish barrier's lock wait or in its finish wait, whichever
                    # looks first, with that wait's message.
                    c = self.assert_ends(coord, 3)
                    self.assertRegex(coord.output(), named(left(2, reason), cut=4096))
                    self.assertNotIn("Timed out", coord.output())
                    # Station 3 reads every station's word: station 2's, or the coordinator's,
                    # which names station 2 as the cause.
                    t = self.assert_ends(third, 3)
                    self.assertRegex(third.output(), named(stops(1, 2), left(2, reason)))
                    print("%s: the coordinator ended after %.1f s, station 3 after %.1f s "
                          "(budgets: %.1f s and %.1f s more)" % (sig.name, c, t, FINISH_BUDGET,
                                                                  GO_BUDGET))
                    self.assertEqual(pass_sizes(third.output()), [4096])

    def test_a_killed_joining_station_is_named_then_taken_as_gone(self):
        # Killed without a word, it cannot say so: the coordinator's line names it once it is
        # more than 10 s (scaled) past its measurement's expected end, and a minute past that
        # end it is taken as gone. The pass keeps what the two others measured: the record
        # (not complete, station 2 null) and the CSV (its field and the aggregate empty); the
        # report and the graph file hold no line of it.
        with shared_dir() as d:
            coord, second, third = three_stations(d)
            with coord, second, third:
                wait_for_measurement(d)
                second.kill(signal.SIGKILL)
                killed = time.monotonic()
                # At its key prompt the record already says how the run ended, and when.
                cut = coord.wait_for("was cut short", timeout=60)
                overdue = re.compile(r"^Coordinator \| waiting for the other stations \| "
                                     r"station 2 silent (\d+) s$", re.M)
                self.assertRegex(coord.output()[:cut.start()], overdue)
                quiet = int(overdue.search(coord.output()).group(1))
                self.assertGreater(quiet, 10)
                deadline = time.monotonic() + 5  # the record follows the line that says so
                while True:
                    waiting = read_record(os.path.join(d, "LEAVE.JSON"))
                    if waiting["ended"] != "running" or time.monotonic() > deadline:
                        break
                    time.sleep(0.05)
                self.assertEqual(waiting["ended"], "failure")
                self.assertIsNotNone(waiting["end"])
                self.assertTrue(coord.running(), "it waits for its key")
                self.assert_ends(coord, 3)
                c = time.monotonic() - killed
                gone = r"\nStation 2 has been silent for \d+ s: it is taken as gone\."
                # Station 3 may take it as gone first and say so in its word.
                self.assertRegex(coord.output(), "(%s|%s)%s$" % (
                    gone, re.escape(stops(3, 2)), re.escape(cut_short(4096))))
                self.assertNotIn("Timed out", coord.output())
                self.assert_ends(third, 3)
                t = time.monotonic() - killed
                self.assertRegex(third.output(), r"(%s|%s)$" % (re.escape(stops(1, 2)), gone))
                print("killed station 2: the coordinator ended %.1f s after the kill, station 3 "
                      "%.1f s (budgets: %.1f s and %.1f s more)" % (c, t, FINISH_BUDGET,
                                                                   GO_BUDGET))
            record = read_record(os.path.join(d, "LEAVE.JSON"))
            self.assertEqual(record["ended"], "failure")
            self.assertIn("Pass 1 (4096 bytes) was cut short", record["message"])
            [cut] = record["passes"]
            self.assertEqual((cut["size"], cut["complete"], cut["aggregate_kbps"]),
                             (4096, False, None))
            kbps = [s["kbps"] for s in cut["stations"]]
            self.assertIsNone(kbps[1])
            self.assertTrue(kbps[0] > 0 and kbps[2] > 0, kbps)
            with open(os.path.join(d, "LEAVE.CSV"), newline="") as f:
                rows = f.read().split("\r\n")
            self.assertRegex(rows[1], r"^4096,\d+\.\d\d,,\d+\.\d\d,$")
            with open(os.path.join(d, "LEAVE.TXT"), "rb") as f:
                self.assertNotIn(b"4096 bytes", f.read())

    def test_the_interrupted_coordinator_ends_its_joining_stations_at_once(self):
        # On its waiting screen (the joining stations in their first go wait) and during a pass
        # (they finish it, then read its word in the go wait for the next).
        for moment in ("waiting screen", "pass"):
            with self.subTest(moment), shared_dir() as d:
                coord = Station(d, ARGS, time_scale=SCALE)  # started by no key: killed first
                with coord:
                    coord.wait_for("Stations in test: 1")
                    with Station(d, ["JOIN"], time_scale=SCALE) as second, \
                            Station(d, ["JOIN"], time_scale=SCALE) as third:
                        coord.wait_for("Stations in test: 3")
                        if moment == "pass":
                            coord.press()
                            wait_for_measurement(d)
                        else:  # registered, they show their titles and enter the go wait
                            second.wait_for(TITLE)
                            third.wait_for(TITLE)
                        coord.kill(signal.SIGINT)
                        self.assertEqual(coord.wait(), 130, coord.output())
                        taken = [self.assert_ends(s, 3) for s in (second, third)]
                        for s in (second, third):
                            other = 3 if s is second else 2  # it may read the other's word
                            self.assertRegex(s.output(), named(
                                left(1, REASONS[signal.SIGINT]), stops(other, 1)))
                        print("coordinator interrupted on its %s: its stations ended after "
                              "%.1f s and %.1f s (budget: %.1f s)" % (moment, *taken, GO_BUDGET))
                        sizes = [4096] if moment == "pass" else []
                        self.assertEqual(pass_sizes(second.output()), sizes)

    def test_each_change_of_phase_is_one_line_in_plain_mode(self):
        # The phases in their order on both roles, one line each and none per second; the
        # pass lines between them.
        with shared_dir() as d:
            coord = Station(d, ARGS + ["--stations", "2"], time_scale=SCALE)
            with coord:
                coord.wait_for("Stations in test: 1")
                with Station(d, ["JOIN"], time_scale=SCALE) as joining:
                    for s in (coord, joining):
                        s.close_keys()
                        self.assertEqual(s.wait(60), 0, s.output())

        def phases(station):
            return [without_times(m.group(0)) for m in STATUS_LINE.finditer(station.output())]
        expected_coord, expected_joining = expected_phases()
        self.assertEqual(phases(coord), expected_coord, coord.output())
        self.assertEqual(phases(joining), expected_joining, joining.output())
        self.assertEqual(pass_sizes(joining.output()), [4096, 3072, 2048])

    def test_status_line_in_each_phase_on_a_terminal(self):
        # Row 0 of the coordinator and of a joining station, each on its own 80 x 25 terminal,
        # in each phase; rows 1 to 24 keep their texts and places. The live screen shows the
        # lasting phases; the phases that last milliseconds (writing results, waiting for the
        # go signal) are found in what each terminal was sent, played back.
        if not tmux.available():
            self.fail("tmux is missing (scripts/packages.txt lists it)")
        with shared_dir() as d:
            def command(args, name):
                # The program starts once its terminal is recorded (the file `name`.go).
                return ("cd %s && until [ -e %s.go ]; do sleep 0.05; done; "
                        "TERM=xterm TALVORIX_TIME_SCALE=%d %s %s; sleep 60" % (
                            shlex.quote(d), name, SCALE, shlex.quote(binary()), " ".join(args)))

            def recorded(terminal, name):
                terminal.record(os.path.join(d, name + ".log"))
                open(os.path.join(d, name + ".go"), "w").close()

            def settled(terminal, rows, pattern):
                """The rows once row 0 matches `pattern`, or after a few seconds: row 0 is
                rewritten once a second, and a capture can fall while it is being redrawn."""
                deadline = time.monotonic() + 5 * slowdown()
                while not pattern.match(rows[0]) and time.monotonic() < deadline:
                    time.sleep(0.05)
                    rows = terminal.rows(pad=True)
                self.assertRegex(rows[0], pattern, "\n".join(rows))
                return rows

            def measuring(terminal, number, pattern):
                """Row 0 while station `number`'s own file says it measures: a match in any of
                the three passes, else (for the diff) the first row seen in the last pass."""
                deadline, seen = time.monotonic() + 30 * slowdown(), {}
                while time.monotonic() < deadline:
                    word = station_word(d, number)
                    if word is None and seen:
                        break  # its file is gone with the run's end
                    row = terminal.rows(pad=True)[0]
                    if word and word["phase"] == "measuring":
                        if pattern.match(row):
                            return
                        seen.setdefault(word["pass"], row)
                    elif word and word["pass"] == 3:
                        break
                    time.sleep(0.02)
                self.assertRegex(seen[max(seen)] if seen else "(never seen measuring)", pattern,
                                 "row 0 of station %d in its passes: %s" % (number, seen))

            # Each wait is on a text of the 1.61 screen (the title, the count, the pass lines,
            # the last prompt) or on the station's own file; row 0 is then compared.
            with tmux.Tmux(command(ARGS, "coord")) as c:
                recorded(c, "coord")
                # Row 0 is written before the count below it.
                waiting = c.wait_rows(lambda r: "Stations in test" in r[3], timeout=30, pad=True)
                waiting = settled(c, waiting, re.compile(
                    r"^Coordinator \| waiting for the start key(, \d+ s)? \| 3 passes, about "
                    r"\d+ s *$"))
                self.assertEqual(waiting[1].strip(), "TALVORIX   Version 1.61   Station # 1")
                self.assertEqual(waiting[3].strip(), "Stations in test: 1")
                with tmux.Tmux(command(["JOIN"], "joining")) as j:
                    recorded(j, "joining")
                    joined = j.wait_rows(lambda r: "Station #" in r[1], timeout=30, pad=True)
                    joined = settled(j, joined, re.compile(
                        r"^Station 2 \| waiting for the coordinator's start(, \d+ s)? \| 3 "
                        r"passes, about \d+ s *$"))
                    self.assertEqual(joined[1].strip(), "TALVORIX   Version 1.61   Station # 2")
                    c.keys("Space")
                    for t, number, who in ((c, 1, "Coordinator"), (j, 2, "Station 2")):
                        measuring(t, number, re.compile(
                            r"^%s \| pass [123]/3, \d{4} B \| warm-up/measuring/tail to "
                            r"\d\d:\d\d:\d\d \| end \d\d:\d\d *$" % who))
                    done = j.wait_rows(lambda r: r[23].startswith("  2048 bytes.  ")
                                       and "KBps." in r[23], timeout=60, pad=True)
                    done = settled(j, done, re.compile(r"^Station 2 \| done *$"))
                    for row, size in ((21, 4096), (22, 3072), (23, 2048)):
                        self.assertEqual(done[row][0:13], "  %4d bytes." % size, "\n".join(done))
                        self.assertRegex(done[row][25:], r"^  +\d+\.\d\d KBps\.")
                end = c.wait_rows(lambda r: "Hit any key" in r[23], timeout=60, pad=True)
                end = settled(c, end, re.compile(
                    r"^Coordinator \| done, wrote \| LEAVE\.TXT LEAVE\.OUT LEAVE\.CSV "
                    r"LEAVE\.JSON *$"))
                self.assertEqual(end[5][52:69], "Combined Stations")
                self.assertEqual(end[23].strip(), "Hit any key to continue...")
            for name, expected in zip(("coord", "joining"), expected_phases()):
                # The recording's last bytes may still be on their way to the file.
                deadline = time.monotonic() + 10
                while True:
                    states = [without_times(t)
                              for t in tmux.row_states(os.path.join(d, name + ".log"))]
                    found = iter(states)
                    missing = [p for p in expected if not any(p == t for t in found)]
                    if not missing or time.monotonic() > deadline:
                        break
                    time.sleep(0.2)
                self.assertEqual(missing, [], "row 0 of the %s's terminal, in order:\n%s" % (
                    name, "\n".join(states)))


def without_times(status):
    """A status line without its clock times, its durations and its time estimate."""
    return re.sub(r" to \d\d:\d\d:\d\d| \| end \d\d:\d\d|, about \d+ s|(start key|start), \d+ s",
                  r"\1", status)


def expected_phases():
    """Every status line of the run of ARGS with the coordinator and one joining station, in
    order, without their times: (coordinator's, joining station's)."""
    passes = [("pass %d/3, %d B" % (k, size)) for k, size in ((1, 4096), (2, 3072), (3, 2048))]
    coord = ["Coordinator | waiting for the start key | 3 passes"]
    joining = ["Joining station | registering",
               "Station 2 | waiting for the coordinator's start | 3 passes"]
    for p in passes:
        coord += ["Coordinator | %s | warm-up/measuring/tail" % p,
                  "Coordinator | %s | waiting for the other stations" % p,
                  "Coordinator | %s | writing results" % p]
        joining += ["Station 2 | %s | warm-up/measuring/tail" % p,
                    "Station 2 | %s | waiting for the other stations" % p,
                    "Station 2 | %s | waiting for the go signal" % p]
    coord.append("Coordinator | done, wrote | LEAVE.TXT LEAVE.OUT LEAVE.CSV LEAVE.JSON")
    joining.append("Station 2 | done")
    return coord, joining


if __name__ == "__main__":
    unittest.main()
