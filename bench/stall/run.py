#!/usr/bin/env python3
"""A read that stalls in the timed window shows in the figures: three PCs on sshfs (the
network-drive harness, tests/netfs/harness.sh), real time, 12 s windows, and one PC's server
stopped for 15 s inside its window.

    bench/stall/run.py --talvorix build/bin/talvorix --state DIR [--instance N] [--pc 2]
                       [--into 3.7] [--stop 15] [--rounds 2]

Runs of one 4096-byte pass each, one after the other on the same LAN. In each, `--into` seconds after PC `--pc`'s window opened (6 s after the
start barrier: the warm-up), the server's side of that PC's link stops (SIGSTOP to the sshd
session that serves its mount and to the PC's ssh transport, so that neither side's keep-alive
cuts the link: stopped alone, sshd is dropped by the client after about 8 s and the stalled read
fails with EIO) for `--stop` seconds, then goes on (SIGCONT).

The stall implies a share: the station reads for its window's length less the stall, so its
KBps must be its undisturbed rate times (window - stall) / window, within 10 %, with
latency_us.max at least the stall and the overrun named (record and plain output). The
undisturbed rate is taken in the same window, from outside the station: the bytes its reads
returned by the kernel's count (/proc/PID/io, rchar), sampled every 20 ms, from 0.5 s into its
window to the stop. On this shared machine a run before or after is no reference: the same PC's
undisturbed 12 s windows on sshfs gave 14,558, 25,568 and 36,505 KBps in three runs a minute
apart. A benchmark: it prints the
table and says whether each target was met; 77 where the machine cannot host the LAN.
"""

import argparse
import os
import re
import signal
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "lib"))
import files  # noqa: E402
import lan as harness  # noqa: E402

TEST_SECONDS = 12
WARMUP_SECONDS = 6
SIZE = 4096


def link_pids(lan, pc):
    """The processes of PC `pc`'s link to the server: the server's sshd session (the one whose
    connection comes from the PC) and the PC's ssh transport (the one connected to port 22)."""
    def holders(ns, keep):
        out = subprocess.run(["ip", "netns", "exec", ns, "ss", "-tnpH"], check=True, timeout=20,
                             stdout=subprocess.PIPE).stdout.decode()
        return {int(p) for l in out.splitlines() if keep(l.split())
                for p in re.findall(r"pid=(\d+)", l)}
    pc_ip = subprocess.run(
        lan.enter(pc) + ["ip", "-4", "-o", "addr", "show", "scope", "global"], timeout=20,
        stdout=subprocess.PIPE).stdout.decode().split()[3].split("/")[0]
    server = holders(lan.server_ns,
                     lambda f: len(f) > 4 and f[4].startswith(pc_ip + ":"))
    client = holders(lan.pc_ns(pc), lambda f: len(f) > 4 and f[4].endswith(":22"))
    harness.check(len(server) == 1 and len(client) == 1,
                  "pc%d's link: server %s, client %s" % (pc, server, client))
    return sorted(server | client)


def wait_for_barrier(lan, timeout):
    """Until the sync file shows the first pass past its start barrier, the lock free."""
    lan.wait_until(lambda: (lan.sync_header() or {}).get("go_flag") == 1
                   and lan.sync_header()["start_countdown"] == 0
                   and not os.path.exists(os.path.join(lan.share, harness.LOCK_DIR)),
                   timeout, "the first pass's start barrier", interval=0.005)


