"""The cases of faults on the LAN (tests/netfs/test_faults.py runs them): a PC that dies (SIGKILL
of its station) at each stage of the protocol, as a joining station and as the coordinator, and
a PC cut off from the server in the middle of a pass.

Every case ends each surviving station with a message of the failure tables and exit code 3
within its budget (or, for the healed partition, with a complete run). Then the viewer refuses
the early stop's graph file, and a fresh run in the same directory completes.

The coordinator runs on pc1, joining stations on pc2 and pc3. Budgets in tries turn into time
through TALVORIX_TIME_SCALE: the go wait of 12000 polls lasts 1332 s / scale plus the time of
its reads.
"""

import os
import signal
import time

import files
import lan as harness
import lan_runs
from lan import expect, line, log

NAME = "faults"
PARAMS = (12, 2048, 4096, 1024)  # passes of 4096, 3072 and 2048 bytes

# The failure texts that can end a surviving station here (plain output, one line each).
START_TIMEOUT = line(r"^Timed out waiting for other stations to start\.$")
FINISH_TIMEOUT = line(r"^Timed out waiting for other stations to finish\.$")
SEMAPHORE_TIMEOUT = line(r"^Timed out trying to access semaphore\. 1$")
# A cut-off station times out or fails a write; healed after the coordinator gave up, it finds
# the run file ended and stops before it writes anything more.
CUT_OFF = line(r"^(Timed out|TALVORIX\.SYN  Write err|The test this station joined has ended: |"
                r"Station \d+ (has been silent|stops: ))")


def waits(scale):
    """Upper bounds in seconds of the budgeted waits at this time scale, with their reads."""
    poll = 0.111 / scale + 0.004
    return {"go": 12000 * poll + 20, "barrier": 3000 * poll + 15,
            "lock": 320 * (0.101 / scale + 0.004) + 10}


def params_args():
    return [NAME] + [str(p) for p in PARAMS]


def coordinator(lan, scale, keys="pipe"):
    extra = [] if keys == "pipe" else ["--stations", "3"]
    c = lan.start(1, params_args() + extra, scale=scale, keys=keys, tag="coord")
    c.wait_for(lan_runs.WAITING, 30)
    return c


def joiner(lan, pc, scale, number=None):
    j = lan.start(pc, [], scale=scale, tag="join%d%d" % (pc, len(lan.stations)))
    j.wait_for(line(r"Station # %d$" % (number or pc)), 30)
    return j


def three_stations(lan, scale, keys="pipe"):
    c = coordinator(lan, scale, keys)
    return c, joiner(lan, 2, scale), joiner(lan, 3, scale)


def expect_failure(station, pattern, bound):
    rc = station.wait(bound)
    expect.assertEqual(rc, 3, "pc%d station's exit code; it said:\n%s" % (
        station.pc, station.output()))
    station.wait_for(pattern, 1)
    log("pc%d ended after %.1f s with /%s/" % (station.pc, station.seconds(), pattern.pattern))


def lock_appears(lan, timeout):
    lock = os.path.join(lan.share, harness.LOCK_DIR)
    lan.wait_until(lambda: os.path.isdir(lock), timeout, "the lock directory appears")


def lock_free(lan, timeout):
    lock = os.path.join(lan.share, harness.LOCK_DIR)
    lan.wait_until(lambda: not os.path.isdir(lock), timeout, "lock free")


def header_shows(lan, timeout, what, interval=0.002, **fields):
    def test():
        h = lan.sync_header()
        return h is not None and all(h[k] == v for k, v in fields.items())
    lan.wait_until(test, timeout, what, interval)


# A station that left, named by the others (which then end at once), and one killed without a
# word, named on the coordinator's status line once it is overdue, then taken as gone a minute
# past its phase's expected end, by the coordinator or by station 3 (whose word then names it).
LEFT = line(r"^Station \d+ (has left the test: .*|stops: station \d+ has left the test)\.$")
OVERDUE = line(r"^Coordinator \| waiting for the other stations \| station 2 silent \d+ s$")
GONE = line(r"^(Station 2 has been silent for \d+ s: it is taken as gone|"
            r"Station [13] stops: station 2 has left the test)\.$")
