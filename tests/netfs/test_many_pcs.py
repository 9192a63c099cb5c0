"""Runs of 24 PCs: a station on every PC of the LAN, all joining at once.

  GlusterFS   a distributed-replicated volume (2 x 3 bricks on three servers), every PC with its
              own FUSE client; the stations are started together, so registration queues two
              dozen of them on the lock. Every pass collects every station: the report, the CSV
              row of each pass (one column per station, each the figure that station printed)
              and the record's hosts (one per PC).
  sshfs, pdsh one server; the coordinator on pc1 and the 23 others started by one pdsh command
              over the PCs' sshds, every station's exit code read from its own output line.
  cut-off     on GlusterFS with no time scale, one of the three servers loses its link in the
              middle of the run: replication carries the run through, every pass is collected,
              and the test logs what the stations saw and how long their longest silence was.
"""

import json
import os
import re
import signal
import subprocess
import time
import unittest

import files
import lan as harness
import lan_runs
from lan import expect, log
from stations import kbps_figures, loop_sizes

PCS = 24
# Two passes of the shortest test time.
PARAMS = (12, 2048, 4096, 2048)
# On GlusterFS with replica 3 a lock hold of a station costs some 0.6 to 0.9 s while two dozen
# stations poll the volume, so registration and each barrier take 15 to 20 s of the 32-second
# lock budget: no time scale there (at scale 2 the budget is 16 s and stations at the end of
# the queue time out). A run of two passes then takes about 150 s.
GLUSTER_BOUND = 400
# On sshfs too a hold costs some 0.4 s with two dozen stations (at scale 5, with a lock budget
# of 6.4 s, a third of them time out registering): scale 2.
SSHFS_SCALE = 2
SSHFS_BOUND = 240
# From the end of the start barrier to the window: 2 s and the 6 s warm-up, unscaled.
WARM_UP = 8
WAITING = "Waiting for other stations"
STATION_NUMBER = re.compile(r"Station # (\d+)$", re.M)


def start_together(lan, name, params, scale, pcs):
    """The coordinator on pc1, auto start with `pcs` stations, and then every other PC's station
    at once: they queue on the lock to register."""
    coordinator = lan.start(1, [name] + [str(p) for p in params] + ["--stations", str(pcs)],
                            scale=scale, tag="coord")
    coordinator.wait_for(WAITING, 60)
    joiners = [lan.start(pc, [], scale=scale, tag="join%d" % pc) for pc in range(2, pcs + 1)]
    return coordinator, joiners


def wait_all(stations, bound):
    """Waits for every station (the joining ones first: one that fails ends early, while the
    coordinator waits on) and fails with the output of each one that did not exit 0."""
    deadline = time.monotonic() + bound
    failed = []
    for s in reversed(stations):
        try:
            rc = s.wait(max(1.0, deadline - time.monotonic()))
        except AssertionError as e:
            failed.append("pc%d did not end: %s" % (s.pc, str(e)[-600:]))
            continue
        if rc != 0:
            failed.append("pc%d exited %d:\n%s" % (s.pc, rc, s.output()[-600:]))
    expect.assertEqual(failed, [], "stations that did not end with 0")


def log_timeline(coordinator):
    """Logs when registration ended and each pass's figure came, in seconds from the start."""
    t0 = coordinator.started
    full = coordinator.arrival("Stations in test: %d" % PCS)
    figures = [t for t, _ in coordinator.arrivals()]  # coarse: every piece of output
    log("registration of %d stations: %.1f s; run %.1f s" % (
        PCS, (full or t0) - t0, (coordinator.ended or figures[-1]) - t0))


def numbers_by_pc(outputs):
    """{station number: PC} from what each PC's station printed when it registered."""
    numbers = {}
    for pc, text in outputs.items():
        m = STATION_NUMBER.search(text)
        expect.assertRegex(text, STATION_NUMBER, "pc%d printed no station number" % pc)
        numbers[int(m.group(1))] = pc
    return numbers


