"""Sixteen real stations in one directory, started one after another as an operator would.

Every station must get the next station number, complete every pass with exit 0 and no
time-out, and the coordinator's table must hold each station's own KBps in that station's
column: with sixteen stations the slots and their spare bytes fill 120 bytes of the sync file,
so a slot or spare offset that is off lands one station's result in another's column.

TALVORIX_BIN names the binary; CTest sets it.
"""

import contextlib
import csv
import os
import re
import unittest

from stations import Station, kbps_figures, pass_sizes, shared_dir

STATIONS = 16
SCALE = 20
TITLE = re.compile(r"Station # (\d+)$", re.M)


def tails(stations):
    return "\n".join("station %d: ...%s" % (number, station.output()[-300:])
                     for number, station in enumerate(stations, 1))


class Scale(unittest.TestCase):
    def start_all(self, d, stack):
        coord = stack.enter_context(Station(
            d, ["MANY", "12", "2048", "4096", "2048", "--stations", str(STATIONS)],
            time_scale=SCALE))
        coord.close_keys()  # --stations starts the test; the summary needs no key then
        coord.wait_for("Stations in test: 1")
        stations = [coord]
        for number in range(2, STATIONS + 1):
            joining = stack.enter_context(Station(d, ["JOIN"], time_scale=SCALE))
            joining.close_keys()
            # The next one starts only once this one has registered.
            shown = int(joining.wait_for(TITLE, timeout=30).group(1))
            self.assertEqual(shown, number, joining.output())
            stations.append(joining)
        return stations

    def test_sixteen_stations_complete_every_pass(self):
        with shared_dir() as d, contextlib.ExitStack() as stack:
            stations = self.start_all(d, stack)
            for number, station in enumerate(stations, 1):
                name = "station %d" % number
                # A time-out names no station: the others' last lines show which one stalled.
                self.assertEqual(station.wait(120), 0, name + ":\n" + station.output() +
                                 "\nthe others' last lines so far:\n" + tails(stations))
                out = station.output()
                self.assertNotIn("Timed out", out, name)
                self.assertEqual(pass_sizes(out), [4096, 2048],
                                 name + ":\n" + out)
            with open(os.path.join(d, "MANY.CSV"), newline="") as f:
                rows = list(csv.reader(f))
            self.assertEqual(rows[0], ["size"] + ["station %d" % i
                                                  for i in range(1, STATIONS + 1)] +
                             ["aggregate"])
            self.assertEqual([r[0] for r in rows[1:]], ["4096", "2048"])
            for number, station in enumerate(stations, 1):
                own = kbps_figures(station.output())
                column = [float(r[number]) for r in rows[1:]]
                self.assertEqual(len(own), 2, "station %d" % number)
                for shown, collected in zip(own, column):
                    # The slot holds KBps x 1000 truncated; both are printed with 2 decimals.
                    self.assertAlmostEqual(shown, collected, delta=0.0101,
                                           msg="station %d: %s" % (number, rows))
                    self.assertGreater(collected, 0, "station %d" % number)
            # A complete run leaves none of its shared objects: the claims and the register
            # through which the stations registered go with the rest.
            self.assertEqual(sorted(n for n in os.listdir(d) if n.startswith("TALVORIX.")), [])


if __name__ == "__main__":
    unittest.main()