class ReadCounter(threading.Thread):
    """Samples the bytes that process `pid`'s reads returned (rchar of /proc/PID/io) every
    20 ms, with the time of each sample."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.path = "/proc/%d/io" % pid
        self.samples = []
        self.done = False

    def run(self):
        while not self.done:
            try:
                with open(self.path) as f:
                    rchar = int(f.read().split("rchar:")[1].split()[0])
            except (OSError, IndexError, ValueError):
                return
            self.samples.append((time.monotonic(), rchar))
            time.sleep(0.02)

    def kbps(self, start, end):
        """KBps over the samples from `start` to `end` (monotonic times)."""
        inside = [s for s in self.samples if start <= s[0] <= end]
        harness.check(len(inside) >= 2, "no samples between %.3f and %.3f" % (start, end))
        (t0, b0), (t1, b1) = inside[0], inside[-1]
        return (b1 - b0) / 1024.0 / (t1 - t0)


def run(lan, name, pc, into, stop):
    """One run of the 4096-byte pass on the three PCs, PC `pc`'s link stopped in its window: the
    run's record, how long the link was stopped, that PC's KBps before the stop by the kernel's
    count, and each PC's output."""
    coordinator = lan.start(1, [name, str(TEST_SECONDS), str(SIZE), str(SIZE), "1",
                                "--stations", "3"], tag="coord-%s" % name)
    coordinator.wait_for("Waiting for other stations", 30)
    joiners = []
    for n in (2, 3):
        j = lan.start(n, [], tag="join%d-%s" % (n, name))
        j.wait_for(harness.line(r"Station # %d$" % n), 30)
        joiners.append(j)
    stations = [coordinator] + joiners
    pids = link_pids(lan, pc)
    sampler = ReadCounter(stations[pc - 1].proc.pid)
    wait_for_barrier(lan, 60)
    opened = time.monotonic() + WARMUP_SECONDS  # about when the window opens
    sampler.start()
    time.sleep(WARMUP_SECONDS + into)
    for p in pids:
        os.kill(p, signal.SIGSTOP)
    began = time.monotonic()
    try:
        time.sleep(stop)
    finally:
        for p in pids:
            os.kill(p, signal.SIGCONT)
    stalled = time.monotonic() - began
    harness.log("pc%d's link stopped for %.3f s (pids %s)" % (pc, stalled, pids))
    for s in stations:
        rc = s.wait(240)
        harness.check(rc == 0, "pc%d exited %d:\n%s" % (s.pc, rc, s.output()))
    sampler.done = True
    sampler.join(5)
    record = files.read_record(os.path.join(lan.share, name + ".JSON"))
    return record, stalled, sampler.kbps(opened + 0.5, began), {s.pc: s.output() for s in stations}


def window_s(s):
    return (s["window_ms"]["end"] - s["window_ms"]["start"]) / 1000.0


def report(runs, pc):
    print()
    print("sshfs, 3 PCs, %d s windows at %d bytes; pc%d's server stopped in each run"
          % (TEST_SECONDS, SIZE, pc))
    print("%4s %4s %12s %9s %10s %10s %14s %8s" % ("run", "pc", "KBps", "reads", "window s",
                                                   "overrun ms", "latency max s", "common"))
    for i, (record, _, _, _) in enumerate(runs, 1):
        for s in record["passes"][0]["stations"]:
            print("%4d %4d %12.1f %9d %10.3f %10s %14.3f %7s%%" % (
                i, s["number"], s["kbps"], s["reads"], window_s(s), s.get("window_overrun_ms"),
                s["latency_us"]["max"] / 1e6, s["common_window_percent"]))
    print()
    print("%4s %8s %9s %7s %14s %10s %10s %7s %14s %s" % (
        "run", "stop s", "window s", "share", "before KBps", "implied", "KBps", "ratio", "",
        "latency max s; named"))
    for i, (record, stalled, before, outputs) in enumerate(runs, 1):
        h = record["passes"][0]["stations"][pc - 1]
        if window_s(h) < stalled:
            print("pc%d's window (%.3f s) is shorter than the stall: the stalled read was dropped"
                  % (pc, window_s(h)))
        share = max(0.0, (window_s(h) - stalled) / window_s(h))
        expected = before * share
        ratio = h["kbps"] / expected if expected else float("inf")
        named = [l for l in outputs[pc].splitlines() if l.startswith("Window at %d bytes" % SIZE)]
        print("%4d %8.3f %9.3f %7.4f %14.1f %10.1f %10.1f %7.3f %-9s %.3f %s; %s" % (
            i, stalled, window_s(h), share, before, expected, h["kbps"], ratio,
            "(met)" if abs(ratio - 1) <= 0.1 else "(NOT met)", h["latency_us"]["max"] / 1e6,
            "(met)" if h["latency_us"]["max"] / 1e6 >= stalled * 0.999 else "(NOT met)",
            named or "NOT named"))
    sys.stdout.flush()


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--talvorix", required=True)
    p.add_argument("--state", required=True)
    p.add_argument("--instance", type=int, default=0)
    p.add_argument("--pc", type=int, default=2, choices=(1, 2, 3))
    p.add_argument("--into", type=float, default=3.7, help="seconds into the window")
    p.add_argument("--stop", type=float, default=15.0, help="seconds stopped")
    p.add_argument("--rounds", type=int, default=3, help="runs")
    a = p.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))  # tear the LAN down on the way out
    try:
        with harness.Lan(a.state, a.instance, a.talvorix, pcs=3, drive="sshfs") as lan:
            runs = [run(lan, "STALL%d" % i, a.pc, a.into, a.stop) for i in range(a.rounds)]
    except unittest.SkipTest as e:
        harness.log("SKIPPED:", e)
        sys.exit(harness.SKIP)
    report(runs, a.pc)


if __name__ == "__main__":
    main()
