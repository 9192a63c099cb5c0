"""Registration of stations started at the same moment, on tmpfs: a coordinator waiting for
them, then 240 of our stations and three 1.61 stand-ins started together with no stagger.

Every station must register with a station number of its own, the numbers 1 to 244 with no
gap (the sync file's count is what a 1.61 coordinator of the next test would read), and the
coordinator must take all of them: its first go signal carries a count of 244. The stand-ins
register under the lock in the middle of our claims, and the register lists our stations'
numbers and none of theirs. Nothing times out. The run is stopped
once the coordinator has taken them: what follows is the barriers' business.

TALVORIX_BIN names the binary; CTest sets it.
"""

import contextlib
import os
import re
import struct
import tempfile
import time
import unittest

import station161
from stations import Station, shared_dir

OURS = 240
STAND_INS = 3
TOTAL = 1 + OURS + STAND_INS
SCALE = 2
TITLE = re.compile(r"Station # (\d+)$", re.M)
BOUND = 120  # real seconds for all of them to register; they take about 2 at this scale


def header(directory):
    try:
        with open(os.path.join(directory, "TALVORIX.SYN"), "rb") as f:
            raw = f.read(24)
    except FileNotFoundError:
        return None
    return struct.unpack("<HHHHiiiHH", raw) if len(raw) == 24 else None


class Registration(unittest.TestCase):
    def test_240_stations_and_three_1_61_ones_started_together(self):
        parent = "/dev/shm" if os.path.isdir("/dev/shm") else None
        with shared_dir(parent=parent) as d, tempfile.TemporaryDirectory() as outs, \
                contextlib.ExitStack() as stack:
            def out(name):
                return os.path.join(outs, name + ".txt")

            coord = stack.enter_context(Station(
                d, ["TOGETHER", "12", "4096", "4096", "4096", "--no-direct", "--stations",
                    str(TOTAL)], time_scale=SCALE, stdin="null", output_file=out("coord")))
            coord.wait_for("Stations in test: 1", 30)
            joining = []
            for i in range(1, OURS + 1):
                joining.append(stack.enter_context(Station(
                    d, ["JOIN", "--no-direct"], time_scale=SCALE, stdin="null",
                    output_file=out("ours%03d" % i))))
                if i % (OURS // (STAND_INS + 1)) == 0 and i < OURS:  # after the 60th, ...
                    joining.append(stack.enter_context(station161.start(
                        d, [], join=True, time_scale=SCALE, stdin="null",
                        output_file=out("old%03d" % i))))
            self.assertEqual(len(joining), OURS + STAND_INS)

            deadline = time.monotonic() + BOUND
            numbers = {}
            while time.monotonic() < deadline and len(numbers) < len(joining):
                for i, s in enumerate(joining):
                    if i in numbers:
                        continue
                    m = TITLE.search(s.output())
                    if m:
                        numbers[i] = int(m.group(1))
                    else:
                        self.assertTrue(s.running(), "station %d ended:\n%s" % (i, s.output()))
                time.sleep(0.05)
            missing = [i for i in range(len(joining)) if i not in numbers]
            self.assertEqual(missing, [], "never registered, the first:\n%s" % (
                joining[missing[0]].output() if missing else ""))
            self.assertEqual(sorted(numbers.values()), list(range(2, TOTAL + 1)))
            # The register lists exactly our stations' numbers: every one came from a claim,
            # and none that a stand-in took under the lock.
            with open(os.path.join(d, "TALVORIX.REG"), encoding="ascii") as f:
                claimed = f.read().splitlines()[-1].split()[1:]
            listed = set()
            for r in claimed:
                first, last = (int(x) for x in r.split("-"))
                listed.update(range(first, last + 1))
            ours = {numbers[i] for i, s in enumerate(joining) if s.args[:1] == ["JOIN"]}
            self.assertEqual(listed, ours, claimed)

            # The coordinator takes them all: its first go signal carries every one.
            while time.monotonic() < deadline:
                h = header(d)
                if h and h[1] == 1:
                    break
                time.sleep(0.01)
            self.assertIsNotNone(h, coord.output())
            self.assertEqual((h[1], h[-1]), (1, TOTAL), coord.output())
            for s in [coord] + joining:
                self.assertNotIn("Timed out", s.output())


if __name__ == "__main__":
    unittest.main()