# Any departure: a station taken as gone, one that stopped for another, one that left.
DEPARTED = (r"Station \d+ has been silent for \d+ s: it is taken as gone|"
            r"Station \d+ stops: station \d+ has left the test|Station \d+ has left the test: .*")


def or_departed(pattern):
    """`pattern`'s message, or a departure's, since a station whose word stood still a minute past
    its phase's end is taken as gone before a budget runs out."""
    inner = pattern.pattern[1:-1] if pattern.pattern.startswith("^") else pattern.pattern
    return line(r"^(%s|(%s)\.)$" % (inner, DEPARTED))


CUT_SHORT = line(r"^Pass 1 \(4096 bytes\) was cut short: the record and the CSV keep what the "
                 r"other stations measured\.$")


def kill_in_measurement(station, scale, sig=signal.SIGKILL):
    """Sends `sig` (at once fatal) to the station inside the timed window of its first pass, a
    quarter into it, counted from the end of the start barrier as the share's sync file shows
    it: so that a signal that takes seconds to arrive still lands inside. (On a virtual PC under
    load the ssh connection that carries it once took more than the 6 s that half-way, counted
    from the go signal, left.)"""
    station.wait_for_pass(1, 60)
    station.wait_for_measurement(60)
    time.sleep((6 + PARAMS[0] / 4) / scale)
    sent = time.monotonic()
    station.kill(sig)
    rc = station.wait(10)
    expect.assertEqual(rc, -sig if sig == signal.SIGKILL else 128 + sig,
                       "the exit code after signal %d" % sig)
    expect.assertEqual(station.count("KBps."), 0,
                       "pass figures: the station finished its measurement before the kill "
                       "(the signal took %.1f s to send)" % (time.monotonic() - sent))


# --- the cases: each returns after the surviving stations have ended --------------------------

def join_registration(lan, scale):
    w = waits(scale)
    c = coordinator(lan, scale)
    j2 = lan.start(2, [], scale=scale, tag="join2")
    lock_appears(lan, 30)
    j2.stop()  # it dies holding the lock; whether it raised the station count is chance
    expect.assertTrue(os.path.isdir(os.path.join(lan.share, harness.LOCK_DIR)),
                      "the dead station's lock vanished")
    j3 = lan.start(3, [], scale=scale, tag="join3")
    expect_failure(j3, SEMAPHORE_TIMEOUT, w["lock"])
    expect.assertFalse(os.path.exists(os.path.join(lan.share, harness.LOCK_DIR)), "no lock break")
    counted = lan.sync_header()["station_count"]
    # A station killed holding the lock withdrew its claim before it tried for the lock: killed
    # before its header write it is never counted, and the next station takes its number.
    j3b = lan.start(3, [], scale=scale, tag="join3b")
    number = int(j3b.wait_for(line(r"Station # (\d+)$"), 30).group(1))
    expect.assertEqual(number, counted + 1, "the next station's number")
    log("the killed station was %s" % ("counted" if counted == 2 else "not counted"))
    c.press_last_key()
    if counted == 2:  # killed after its header write: the passes wait in vain for it
        expect_failure(c, START_TIMEOUT, w["barrier"])
        expect_failure(j3b, START_TIMEOUT, w["barrier"])
        return True
    for s in (c, j3b):
        expect.assertEqual(s.wait(120), 0, "pc%d's exit code without the dead station:\n%s" % (
            s.pc, s.output()))
    return False


def join_go_wait(lan, scale):
    w = waits(scale)
    c, j2, j3 = three_stations(lan, scale)
    j2.stop()
    c.press_last_key()
    expect_failure(c, START_TIMEOUT, w["barrier"])
    expect_failure(j3, START_TIMEOUT, w["barrier"])
    return True


