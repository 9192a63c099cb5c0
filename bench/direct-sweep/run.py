#!/usr/bin/env python3
"""Is every point of a sweep the drive's? One station on a local ext4 file system (a loop
device), 4096 bytes down to 32 by 32, every point beside `fio --direct=1` at the request size
that the station actually sent (the record's `request_bytes`), both at once on one CPU.

    bench/direct-sweep/run.py [--build DIR] [--cpu N] [--scale K] [--sizes 32,4096,32]
                              [--dir PARENT]

Per point: a single-station run of that one size under TALVORIX_TIME_SCALE=K (window 12 s / K)
pinned to CPU N, and as soon as its window opens (the sync file past its start barrier) fio
pinned to the same CPU for the same time, reading a file of the request's size at offset 0
(psync, randread of one block). Both share the CPU in the scheduler's slices, so whatever else
the machine does falls on both alike: the ratio of their requests per second compares their cost
per request. The station's requests per second are its record's reads over its window's real
length; fio's are its `iops`.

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
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "lib"))
from files import read_record  # noqa: E402
from local_drives import mounted, rounded_up, sector_size  # noqa: E402
from stations import Station, loop_sizes, wait_for_measurement  # noqa: E402

SKIP = 77
TEST_SECONDS = 12
RATIO_TARGET = (0.95, 1.05)
NEIGHBOUR_TARGET = 2.0


def build(build_dir):
    if not os.path.exists(os.path.join(build_dir, "CMakeCache.txt")):
        subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=RelWithDebInfo"],
                       check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "-j8", "--target", "talvorix"], check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.abspath(os.path.join(build_dir, "bin", "talvorix"))


def fio_command(path, request, seconds, cpu):
    # Random reads in a file one block long all land at offset 0, as the station's reads do.
    return ["taskset", "-c", str(cpu), "fio", "--name=sweep", "--filename=" + path,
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
    return station.get("request_bytes") or None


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
    p.add_argument("--dir", default=None, help="where the loop device's image goes")
    a = p.parse_args()
    if shutil.which("fio") is None:
        sys.exit("fio is missing: apt-get install fio")
    start, stop, step = (int(x) for x in a.sizes.split(","))
    sizes = loop_sizes(start, stop, step)
    talvorix = build(a.build)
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


def report(rows):
    ratios = [r[3] / r[4] for r in rows]
    inside = [r for r, x in zip(rows, ratios) if RATIO_TARGET[0] <= x <= RATIO_TARGET[1]]
    jumps = [(a[0], b[0], max(a[2], b[2]) / min(a[2], b[2])) for a, b in zip(rows, rows[1:])]
    worst = max(jumps, key=lambda j: j[2]) if jumps else None
    print()
    print("station/fio requests per second: median %.3f, min %.3f (%d bytes), max %.3f (%d "
          "bytes); %d of %d points within %.2f..%.2f" % (
              statistics.median(ratios), min(ratios), rows[ratios.index(min(ratios))][0],
              max(ratios), rows[ratios.index(max(ratios))][0], len(inside), len(rows),
              RATIO_TARGET[0], RATIO_TARGET[1]))
    if worst:
        print("largest step between neighbouring points: %.3f times (%d to %d bytes); target "
              "at most %g: %s" % (worst[2], worst[0], worst[1], NEIGHBOUR_TARGET,
                                  "met" if worst[2] <= NEIGHBOUR_TARGET else "NOT met"))
    cached = [r[0] for r in rows if not r[5]]
    print("points read through the cache: %s" % (cached or "none"))


if __name__ == "__main__":
    main()
