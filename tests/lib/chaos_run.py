"""Chaos rounds: runs of 2 to 6 stations in one directory, each disturbed once at a random
moment, each followed by a clean run in the same directory with no clean-up.

A round starts a coordinator and its joining stations (an operator's start: each after the one
before has shown its title, the key once all have). At a random moment one of them is killed
(SIGKILL), stopped and resumed (SIGSTOP, SIGCONT) or interrupted (SIGINT). Sometimes a late
station comes as well, one of ours or a stand-in built to the 1.61 layout (tests/lib/
station161.py) that registers late or takes the coordinator role; sometimes the coordinator is
killed during the passes so that its joining stations are left over, still polling, when the
next run starts. The clean run (a coordinator and one joining station) starts as soon as the
round's coordinator and late station have ended, and the next round as soon as the clean run has.

Three figures must stay 0:
  hangs           a station still running past its budget: the longest chain of waits the
                  protocol allows it (a stale run file's watch, the start wait, the go wait,
                  the passes), at the time scale, plus a margin for a loaded machine;
  wrong results   a run of ours that exited 0 with a row that is not its stations' own: every
                  station column of its CSV must be the figure that station printed for that
                  pass (its members: the coordinator and the stations whose title came after
                  the coordinator's and before its end), the aggregate their sum, and every
                  pass there;
  failed next     a clean run after a round that did not complete with exit 0 and right rows.
The longest time any station took to end is printed as well.

Stand-ins that registered late stay 1.61 stations: they check no run's identity, so one left
over in its go wait would take part in the next run as the Parts let it. They are ended with
their round; the rules for left-overs hold for our stations.

Used by tests/chaos/test_chaos.py (a short, seeded version) and bench/chaos/run.
"""

import os
import random
import re
import signal
import subprocess
import threading
import time

import files
import station161
from stations import Station, kbps_figures, loop_sizes, pass_sizes, slowdown
from sync_files import TITLE, wait_for_pass

WAITING = re.compile(r"^Stations in test: 1$", re.M)
ACTIONS = ("kill", "stop", "interrupt")

# The longest chain of waits of one station, in protocol seconds: the watch of a stale run
# file (its largest gap, a pass's measuring phase, plus 10 s), the start or go wait of 12000
# polls, the registration's lock, read and write, and one time-out of a pass's other waits.
WATCH = (2 + 6 + 12 + 4 + 320 * 0.101 + 320 * 0.111 + 3000 * 0.111) * 1.25 + 10
CHAIN = WATCH + 12000 * 0.111 + 320 * 0.101 + 2 * 80 * 0.111 + 3000 * 0.111
MARGIN = 20.0  # real seconds on top, for a loaded machine


class Tally:
    """The figures over all rounds; `add` is safe from several lanes at once."""

    def __init__(self):
        self.rounds = self.hangs = self.wrong = self.next_failed = 0
        self.longest = (0.0, "")
        self.notes = []
        self.actions = {}
        self._lock = threading.Lock()

    def add(self, **counts):
        with self._lock:
            for key, value in counts.items():
                setattr(self, key, getattr(self, key) + value)

    def note(self, text):
        with self._lock:
            self.notes.append(text)

    def count_action(self, what):
        with self._lock:
            self.actions[what] = self.actions.get(what, 0) + 1

    def ended(self, seconds, who):
        with self._lock:
            if seconds > self.longest[0]:
                self.longest = (seconds, who)


