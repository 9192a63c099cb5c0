"""Three hundred real stations in one tmpfs directory, started one after another: the run takes
the file barrier (the run file says so once the passes begin), every station completes every
pass with exit 0 and no time-out, the station numbers are 1 to 300, and each station's own KBps
stands in its own column of the CSV. On the lock barrier such a run exhausts the lock's budget
(about 150 stations); on the file barrier no station queues on the lock.

TALVORIX_BIN names the binary; CTest sets it.
"""

import contextlib
import csv
import os
import re
import time
import unittest

from stations import Station, kbps_figures, pass_sizes, shared_dir, slowdown

STATIONS = 300
SCALE = 20
TITLE = re.compile(r"Station # (\d+)$", re.M)
SHM = "/dev/shm" if os.path.isdir("/dev/shm") else None


def wait_for_text(station, pattern, timeout):
    """The match of `pattern` in the station's output file, polled every few milliseconds."""
    deadline = time.monotonic() + timeout * slowdown()
    while True:
        ended = station.proc.poll() is not None
        match = pattern.search(station.output())
        if match or ended or time.monotonic() > deadline:
            return match
        time.sleep(0.003)


class Hundreds(unittest.TestCase):
    def test_three_hundred_stations_complete_on_the_file_barrier(self):
        with shared_dir(prefix="talvorix-hundreds-", parent=SHM) as parent, \
                contextlib.ExitStack() as stack:
            d = os.path.join(parent, "share")
            os.mkdir(d)

            def start(number, args):
                s = stack.enter_context(Station(
                    d, args, time_scale=SCALE, stdin="null",
                    output_file=os.path.join(parent, "%03d.txt" % number)))
                match = wait_for_text(s, TITLE, 30)
                self.assertIsNotNone(match, s.output())
                self.assertEqual(int(match.group(1)), number, s.output())
                return s

            stations = [start(1, ["MANY", "12", "4096", "8192", "4096", "--no-direct",
                                  "--stations", str(STATIONS)])]
            for number in range(2, STATIONS + 1):
                stations.append(start(number, ["JOIN", "--no-direct"]))
            barriers = set()
            deadline = time.monotonic() + 120 * slowdown()
            while any(s.proc.poll() is None for s in stations) and time.monotonic() < deadline:
                try:
                    with open(os.path.join(d, "TALVORIX.RUN")) as f:
                        text = f.read()
                    if re.search(r"^phase (go|measuring|collecting)$", text, re.M):
                        barriers.add("files" if "\nbarrier files\n" in text else "lock")
                except OSError:
                    pass
                time.sleep(0.01)
            self.assertEqual(barriers, {"files"})
            for number, station in enumerate(stations, 1):
                out = station.output()
                self.assertEqual(station.proc.poll(), 0, "station %d:\n%s" % (number, out))
                self.assertNotIn("Timed out", out, number)
                self.assertEqual(pass_sizes(out), [8192, 4096], "station %d:\n%s" % (number, out))
            with open(os.path.join(d, "MANY.CSV"), newline="") as f:
                rows = list(csv.reader(f))
            self.assertEqual(len(rows[0]), STATIONS + 2)
            for number, station in enumerate(stations, 1):
                own = kbps_figures(station.output())
                column = [float(r[number]) for r in rows[1:]]
                for printed, recorded in zip(own, column):
                    self.assertAlmostEqual(printed, recorded, delta=0.011, msg="station %d" % number)


if __name__ == "__main__":
    unittest.main()
