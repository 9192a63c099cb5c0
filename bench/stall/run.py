#!/usr/bin/env python3
"""A read that stalls in the timed window shows in the figures: three PCs on sshfs (the
network-drive harness, tests/netfs/harness.sh), real time, 12 s windows, and one PC's server
stopped for 15 s inside its window.

    bench/stall/run.py --talvorix build/bin/talvorix --state DIR [--instance N] [--pc 2]
                       [--into 3.7] [--stop 15]

Two runs of one 4096-byte pass each, one after the other on the same LAN: the first undisturbed,
the reference; in the second, `--into` seconds after PC `--pc`'s window opened (6 s after the
start barrier: the warm-up), the server's side of that PC's link stops (SIGSTOP to the sshd
session that serves its mount and to the PC's ssh transport, so that neither side's keep-alive
cuts the link: stopped alone, sshd is dropped by the client after about 8 s and the stalled read
fails with EIO) for `--stop` seconds, then goes on (SIGCONT). (Two passes of one run would need
two sizes, and on sshfs 4095 bytes cost three times what 4096 do.)

The stall implies a share: the station reads for its window's length less the stall, so its
KBps must be the reference's times (window - stall) / window, within 10 %, with latency_us.max
at least the stall and the overrun named (record and plain output). A benchmark: it prints the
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


def run(lan, name, pc=None, into=0.0, stop=0.0):
    """One run of the 4096-byte pass on the three PCs; with `pc`, that PC's link stopped in its
    window. The run's record, how long the link was stopped, and each PC's output."""
    coordinator = lan.start(1, [name, str(TEST_SECONDS), str(SIZE), str(SIZE), "1",
                                "--stations", "3"], tag="coord-%s" % name)
    coordinator.wait_for("Waiting for other stations", 30)
    joiners = []
    for n in (2, 3):
        j = lan.start(n, [], tag="join%d-%s" % (n, name))
        j.wait_for(harness.line(r"Station # %d$" % n), 30)
        joiners.append(j)
    stalled = 0.0
    if pc:
        pids = link_pids(lan, pc)
        wait_for_barrier(lan, 60)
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
    stations = [coordinator] + joiners
    for s in stations:
        rc = s.wait(240)
        harness.check(rc == 0, "pc%d exited %d:\n%s" % (s.pc, rc, s.output()))
    record = files.read_record(os.path.join(lan.share, name + ".JSON"))
    return record, stalled, {s.pc: s.output() for s in stations}


def window_s(s):
    return (s["window_ms"]["end"] - s["window_ms"]["start"]) / 1000.0


def report(reference, stalled_run, stalled, outputs, pc):
    free = reference["passes"][0]
    held = stalled_run["passes"][0]
    print()
    print("sshfs, 3 PCs, %d s windows at %d bytes; pc%d's server stopped for %.3f s in the "
          "second run" % (TEST_SECONDS, SIZE, pc, stalled))
    print("%10s %4s %12s %9s %10s %10s %14s" % ("run", "pc", "KBps", "reads", "window s",
                                               "overrun ms", "latency max s"))
    for what, p in (("reference", free), ("stalled", held)):
        for s in p["stations"]:
            print("%10s %4d %12.1f %9d %10.3f %10s %14.3f" % (
                what, s["number"], s["kbps"], s["reads"], window_s(s),
                s.get("window_overrun_ms"), s["latency_us"]["max"] / 1e6))
    print("common window: reference %s%% outside %s; stalled %s%% outside %s" % (
        free["common_window"]["percent"], free["common_window"]["outside"],
        held["common_window"]["percent"], held["common_window"]["outside"]))
    h = held["stations"][pc - 1]
    f = free["stations"][pc - 1]
    if window_s(h) < stalled:
        print("pc%d's window (%.3f s) is shorter than the stall: the stalled read was dropped"
              % (pc, window_s(h)))
    share = max(0.0, (window_s(h) - stalled) / window_s(h))
    expected = f["kbps"] * share
    ratio = h["kbps"] / expected if expected else float("inf")
    print("pc%d: implied share %.4f of its undisturbed %.1f KBps = %.1f KBps; measured %.1f: "
          "ratio %.3f, target within 10%%: %s" % (pc, share, f["kbps"], expected, h["kbps"],
                                                  ratio, "met" if abs(ratio - 1) <= 0.1
                                                  else "NOT met"))
    print("latency_us.max %.3f s, target at least %.3f s: %s" % (
        h["latency_us"]["max"] / 1e6, stalled,
        "met" if h["latency_us"]["max"] / 1e6 >= stalled * 0.999 else "NOT met"))
    named = [l for l in outputs[pc].splitlines() if l.startswith("Window at %d bytes" % SIZE)]
    print("window_overrun_ms %s; pc%d named it: %s" % (h.get("window_overrun_ms"), pc,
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
    a = p.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))  # tear the LAN down on the way out
    try:
        with harness.Lan(a.state, a.instance, a.talvorix, pcs=3, drive="sshfs") as lan:
            reference, _, _ = run(lan, "FREE")
            stalled_run, stalled, outputs = run(lan, "STALL", a.pc, a.into, a.stop)
    except unittest.SkipTest as e:
        harness.log("SKIPPED:", e)
        sys.exit(harness.SKIP)
    report(reference, stalled_run, stalled, outputs, a.pc)


if __name__ == "__main__":
    main()