class Lane:
    """One directory on the tmpfs and its rounds, one after another."""

    def __init__(self, directory, number, rng, scale, tally, log=print):
        self.dir = directory
        self.number = number
        self.rng = rng
        self.scale = scale
        self.tally = tally
        self.log = log
        self.ours = []      # every station of ours started here, with its label
        self.budgets = {}   # Station -> its hang budget in real seconds

    # --- starting stations

    def budget(self, passes):
        return (CHAIN + passes * (12 + 10 + 30)) / self.scale * slowdown() + MARGIN

    def start(self, args, label, passes, keys="null"):
        s = Station(self.dir, args, time_scale=self.scale, stdin=keys)
        s.label = label
        self.ours.append(s)
        self.budgets[s] = self.budget(passes)
        return s

    def start_run(self, name, sizes, joiners, begun=lambda stations: None):
        """A coordinator and `joiners` joining stations, as an operator starts them: each
        after the one before has shown its title, the start key once all have. `begun` is
        called once the coordinator runs. Returns the stations, the coordinator first."""
        start, stop, step = sizes
        passes = len(loop_sizes(start, stop, step))
        coord = self.start([name, "12", str(start), str(stop), str(step)], name + " #1", passes,
                           keys="pipe")
        coord.sizes = loop_sizes(start, stop, step)
        stations = [coord]
        begun(stations)
        # A stale run file in the directory holds the coordinator back for its watch.
        if self.wait_quietly(coord, WAITING, WATCH / self.scale + 10):
            for i in range(joiners):
                j = self.start([], "%s joining %d" % (name, i + 2), passes)
                stations.append(j)
                self.wait_quietly(j, TITLE, 10)
        try:
            coord.press()
        except (BrokenPipeError, ValueError):
            coord.proc.stdin = None  # it has ended already, and the key with it
        coord.close_keys()
        return stations

    @staticmethod
    def wait_quietly(station, pattern, timeout):
        try:
            station.wait_for(pattern, timeout)
            return True
        except AssertionError:
            return False

    # --- disturbing

    def disturb(self, delay, action, dwell, pick):
        """After `delay`, `action` on the station at `pick` (0 to 1) among those running."""
        time.sleep(delay)
        stations = [s for s in self.stations if s.running()] or self.stations
        victim = stations[int(pick * len(stations))]
        self.tally.count_action(action)
        if not victim.running():
            return
        if action == "kill":
            victim.kill(signal.SIGKILL)
        elif action == "interrupt":
            victim.kill(signal.SIGINT)
        else:
            victim.kill(signal.SIGSTOP)
            time.sleep(dwell)
            victim.kill(signal.SIGCONT)

    def late_station(self, delay, kind, number):
        time.sleep(delay)
        if kind == "ours":
            self.late = self.start(["L%d" % number, "12", "1", "2", "1", "--stations", "1"],
                                   "late L%d" % number, 2)
        else:
            self.stand_in = station161.start(self.dir, ["S%d" % number, "12", "1", "2", "1",
                                                        "--stations", "1"], kbps=555.5,
                                             join=kind == "stand-in joining",
                                             time_scale=self.scale, stdin="null")
            self.stand_in.label = "1.61 stand-in S%d" % number

    # --- one round

    def round(self, number):
        rng = self.rng
        n = rng.randint(2, 6)
        passes = rng.randint(1, 3)
        stop = rng.choice((3072, 4096, 5120))  # three passes of 1024 bytes apart fit
        sizes = (stop - 1024 * (passes - 1), stop, 1024 if passes > 1 else 1)
        leftover = rng.random() < 0.2
        if leftover:
            passes = max(passes, 2)  # so that the joining stations poll on after the kill
            sizes = (stop - 1024 * (passes - 1), stop, 1024)
        nominal = (0.3 * n + passes * (22 + 0.5 * n)) / self.scale
        late_kind = rng.choice(("ours", "stand-in joining", "stand-in")) \
            if rng.random() < 0.3 else None
        action = "kill" if leftover else rng.choice(ACTIONS)
        dwell = rng.uniform(0.05, 3.0)
        # Every draw now, so that a seed gives the same plan whatever the lanes' timing.
        moment, pick = rng.uniform(0, nominal), rng.random()
        late_moment = rng.uniform(0, nominal * 1.2)
        self.late = self.stand_in = None

        for s in self.ours:
            if s.ended is None and not s.running():
                self.reap(s)  # a left-over of an earlier round that has ended
        threads = [threading.Thread(target=self.round_disturbance, daemon=True,
                                    args=(leftover, moment, action, dwell, pick))]
        if late_kind:
            threads.append(threading.Thread(target=self.late_station, daemon=True,
                                            args=(late_moment, late_kind, number)))
        started = time.monotonic()

        def begun(stations):
            self.stations = stations  # the disturbance picks from them as they start
            for t in threads:
                t.start()

        coord = self.start_run("R%d" % number, sizes, n - 1, begun)[0]
        for t in threads:
            t.join(self.budget(passes))
        self.reap(coord)
        if self.late:
            self.reap(self.late)
        if self.stand_in:
            self.stand_in.__exit__(None, None, None)  # a 1.61 station: ended with its round
        self.log("lane %d round %d: %d stations, %d passes, %s%s%s; coordinator %s after "
                 "%.1f s" % (self.number, number, n, passes, action,
                             ", left-over" if leftover else "",
                             ", late " + late_kind if late_kind else "", coord.proc.returncode,
                             time.monotonic() - started))
        self.check_run(coord)
        if self.late:
            self.check_run(self.late)
        self.clean_run(number)
        self.tally.add(rounds=1)

    def round_disturbance(self, leftover, moment, action, dwell, pick):
        if leftover:
            # The coordinator dies in its passes, its joining stations left polling.
            coord = self.stations[0]
            try:
                wait_for_pass(coord, timeout=30)
            except AssertionError:
                pass  # it ended, or never got so far: nothing to kill
            else:
                time.sleep(pick * 22 / self.scale)
                coord.kill(signal.SIGKILL)
            self.tally.count_action("left-over")
            return
        self.disturb(moment, action, dwell, pick)

    def clean_run(self, number):
        name = "N%d" % number
        stations = self.start_run(name, (1024, 2048, 1024), 1)
        for s in stations:
            self.reap(s)
        codes = [s.proc.returncode for s in stations]
        right = self.check_run(stations[0])
        if codes != [0, 0] or not right:
            self.tally.add(next_failed=1)
            self.tally.note("the clean run %s after round %d in lane %d: exit codes %s\n%s" % (
                name, number, self.number, codes, self.outputs(stations)))

    # --- ending and checking

    def reap(self, station):
        """Waits for the station within what is left of its budget; a hang past it counts."""
        left = self.budgets[station] - station.seconds()
        try:
            station.proc.wait(max(left, 0.1))
        except subprocess.TimeoutExpired:
            self.tally.add(hangs=1)
            self.tally.note("HANG: %s ran %.0f s, budget %.0f s\n%s" % (
                station.label, station.seconds(), self.budgets[station],
                station.output()[-1500:]))
            station.kill(signal.SIGKILL)
            station.proc.wait(10)
        station.__exit__(None, None, None)  # its pipes closed; the output stays in memory
        if station.ended is None:
            # The end of its output is the end of the process, also when reaped much later.
            station.ended = station.eof_time or time.monotonic()
        self.tally.ended(station.seconds(), station.label)

    def reap_all(self):
        for s in self.ours:
            if s.ended is None:
                self.reap(s)

    def members(self, coord):
        """Station number -> the stations that registered with `coord`'s run."""
        begun = coord.arrival(TITLE)
        members = {1: [coord]}
        for s in self.ours + ([self.stand_in] if self.stand_in else []):
            m = TITLE.search(s.output())
            t = s.arrival(TITLE)
            if s is coord or not m or t is None or begun is None or t < begun:
                continue
            if coord.ended is None or t <= coord.ended:
                members.setdefault(int(m.group(1)), []).append(s)
        return members

    def check_run(self, coord):
        """True unless the run exited 0 with rows that are not its stations' own. A late
        station that joined a run instead of coordinating one has no rows of its own."""
        title = TITLE.search(coord.output())
        if coord.proc.returncode != 0 or not title or title.group(1) != "1":
            return True
        csv = os.path.join(self.dir, coord.args[0].upper() + ".CSV")
        problem = None
        try:
            rows = files.read_csv(csv)[1:]
        except (OSError, AssertionError) as e:
            rows, problem = [], "no complete CSV: %s" % e
        sizes = getattr(coord, "sizes", loop_sizes(1, 2, 1))
        if not problem and [int(r[0]) for r in rows] != sizes:
            problem = "rows for sizes %s, not %s" % ([r[0] for r in rows], sizes)
        members = self.members(coord)
        for row in rows if not problem else []:
            problem = self.wrong_row(row, members)
            if problem:
                break
        if problem:
            self.tally.add(wrong=1)
            self.tally.note("WRONG: %s exited 0: %s\n%s" % (coord.label, problem,
                                                          self.outputs(sum(members.values(),
                                                                           []))))
        return problem is None

    @staticmethod
    def wrong_row(row, members):
        size, columns, aggregate = int(row[0]), row[1:-1], float(row[-1])
        for number, text in enumerate(columns, 1):
            own = [dict(zip(pass_sizes(s.output()), kbps_figures(s.output()))).get(size)
                   for s in members.get(number, [])]
            if text == "" or not any(f is not None and abs(f - float(text)) <= near(f, 0.011)
                                     for f in own):
                return "%d bytes, station %d: %r, but it printed %s" % (size, number, text, own)
        total = sum(float(c) for c in columns)
        if abs(total - aggregate) > near(total, 0.005 * len(columns) + 0.01):
            return "%d bytes: aggregate %.2f of %s" % (size, aggregate, columns)
        return None

    @staticmethod
    def outputs(stations):
        return "\n".join("--- %s (exit %s):\n%s" % (s.label, s.proc.returncode,
                                                   s.output()[-800:]) for s in stations)


