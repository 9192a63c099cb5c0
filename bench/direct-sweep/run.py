#!/usr/bin/env python3
"""Is every point of a sweep the drive's? One station on a local ext4 file system (a loop
device), 4096 bytes down to 32 by 32, every point beside `fio --direct=1` at the request size
that the station actually sent (the record's `request_bytes`), both at once on one CPU.

    bench/direct-sweep/run.py [--build DIR] [--cpu N] [--scale K] [--sizes 32,4096,32]
                              [--dir PARENT]
    bench/direct-sweep/run.py --drive gluster --state DIR [--instance N] [--cpu N] ...

Per point: a single-station run of that one size under TALVORIX_TIME_SCALE=K (window 12 s / K)
pinned to CPU N, and as soon as its window opens (the sync file past its start barrier) fio
pinned to the same CPU for the same time, reading a file of the request's size at offset 0
(psync, randread of one block). Both share the CPU in the scheduler's slices, so whatever else
the machine does falls on both alike: the ratio of their requests per second compares their cost
per request. The station's requests per second are its record's reads over its window's real
length; fio's are its `iops`.

With --drive gluster: three PCs on the GlusterFS volume of the network-drive harness
(tests/netfs/harness.sh, one brick, FUSE clients in direct-io mode), in one run of every size;
PC n's station and its fio run on CPU N + n - 1. At each pass's start barrier (the sync file) the
bench waits out the warm-up and starts fio on every PC for the window's time, at the size that
the sector alignment gives (the record's `request_bytes` is shown beside it). The ratio is of the
three stations' requests per second to the three fio jobs'.

Targets: each point within 0.95 to 1.05 of fio's requests per second, and no neighbouring
points' KBps more than 2 times apart. A benchmark: it prints the table and says whether each
target was met; it exits 77 where the machine cannot mount a loop device (no root).
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "lib"))
import lan as harness  # noqa: E402
from files import read_record  # noqa: E402
from local_drives import mounted, rounded_up, sector_size  # noqa: E402
from stations import Station, loop_sizes  # noqa: E402
from sync_files import wait_for_measurement  # noqa: E402

SKIP = 77
TEST_SECONDS = 12
WARMUP_SECONDS = 6  # of several stations, before their windows
GLUSTER_SECTOR = 512  # the alignment that GlusterFS's FUSE client takes uncached reads in
RATIO_TARGET = (0.95, 1.05)
NEIGHBOUR_TARGET = 2.0


def build(build_dir):
    if not os.path.exists(os.path.join(build_dir, "CMakeCache.txt")):
        subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=RelWithDebInfo"],
                       check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "-j8", "--target", "talvorix"], check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.abspath(os.path.join(build_dir, "bin", "talvorix"))


def fio_command(path, request, seconds, cpu, prefix=()):
    # Random reads in a file one block long all land at offset 0, as the station's reads do.
    return list(prefix) + ["taskset", "-c", str(cpu), "fio", "--name=sweep", "--filename=" + path,
            "--rw=randread", "--norandommap", "--bs=%d" % request, "--size=%d" % request,
            "--io_size=1000g", "--ioengine=psync", "--direct=1", "--time_based",
            "--runtime=%dms" % int(seconds * 1000), "--readonly", "--output-format=json"]


def fio_iops(proc, seconds):
    out = proc.communicate(timeout=seconds + 60)[0].decode(errors="replace")
    if proc.returncode != 0:
        sys.exit("fio failed: %s" % out[-500:])
    return float(json.loads(out[out.index("{"):])["jobs"][0]["read"]["iops"])


def request_of(station):
    """The request size the station sent: its record's, else the transfer size (a build that
    sends each size as it is)."""
    return station.get("request_bytes")


def point(talvorix, mnt, size, request_guess, scale, cpu):
    """One point: (station record entry, station requests per second, fio's, request size)."""
    seconds = TEST_SECONDS / scale
    name = "SWEEP"
    fio_file = os.path.join(mnt, "fio.dat")
    with Station(mnt, [name, str(TEST_SECONDS), str(size), str(size), "1", "--stations", "1"],
                 time_scale=scale, program=[talvorix],
                 prefix=["taskset", "-c", str(cpu)]) as s:
        s.close_keys()
        try:
            wait_for_measurement(mnt, timeout=60)
        except AssertionError as e:
            sys.exit("%s; the station said:\n%s" % (e, s.output()))
        fio = subprocess.Popen(fio_command(fio_file, request_guess, seconds, cpu),
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        iops = fio_iops(fio, seconds)
        rc = s.wait(60 + seconds)
        if rc != 0:
            sys.exit("talvorix exited %d:\n%s" % (rc, s.output()))
    st = read_record(os.path.join(mnt, name + ".JSON"))["passes"][0]["stations"][0]
    window_s = (st["window_ms"]["end"] - st["window_ms"]["start"]) / 1000.0
    return st, st["reads"] / window_s, iops


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--build", default=os.path.join(ROOT, "build"))
    p.add_argument("--cpu", type=int, default=3)
    p.add_argument("--scale", type=float, default=3)
    p.add_argument("--sizes", default="32,4096,32", help="start,stop,step")
    p.add_argument("--list", help="these sizes instead, comma-separated (a second look at some)")
    p.add_argument("--dir", default=None, help="where the loop device's image goes")
    p.add_argument("--drive", default="ext4", choices=("ext4", "gluster"))
    p.add_argument("--state", help="the LAN's state directory (--drive gluster)")
    p.add_argument("--instance", type=int, default=0)
    a = p.parse_args()
    if shutil.which("fio") is None:
        sys.exit("fio is missing: apt-get install fio")
    start, stop, step = (int(x) for x in a.sizes.split(","))
    sizes = [int(x) for x in a.list.split(",")] if a.list else loop_sizes(start, stop, step)
    talvorix = build(a.build)
    if a.drive == "gluster":
        if not a.state:
            sys.exit("--drive gluster needs --state")
        report(gluster_sweep(talvorix, a, start, stop, step, sizes))
        return
    rows = []
    try:
        with mounted("ext4", a.dir, megabytes=64) as mnt:
            sector = sector_size(mnt)
            with open(os.path.join(mnt, "fio.dat"), "wb") as f:
                f.write(os.urandom(65536))
            print("sweep on ext4 (loop device, %d-byte sectors), one station and fio --direct=1 "
                  "together on CPU %d, %g s windows" % (sector, a.cpu, TEST_SECONDS / a.scale),
                  flush=True)
            print("%6s %7s %12s %12s %12s %7s %s" % ("size", "request", "KBps", "station rq/s",
                                                     "fio rq/s", "ratio", "bypass"), flush=True)
            for size in sizes:
                guess = rounded_up(size, sector)
                st, station_rps, fio_rps = point(talvorix, mnt, size, guess, a.scale, a.cpu)
                request = request_of(st)
                if request is not None and request != guess:
                    # fio read at another size than the station sent: read again at the right one.
                    st, station_rps, fio_rps = point(talvorix, mnt, size, request, a.scale, a.cpu)
                kbps = st["kbps"] * a.scale  # per real second
                rows.append((size, request or size, kbps, station_rps, fio_rps, st["cache_bypass"]))
                print("%6d %7s %12.1f %12.1f %12.1f %7.3f %s" % (
                    size, request or "-", kbps, station_rps, fio_rps, station_rps / fio_rps,
                    st["cache_bypass"]), flush=True)
    except unittest.SkipTest as e:
        print("SKIPPED:", e)
        sys.exit(SKIP)
    report(rows)


class PassFollower(threading.Thread):
    """Follows a run's passes through the sync file: at each pass's start barrier it waits out
    the warm-up and runs fio on every PC for the window's time, at the request size of that
    pass's transfer size; the iops of each pass's jobs, in pass order."""

    def __init__(self, lan, sizes, scale, cpus, path):
        super().__init__(daemon=True)
        self.lan, self.sizes, self.scale, self.cpus, self.path = lan, sizes, scale, cpus, path
        self.iops = []
        self.error = None

    def at_barrier(self):
        h = self.lan.sync_header() or {}
        return h.get("go_flag") == 1 and h.get("start_countdown") == 0

    def run(self):
        try:
            seconds = TEST_SECONDS / self.scale
            for size in self.sizes:
                self.lan.wait_until(self.at_barrier, 600, "the start barrier at %d bytes" % size,
                                    interval=0.002)
                time.sleep(WARMUP_SECONDS / self.scale)
                request = rounded_up(size, GLUSTER_SECTOR)
                jobs = [subprocess.Popen(fio_command(self.path(pc, request), request, seconds, cpu,
                                                     self.lan.enter(pc)),
                                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                        for pc, cpu in enumerate(self.cpus, 1)]
                self.iops.append([fio_iops(j, seconds) for j in jobs])
                self.lan.wait_until(lambda: not self.at_barrier(), 600,
                                    "the end of the pass at %d bytes" % size, interval=0.002)
        except BaseException as e:  # noqa: B902 - reported by the main thread
            self.error = e


def gluster_sweep(talvorix, a, start, stop, step, sizes):
    cpus = [a.cpu + n for n in range(3)]
    name = "GSWEEP"
    rows = []
    try:
        with harness.Lan(a.state, a.instance, talvorix, pcs=3, drive="gluster") as lan:
            # One file per PC and request size, each read by that PC's fio alone.
            def path(pc, request):
                return os.path.join(lan.mnt(pc), "fio-pc%d-%d.dat" % (pc, request))
            for pc in (1, 2, 3):
                for request in sorted({rounded_up(s, GLUSTER_SECTOR) for s in sizes}):
                    with open(path(pc, request), "wb") as f:
                        f.write(os.urandom(request))
            print("sweep on GlusterFS (one brick, 3 PCs), each PC's station and fio --direct=1 "
                  "together on CPUs %s, %g s windows" % (cpus, TEST_SECONDS / a.scale), flush=True)
            follower = PassFollower(lan, sizes, a.scale, cpus, path)
            follower.start()
            stations = []
            for pc, cpu in enumerate(cpus, 1):
                args = ([name, str(TEST_SECONDS), str(start), str(stop), str(step),
                         "--stations", "3"] if pc == 1 else [])
                s = lan.start(pc, args, scale=a.scale, tag="sweep%d" % pc)
                subprocess.run(["taskset", "-a", "-p", "-c", str(cpu), str(s.proc.pid)],
                               check=True, stdout=subprocess.DEVNULL)
                s.wait_for("Station # %d" % pc, 30)
                stations.append(s)
            for s in stations:
                rc = s.wait(120 + len(sizes) * (30 + 30 / a.scale))
                harness.check(rc == 0, "pc%d exited %d:\n%s" % (s.pc, rc, s.output()))
            follower.join(120)
            if follower.error:
                raise follower.error
            record = read_record(os.path.join(lan.share, name + ".JSON"))
    except unittest.SkipTest as e:
        print("SKIPPED:", e)
        sys.exit(SKIP)
    print("%6s %7s %12s %12s %12s %7s %s" % ("size", "request", "aggr. KBps", "stations rq/s",
                                             "fio rq/s", "ratio", "bypass"))
    for p, iops in zip(record["passes"], follower.iops):
        st = p["stations"]
        rps = sum(s["reads"] / ((s["window_ms"]["end"] - s["window_ms"]["start"]) / 1000.0)
                  for s in st)
        requests = sorted({s.get("request_bytes") or p["size"] for s in st})
        bypass = all(s["cache_bypass"] for s in st)
        rows.append((p["size"], requests[0], p["aggregate_kbps"] * a.scale, rps, sum(iops),
                     bypass))
        print("%6d %7s %12.1f %12.1f %12.1f %7.3f %s" % (
            p["size"], ",".join(map(str, requests)), p["aggregate_kbps"] * a.scale, rps,
            sum(iops), rps / sum(iops), bypass), flush=True)
    return rows


def report(rows):
    ratios = [r[3] / r[4] for r in rows]
    inside = [r for r, x in zip(rows, ratios) if RATIO_TARGET[0] <= x <= RATIO_TARGET[1]]
    print()
    print("station/fio requests per second: median %.3f, min %.3f (%d bytes), max %.3f (%d "
          "bytes); %d of %d points within %.2f..%.2f" % (
              statistics.median(ratios), min(ratios), rows[ratios.index(min(ratios))][0],
              max(ratios), rows[ratios.index(max(ratios))][0], len(inside), len(rows),
              RATIO_TARGET[0], RATIO_TARGET[1]))
    # A step between neighbours in KBps, beside fio's step between the same two points (its
    # requests per second times the transfer size): where the drive itself moved between two
    # windows, fio moved with it.
    steps = []
    for a, b in zip(rows, rows[1:]):
        station = max(a[2], b[2]) / min(a[2], b[2])
        fa, fb = a[4] * a[0], b[4] * b[0]
        steps.append((a[0], b[0], station, max(fa, fb) / min(fa, fb)))
    if steps:
        worst = max(steps, key=lambda j: j[2])
        print("largest step between neighbouring points: %.3f times (%d to %d bytes; fio %.3f); "
              "target at most %g: %s" % (worst[2], worst[0], worst[1], worst[3],
                                         NEIGHBOUR_TARGET,
                                         "met" if worst[2] <= NEIGHBOUR_TARGET else "NOT met"))
        for a, b, station, fio in steps:
            if station > NEIGHBOUR_TARGET:
                print("  %d to %d bytes: station %.3f times, fio %.3f times" % (a, b, station, fio))
    cached = [r[0] for r in rows if not r[5]]
    print("points read through the cache: %s" % (cached or "none"))


if __name__ == "__main__":
    main()