def join_barrier(lan, scale):
    w = waits(scale)
    c, j2, j3 = three_stations(lan, scale)
    j3.kill(signal.SIGSTOP)  # holds pc3 back, so that pc2 waits at the start barrier
    c.press_last_key()
    header_shows(lan, 30, "two stations at the start barrier", go_flag=1, start_countdown=1)
    lock_free(lan, 10)
    j2.stop()
    j3.kill(signal.SIGCONT)
    expect_failure(c, or_departed(FINISH_TIMEOUT), w["barrier"] + 10)
    expect_failure(j3, or_departed(START_TIMEOUT), w["go"])
    return True


def gone_bound(scale):
    """When a station killed in the first pass's window is taken as gone, at the latest: its
    word's expected end (the measurement and 10 s), 60 s, a look (a real second), the trip."""
    return (6 + PARAMS[0] + 4 + 10 + 60) / scale + 15


def check_cut_pass(lan):
    """The record and the CSV keep the first pass as stations 1 and 3 measured it."""
    record = files.read_record(os.path.join(lan.share, NAME.upper() + ".JSON"))
    passes = record["passes"]
    expect.assertEqual([p["complete"] for p in passes], [False], "record passes: %r" % passes)
    kbps = [s["kbps"] for s in passes[0]["stations"]]
    expect.assertEqual([None if k is None else bool(k) for k in kbps], [True, None, True],
                       "figures of stations 1 to 3 in the cut pass: %r" % kbps)
    with open(os.path.join(lan.share, NAME.upper() + ".CSV"), newline="") as f:
        rows = f.read().split("\r\n")
    expect.assertRegex(rows[1], r"^4096,\d+\.\d\d,,\d+\.\d\d,$", "CSV rows: %r" % rows)


def join_measuring(lan, scale):
    w = waits(scale)
    c, j2, j3 = three_stations(lan, scale, keys="none")
    kill_in_measurement(j2, scale)
    killed = time.monotonic()
    expect.assertLess(gone_bound(scale), w["barrier"] / 2, "the bound tells nothing at this scale")
    expect_failure(c, GONE, 2 * gone_bound(scale))  # overdue first, then gone: each in the bound
    gone = GONE.search(c.output())
    # Named on its status line before it is taken as gone.
    expect.assertRegex(c.output()[:gone.start()], OVERDUE, "the coordinator's output")
    c.wait_for(CUT_SHORT, 1)
    # Station 3 ends as it takes station 2 for gone, or at the coordinator's word that names it.
    expect_failure(j3, GONE, gone_bound(scale))
    log("killed station 2: the others ended %.1f s after the kill at scale %g (%.1f s at no time scale)" % (
        time.monotonic() - killed, scale, (time.monotonic() - killed) * scale))
    check_cut_pass(lan)
    return True


def join_interrupted(lan, scale):
    """Ctrl-C on a joining station in its measurement: the coordinator names it and ends at its
    next look, station 3 likewise, both well inside the budgets they would have waited out."""
    w = waits(scale)
    c, j2, j3 = three_stations(lan, scale, keys="none")
    kill_in_measurement(j2, scale, signal.SIGINT)
    # The rest of the pass, a look, the file's trip: far inside the budgets waited out before.
    quick = 15 + (6 + PARAMS[0] + 4) / scale
    expect.assertLess(quick, w["barrier"] / 2, "the bound tells nothing at this scale")
    expect_failure(c, line(r"^Station 2 has left the test: interrupted \(Ctrl-C\)\.$"), quick)
    expect_failure(j3, LEFT, quick)
    return True


def coord_registration(lan, scale):
    w = waits(scale)
    c = coordinator(lan, scale)
    j2 = lan.start(2, [], scale=scale, tag="join2")
    lock_appears(lan, 30)
    c.stop()
    j2.wait_for(line(r"Station # 2$"), 30)
    # The coordinator's run file stands still in registration: a minute past its gap it is gone.
    expect_failure(j2, or_departed(START_TIMEOUT), w["go"])
    return False  # the coordinator died before it created the result files


