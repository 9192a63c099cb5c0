"""The chaos run, short: seeded rounds of 2 to 6 stations on the tmpfs, each disturbed once at
a random moment (tests/lib/chaos_run.py tells how), with no hang past a budget, no run of ours
that exited 0 with a result that is not its stations' own, and no failed clean run after a
round.

The seed is printed; TALVORIX_CHAOS_SEED replays another. bench/chaos/run runs 200 rounds and
more at a time scale of one's choice.
"""

import os
import time
import unittest

import chaos_run
from stations import shared_dir

SEED = 16
# Side by side, one round per directory: a round's longest legal chain of waits (a stale run
# file's watch, then a start wait that its stations never end) takes most of the 3 minutes.
LANES = 10
ROUNDS = 20
# At higher scales the presence probe's 800 ms shrink below what a loaded machine keeps.
SCALE = 20


class Chaos(unittest.TestCase):
    def test_no_hang_no_foreign_result_no_failed_next_run(self):
        seed = int(os.environ.get("TALVORIX_CHAOS_SEED", SEED))
        print("chaos seed %d: %d rounds in %d directories at time scale %d" % (
            seed, ROUNDS, LANES, SCALE), flush=True)
        began = time.monotonic()
        tmpfs = "/dev/shm" if os.path.isdir("/dev/shm") else None
        with shared_dir(prefix="talvorix-chaos-", parent=tmpfs) as parent:
            tally = chaos_run.run_rounds(parent, ROUNDS, LANES, seed, SCALE,
                                         log=lambda text: print(text, flush=True))
        chaos_run.report(tally, SCALE, time.monotonic() - began)
        self.assertEqual(tally.rounds, ROUNDS)
        self.assertEqual((tally.hangs, tally.wrong, tally.next_failed), (0, 0, 0),
                         "\n".join(tally.notes))


if __name__ == "__main__":
    unittest.main()