def near(value, rounding):
    """How far two prints of `value` may lie apart: their rounding, and the single precision
    in which the stations hold a figure (24 bits: a step of 0.016 at 150000 KBps)."""
    return rounding + abs(value) * 2.0 ** -23


def run_rounds(parent, rounds, lanes, seed, scale, log=print):
    """Runs `rounds` rounds over `lanes` directories in `parent` side by side; returns the
    Tally."""
    tally = Tally()
    numbers = iter(range(1, rounds + 1))
    numbers_lock = threading.Lock()

    def lane_main(k):
        directory = os.path.join(parent, "lane%d" % k)
        os.makedirs(directory)
        lane = Lane(directory, k, random.Random(seed * 1000 + k), scale, tally, log)
        try:
            while True:
                with numbers_lock:
                    number = next(numbers, None)
                if number is None:
                    break
                lane.round(number)
        finally:
            lane.reap_all()

    errors = []

    def guarded(k):
        try:
            lane_main(k)
        except Exception as e:  # a fault of the rounds themselves: reported, never lost
            errors.append(e)

    threads = [threading.Thread(target=guarded, args=(k,)) for k in range(lanes)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise errors[0]
    return tally


def report(tally, scale, seconds, print_=print):
    print_("rounds: %d (%s)" % (tally.rounds, ", ".join(
        "%s %d" % kv for kv in sorted(tally.actions.items()))))
    print_("hangs beyond a budget: %d" % tally.hangs)
    print_("runs that exited 0 with a result not the stations' own: %d" % tally.wrong)
    print_("runs whose next run in the directory failed: %d" % tally.next_failed)
    longest, who = tally.longest
    print_("longest time a station took to end: %.1f s (%.0f protocol seconds at time scale "
           "%g), %s" % (longest, longest * scale, scale, who))
    print_("wall time: %.0f s" % seconds)
    for note in tally.notes:
        print_(note)