def coord_go_wait(lan, scale):
    w = waits(scale)
    c, j2, j3 = three_stations(lan, scale, keys="none")
    header_shows(lan, 60, "the first pass running", go_flag=1)
    # Every station is past the first finish barrier: the joining stations wait for the next
    # go signal, which the coordinator gives only after several more file operations.
    header_shows(lan, 60, "the first pass finished", go_flag=0, finish_countdown=0, interval=0.0002)
    c.stop()
    expect.assertEqual(lan.sync_header()["go_flag"], 0,
                       "the go flag: the coordinator gave the next go before it died")
    # Its run file stands still: a minute past its gap they take it for gone.
    for j in (j2, j3):
        expect_failure(j, or_departed(START_TIMEOUT), w["go"])
    return True


def coord_barrier(lan, scale):
    w = waits(scale)
    c, j2, j3 = three_stations(lan, scale)
    for j in (j2, j3):
        j.kill(signal.SIGSTOP)
    c.press_last_key()
    header_shows(lan, 30, "the coordinator at the start barrier", go_flag=1, start_countdown=2)
    lock_free(lan, 10)
    c.stop()
    for j in (j2, j3):
        j.kill(signal.SIGCONT)
    for j in (j2, j3):
        expect_failure(j, or_departed(START_TIMEOUT), w["go"] + w["barrier"])
    return True


def coord_measuring(lan, scale):
    c, j2, j3 = three_stations(lan, scale, keys="none")
    kill_in_measurement(c, scale)
    # Each takes the silent coordinator for gone a minute past its measurement, or ends at the
    # other's word that names it.
    for j in (j2, j3):
        expect_failure(j, or_departed(START_TIMEOUT), gone_bound(scale))
    return True


def partition_healed(lan, scale):
    c, j2, j3 = three_stations(lan, scale, keys="none")
    j2.wait_for_pass(1, 60)
    time.sleep((6 + PARAMS[0] / 2) / scale)
    lan.partition(2)
    time.sleep(2.0)  # inside the keep-alive of the mount and the coordinator's finish wait
    lan.heal(2)
    lan_runs.check_complete_run(lan, NAME, PARAMS, c, [j2, j3], scale)
    return None


def partition_long(lan, scale, healed_bound=60):
    """`healed_bound`: how long the cut-off station may take, healed, to find its run ended."""
    w = waits(scale)
    c, j2, j3 = three_stations(lan, scale, keys="none")
    j2.wait_for_pass(1, 60)
    time.sleep((6 + PARAMS[0] / 2) / scale)
    lan.partition(2)
    expect_failure(c, or_departed(FINISH_TIMEOUT), w["barrier"] + 10)
    lan.heal(2)
    rc = j2.wait(healed_bound)
    expect.assertEqual(rc, 3, "the cut-off station's exit code; it said:\n%s" % j2.output())
    j2.wait_for(CUT_OFF, 1)
    log("the cut-off station ended after %.1f s: %s" % (j2.seconds(), j2.lines()[-1]))
    expect_failure(j3, or_departed(START_TIMEOUT), w["go"])
    return True


def after_early_stop(lan, scale, graph_left):
    """The viewer refuses the early stop's graph file; a fresh run in the same directory
    completes."""
    graph = os.path.join(lan.share, NAME.upper() + ".OUT")
    if graph_left:
        expect.assertTrue(os.path.exists(graph), "the early stop left no graph file")
        rc, out = lan.viewer(1, NAME, os.path.join(lan.dir, "refused.png"))
        expect.assertEqual(rc, 1, "the viewer's exit code on the early stop's graph file")
        expect.assertIn("from a run that did not finish", out, "the viewer's message")
    lan.stations = [s for s in lan.stations if s.proc.poll() is None]
    expect.assertEqual([s.tag for s in lan.stations], [],
                       "stations still running before the fresh run")
    params = (12, 4096, 4096, 1)
    c, joiners = lan_runs.start_stations(lan, NAME, params, scale)
    lan_runs.check_complete_run(lan, NAME, params, c, joiners, scale)
