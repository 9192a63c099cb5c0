"""A station stopped inside its timed window (SIGSTOP, then SIGCONT some seconds later), end to
end: the read that crosses the window's end is counted, so the window ends when the station
resumes, its figures fall by the share of the window it spent stopped, the record gives the
window's length and its overrun, and the station names the overrun. The next pass, undisturbed,
is the reference.
"""

import os
import re
import signal
import time
import unittest

from files import read_record
from stations import Station, shared_dir, slowdown
from sync_files import wait_for_measurement, wait_for_pass

# tmpfs: no drive of its own to stall, so that the stop is the only stall.
SHM = "/dev/shm" if os.path.isdir("/dev/shm") else None
SCALE = 4  # 3-second windows
WINDOW_S = 12.0 / SCALE
INTO_WINDOW_S = 0.5
STOPPED_S = 4.0
# A window is named once it runs more than this long past its test time.
OVERRUN_NAMED_MS = 1000
OVERRUN_NOTE = re.compile(r"^Window at (\d+) bytes ended (\d+\.\d) s late: a read stalled, and "
                          r"KBps counts it\.$", re.M)


def window_length_ms(s):
    return s["window_ms"]["end"] - s["window_ms"]["start"]


class Stall(unittest.TestCase):
    def test_station_stopped_in_its_window(self):
        # Two passes that cost alike, 4096 and 4095 bytes: the first is stopped, the second not.
        with shared_dir(parent=SHM) as d, Station(
                d, ["STALL", "12", "4095", "4096", "1", "--stations", "1"],
                time_scale=SCALE) as coord:
            coord.close_keys()
            wait_for_pass(coord)
            wait_for_measurement(d)
            time.sleep(INTO_WINDOW_S * slowdown())
            coord.kill(signal.SIGSTOP)
            stopped = time.monotonic()
            try:
                time.sleep(STOPPED_S)
            finally:
                coord.kill(signal.SIGCONT)
            stopped = time.monotonic() - stopped
            self.assertEqual(coord.wait(60), 0, coord.output())
            out = coord.output()
            record = read_record(os.path.join(d, "STALL.JSON"))
        self.assertEqual(record["ended"], "complete")
        held, free = (p["stations"][0] for p in record["passes"])
        print("stopped %.3f s; stopped pass %s; free pass %s" % (stopped, held, free))
        # The window ran until the station resumed: at least the stop and the time before it.
        self.assertGreaterEqual(window_length_ms(held), (INTO_WINDOW_S + stopped) * 1000 - 50)
        overrun = held.get("window_overrun_ms")
        self.assertIsNotNone(overrun, held)
        self.assertGreater(overrun, OVERRUN_NAMED_MS, held)
        # The overrun is the window's length past its test time, within the clock's hundredth.
        self.assertAlmostEqual(overrun, window_length_ms(held) - WINDOW_S * 1000, delta=20)
        # Undisturbed, the overrun is the last read's length: far below the bound.
        self.assertLess(free["window_overrun_ms"], OVERRUN_NAMED_MS, free)
        # Reading for about 0.5 s of a 4.5 s window: a ninth of the free pass's rate; the bound
        # leaves room for a machine that slows the free pass.
        self.assertLess(held["reads_per_second"], 0.5 * free["reads_per_second"], (held, free))
        self.assertLess(held["kbps"], 0.5 * free["kbps"], (held, free))
        named = [(int(m.group(1)), float(m.group(2))) for m in OVERRUN_NOTE.finditer(out)]
        self.assertEqual([size for size, _ in named], [4096], out)
        self.assertAlmostEqual(named[0][1], overrun / 1000, delta=0.051)


if __name__ == "__main__":
    unittest.main()