def check_every_station_collected(lan, name, outputs, sizes):
    """`outputs`: {PC: what its station printed}, pc1 the coordinator. Every station printed a
    figure for every pass; the CSV has one column per station and, in every pass, the figure
    that station printed; the record names every PC once; no slot was counted as 0."""
    pcs = len(outputs)
    expect.assertNotIn("counted as 0", outputs[1], "a slot was lost")
    by_number = numbers_by_pc(outputs)
    expect.assertEqual(sorted(by_number), list(range(1, pcs + 1)), "station numbers")
    figures = {pc: kbps_figures(text) for pc, text in outputs.items()}
    for pc, f in figures.items():
        expect.assertEqual(len(f), len(sizes), "pass figures pc%d printed:\n%s" % (pc, outputs[pc]))
    base = os.path.join(lan.share, name[:8].upper())
    rows = files.read_csv(base + ".CSV")
    expect.assertEqual(rows[0], ["size"] + ["station %d" % i for i in range(1, pcs + 1)]
                       + ["aggregate"], "CSV header")
    passes, _ = files.read_report(base + ".TXT")
    expect.assertEqual([int(r[0]) for r in rows[1:]], sizes, "CSV sizes")
    for i, row in enumerate(rows[1:]):
        expect.assertEqual(row[-1], passes[i][2], "pass %d: the CSV's aggregate and the report's" % i)
        for number in range(1, pcs + 1):
            field, pc = row[number], by_number[number]
            expect.assertNotEqual(field, "", "pass %d: station %d (pc%d) was not collected" % (
                i, number, pc))
            # The slot is truncated to thousandths, the screen rounds to hundredths.
            expect.assertAlmostEqual(float(field), figures[pc][i], delta=0.011,
                                     msg="pass %d: station %d's column, and what pc%d printed" % (
                                         i, number, pc))
    record = files.read_record(base + ".JSON")
    hosts = {s["number"]: s["host"] for s in record["stations"]}
    expect.assertEqual(hosts, {n: lan.host(pc) for n, pc in by_number.items()}, "record hosts")
    return record


def longest_silence(station, since):
    """The longest time, in seconds, between two pieces of a station's output after `since` (a
    monotonic time), the end of the output included: its longest wait."""
    times = [since] + [t for t, _ in station.arrivals() if t > since]
    if station.eof_time:
        times.append(station.eof_time)
    return max((b - a for a, b in zip(times, times[1:])), default=0.0)


def case_gluster(lan):
    params, scale = PARAMS, None
    coordinator, joiners = start_together(lan, "many", params, scale, PCS)
    wait_all([coordinator] + joiners, GLUSTER_BOUND)
    log_timeline(coordinator)
    lan_runs.check_complete_run(lan, "many", params, coordinator, joiners, 1)
    check_every_station_collected(lan, "many", outputs_of([coordinator] + joiners),
                                  loop_sizes(*params[1:]))


def outputs_of(stations):
    return {s.pc: s.output() for s in stations}


# What each PC runs through pdsh: the station in its own directory of the share, and then its
# exit code on a line of its own (pdsh -S returns only the largest). All 23 start at the same
# moment, with no stagger: sshfs keeps byte-range locks to each PC, so the coordinator's guard
# cannot tell a newcomer's presence probe, written over the heartbeat, from no coordinator at
# all, and the run file, which the coordinator writes again every second of its start wait,
# tells them that it lives.
# The pid file lets the LAN's tear-down end a station that outlives the test.
REMOTE = ('cd "$TVX_SHARE" && TALVORIX_TIME_SCALE=%g '
          'sh -c \'echo $$ >%s/run/proc-pdsh$(hostname)-talvorix.pid; exec %s lab </dev/null\'; '
          'echo "exit $?"')
EXIT_LINE = re.compile(r"^(pc\d+): exit (\d+)$", re.M)


def split_by_host(out, lan, pcs):
    """{PC: its lines of pdsh's output, the "pcN: " prefix removed}."""
    lines = {pc: [] for pc in range(1, pcs + 1)}
    numbers = {lan.host(pc): pc for pc in range(1, pcs + 1)}
    for l in out.splitlines():
        host, _, rest = l.partition(": ")
        if host in numbers:
            lines[numbers[host]].append(rest)
    return {pc: "\n".join(l) + "\n" for pc, l in lines.items()}


