"""One PC on a slow link (15 to 25 ms each way, through wirefilter): a three-station run over
sshfs still completes with right results; that PC's figures are lower and the others' are not.

It also measures whether the warm-up and the tail still frame every station's timed window when
the slow PC sees the go signal late. The bytes that the LAN's bridge sends to each PC are sampled
every 2 ms; a PC reads the test file from the end of its 2 s pause until the end of its tail, so
its window is [reading start + 4 s, reading start + 4 s + test time] (scaled). Every window must
lie inside every station's reading period; the margins are printed. (After the last pass the
coordinator's end of run adds traffic of its own to its reading period.)
"""

import os
import subprocess
import sys
import unittest

import lan as harness
import lan_runs
from lan import expect, log

PARAMS = (12, 32768, 65535, 32767)  # passes of 65535 and 32768 bytes: reads stand out from polls
SAMPLER = r"""
import sys, time
ports = sys.argv[1:]
files = [open("/sys/class/net/%s/statistics/tx_bytes" % p) for p in ports]
end = time.monotonic() + 600
while time.monotonic() < end:
    values = []
    for f in files:
        f.seek(0)
        values.append(f.read().strip())
    print("%.4f %s" % (time.monotonic(), " ".join(values)), flush=True)
    time.sleep(0.002)
"""


def run(lan, name, scale):
    c, joiners = lan_runs.start_stations(lan, name, PARAMS, scale)
    lan_runs.check_complete_run(lan, name, PARAMS, c, joiners, scale)
    return [harness.station_kbps(s) for s in [c] + joiners]


def reading_periods(samples, pcs, threshold, shortest):
    """Per PC, the [start, end] stretches of at least `shortest` s in which it received more than
    `threshold` bytes/s (shorter bursts are single large reads, e.g. at start-up)."""
    periods = {pc: [] for pc in pcs}
    for k, pc in enumerate(pcs):
        busy_from = last_busy = None
        for (t0, v0), (t1, v1) in zip(samples, samples[1:]):
            rate = (v1[k] - v0[k]) / max(t1 - t0, 1e-6)
            if rate > threshold:
                busy_from = t0 if busy_from is None else busy_from
                last_busy = t1
            elif busy_from is not None and t1 - last_busy > 0.2:
                periods[pc].append((busy_from, last_busy))
                busy_from = None
        if busy_from is not None:
            periods[pc].append((busy_from, last_busy))
        periods[pc] = [(a, b) for a, b in periods[pc] if b - a >= shortest]
    return periods


def framing(periods, pcs, scale, test_seconds):
    """Smallest margins (s, real) by which the windows lie inside the reading periods, per pass."""
    lead = 4.0 / scale
    passes = min(len(periods[pc]) for pc in pcs)
    out = []
    for p in range(passes):
        r = {pc: periods[pc][p][0] for pc in pcs}
        e = {pc: periods[pc][p][1] for pc in pcs}
        # The phases run by the station's clock from its entry, so the window follows from the
        # reading start: [start + 4 s, start + 4 s + test time] (scaled).
        start_margin = min(r[i] + lead - r[j] for i in pcs for j in pcs)
        end_margin = min(e[j] - (r[i] + lead + test_seconds / scale) for i in pcs for j in pcs)
        skew = max(r.values()) - min(r.values())
        out.append((start_margin, end_margin, skew, r, e))
    return out


def case_slow_link(lan, scale):
    baseline = run(lan, "base", scale)
    lan.slow_link(3)
    ports = ["pc1", "pc2", "pc3"]
    trace = os.path.join(lan.dir, "traffic.txt")
    with open(trace, "w") as out:
        sampler = subprocess.Popen(["ip", "netns", "exec", lan.switch_ns, sys.executable, "-c",
                                    SAMPLER] + ports, stdout=out)
        try:
            slow = run(lan, "slow", scale)
        finally:
            sampler.terminate()
            sampler.wait(30)
    samples = []
    for line in open(trace).read().splitlines():
        t, *values = line.split()
        samples.append((float(t), [int(v) for v in values]))
    names = ("pc1 (coordinator)", "pc2", "pc3 (slow link)")
    for who, b, s in zip(names, baseline, slow):
        log("%-18s baseline %s, with pc3 slow %s" % (who, b, s))
    for p in range(len(slow[0])):
        expect.assertLess(slow[2][p], 0.5 * min(slow[0][p], slow[1][p]),
                          "pass %d: the slow PC's figure, and half the least of the others' %s" % (
                              p, [f[p] for f in slow[:2]]))
        # Against the baseline, a run before this one: on a shared machine the same pass swings
        # by up to 2x from one run to the next (a pristine CI machine saw 0.43 to 1.55), so
        # only a fall towards the slow PC's own (about 0.03 to 0.05 of its baseline) counts.
        for pc in (0, 1):
            expect.assertGreater(slow[pc][p], 0.25 * baseline[pc][p],
                                 "pass %d: %s, and a quarter of its baseline %.2f" % (
                                     p, names[pc], baseline[pc][p]))

    periods = reading_periods(samples, [1, 2, 3], threshold=400 * 1024,
                              shortest=0.5 * PARAMS[0] / scale)
    # Every station reads in a pass: a stretch of the coordinator's that ends before any joining
    # station's first one is its own start-up on the drive (on a loaded machine it reached the
    # 1.5 s that a pass's reading period must last), not a pass.
    first_joined = min(periods[pc][0][0] for pc in (2, 3) if periods[pc]) if any(
        periods[pc] for pc in (2, 3)) else None
    if first_joined is not None:
        periods[1] = [(a, b) for a, b in periods[1] if b > first_joined]
    for pc in (1, 2, 3):
        log("pc%d reading periods: %s" % (pc, ["%.2f s" % (e - s) for s, e in periods[pc]]))
    expect.assertEqual({pc: len(periods[pc]) for pc in (1, 2, 3)},
                       {pc: len(slow[0]) for pc in (1, 2, 3)},
                       "reading periods per PC, and passes: could not tell the passes apart in the "
                       "traffic: %s" % periods)
    framed = framing(periods, [1, 2, 3], scale, PARAMS[0])
    for p, (start_margin, end_margin, skew, r, e) in enumerate(framed):
        late = max(r, key=r.get)
        log("pass %d: reading starts spread %.0f ms (last: pc%d); windows framed with %.0f ms to "
            "spare at the start and %.0f ms at the end (of %.0f ms)" % (
                p, skew * 1000, late, start_margin * 1000, end_margin * 1000, 4000 / scale))
        t0 = min(r.values())
        log("pass %d: reading periods from the first start (ms): %s" % (p, ", ".join(
            "pc%d %.0f..%.0f" % (pc, (r[pc] - t0) * 1000, (e[pc] - t0) * 1000)
            for pc in sorted(r))))
        expect.assertGreater(min(start_margin, end_margin), 0,
                             "pass %d: a window is not framed (margins %.3f s and %.3f s)" % (
                                 p, start_margin, end_margin))


class SlowLink(unittest.TestCase):
    # pc3 behind a 15 to 25 ms link (VDE hub and wirefilter): the run completes, pc3's figures
    # drop and the others' do not, and the warm-up and tail still frame every window.
    def test_slow_link_run(self):
        with harness.lan_of_this_test() as lan:
            case_slow_link(lan, scale=4)


if __name__ == "__main__":
    unittest.main()