def case_pdsh(lan, pcs):
    params, scale = PARAMS, SSHFS_SCALE
    coordinator = lan.start(1, ["launched"] + [str(p) for p in params] + ["--stations", str(pcs)],
                            scale=scale, tag="coord")
    coordinator.wait_for(WAITING, 60)
    started = time.monotonic()
    pdsh = lan.pdsh(1, ["-S", "-w", "pc[2-%d]" % pcs, REMOTE % (scale, lan.dir, lan.talvorix)])
    try:
        out, _ = pdsh.communicate(timeout=SSHFS_BOUND)
    except subprocess.TimeoutExpired:
        os.killpg(pdsh.pid, signal.SIGKILL)
        out, _ = pdsh.communicate(timeout=20)
        raise AssertionError("pdsh did not end; it said:\n%s\nthe coordinator:\n%s" % (
            out.decode("latin-1")[-6000:], coordinator.output()))
    out = out.decode("latin-1")
    log("pdsh returned %d after %.1f s" % (pdsh.returncode, time.monotonic() - started))
    codes = {host: int(code) for host, code in EXIT_LINE.findall(out)}
    expect.assertEqual(codes, {lan.host(pc): 0 for pc in range(2, pcs + 1)},
                       "exit codes; pdsh said:\n%s" % out[-4000:])
    expect.assertEqual(pdsh.returncode, 0, "pdsh's exit code")
    expect.assertEqual(coordinator.wait(60), 0, "the coordinator's exit code; it said:\n%s" % (
        coordinator.output()))
    outputs = split_by_host(out, lan, pcs)
    outputs[1] = coordinator.output()
    check_every_station_collected(lan, "launched", outputs, loop_sizes(*params[1:]))
    expect.assertEqual(lan.shared_objects_left(), [], "shared objects left behind")


def case_cut_off(lan):
    """Two passes with no time scale; server 2 is cut off in the second pass's timed window,
    when every station reads the test file and none holds the lock."""
    params = PARAMS
    sizes = loop_sizes(*params[1:])
    coordinator, joiners = start_together(lan, "cutoff", params, None, PCS)
    stations = [coordinator] + joiners
    lan.wait_until(lambda: harness.station_kbps(coordinator), 240, "the end of pass 1",
                   interval=0.2)
    # The go signal of pass 2 sets the start countdown to the stations in test; it is 0 once
    # the last one has passed the start barrier. Then the warm-up runs, then the window.
    header = lambda: lan.sync_header() or {}
    lan.wait_until(lambda: header().get("start_countdown", 0) > 0, 120, "the go of pass 2",
                   interval=0.05)
    lan.wait_until(lambda: header().get("start_countdown") == 0, 120, "the start of pass 2",
                   interval=0.05)
    time.sleep(WARM_UP + params[0] / 2)
    cut = time.monotonic()
    lan.cut_server(2)
    log("server 2 cut off in the window of pass 2, %.1f s into the run" % (
        cut - coordinator.started))
    wait_all(stations, GLUSTER_BOUND)
    record = check_every_station_collected(lan, "cutoff", outputs_of(stations), sizes)
    expect.assertEqual(record["ended"], "complete", "how the record ended")
    silences = sorted(((longest_silence(s, cut), s.pc) for s in stations), reverse=True)
    latency = max((st["latency_us"]["max"], p["size"], st["number"]) for p in record["passes"]
                  for st in p["stations"] if st["latency_us"])
    # Distinct lines, times and counts made alike, pass lines left out.
    seen = sorted({re.sub(r"\d+", "#", l.strip()) for s in stations for l in s.lines()
                   if l.strip() and "KBps" not in l})
    log("after the cut: run ended %.1f s later; longest silences %s" % (
        coordinator.ended - cut, ", ".join("pc%d %.1f s" % (pc, t) for t, pc in silences[:5])))
    log("slowest timed read %.0f ms (%d bytes, station %d)" % (latency[0] / 1000, latency[1],
                                                              latency[2]))
    log("lines the stations printed:", json.dumps(seen))


class ManyPcs(unittest.TestCase):
    def test_gluster_24_pcs(self):
        with harness.lan_of_this_test(pcs=PCS, drive="gluster-dr") as lan:
            case_gluster(lan)

    def test_sshfs_24_pcs_started_by_pdsh(self):
        with harness.lan_of_this_test(pcs=PCS) as lan:
            case_pdsh(lan, PCS)

    def test_gluster_server_cut_off(self):
        with harness.lan_of_this_test(pcs=PCS, drive="gluster-dr", miralto=False) as lan:
            case_cut_off(lan)


if __name__ == "__main__":
    unittest.main()
