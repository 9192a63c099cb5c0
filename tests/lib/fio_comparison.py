"""Are the station's figures the network's? A single station on pc1's mount against
`fio --direct=1` in the same PC, on the same file, at the same block size, alternating in one
run; the target is a station within 10% of fio. Used by bench/netfs/compare_fio.py (the table)
and by the network-drive tests (the figures are no page-cache figures).

The latency comparison puts the p50 and p99 of the station's timed reads at 4096 bytes, from its
run's record, beside fio's completion latency (`clat`) percentiles of the same reads on the same
PC and file; the goal is within 20%.

On a virtual PC, whose page cache is as slow as its emulated CPU (a buffered read of 64 KiB there
came out at twice a read over the network under load), the proof that the station's reads went
past the client's cache is the client's own count of the read requests that it sent to the
server (CIFS's /proc/fs/cifs/Stats, NFS's /proc/self/mountstats) against the reads in the
station's record.

The station runs under TALVORIX_TIME_SCALE=K (its figures are KBps per scaled second, so they are
multiplied by K here); fio runs for the same real time, 12 s / K. The page-cache column is a plain
buffered fio read of a local file of the same size (on a virtual PC, one in the PC's own memory).
Where the mount refuses O_DIRECT for a size (GlusterFS, sizes that are not multiples of 512), fio
shows "refused", and the station must have said on its screen that it sent those reads as
requests rounded up to whole sectors.
"""

import json
import os
import re
import statistics
import subprocess
import sys
import tempfile

import files
import lan as harness
from lan import expect

TEST_SECONDS = 12


BENCH_NAME = "bench"


def client_reads(lan, pc):
    """The read requests that the kernel client of virtual PC `pc` has sent to the server so
    far, or None off virtual PCs: CIFS counts them per share ("Reads: N total"), NFS per mount
    (the first figure, ops, of the READ line in the mount's per-op statistics)."""
    if not lan.on_vm(pc):
        return None
    if lan.drive == "cifs":
        r = lan.run_in(pc, ["cat", "/proc/fs/cifs/Stats"], timeout=60)
        counts = re.findall(rb"^Reads: (\d+) total", r.stdout, re.M)
    else:
        r = lan.run_in(pc, ["cat", "/proc/self/mountstats"], timeout=60)
        counts = re.findall(rb"^\s*READ: (\d+) ", r.stdout, re.M)
    expect.assertEqual(r.returncode, 0, "pc%d's client statistics: %s" % (pc, r.stdout[-300:]))
    expect.assertTrue(counts, "pc%d's client statistics count no reads: %s" % (
        pc, r.stdout[-500:]))
    return sum(int(c) for c in counts)


def station_kbps(lan, size, scale):
    """The station's KBps, its notes on the cache, and (on a virtual PC) the pair of the reads
    in its record and the read requests that its client sent over the run."""
    before = client_reads(lan, 1)
    s = lan.start(1, [BENCH_NAME, str(TEST_SECONDS), str(size), str(size), "1", "--stations",
                      "1"], scale=scale, tag="bench")
    rc = s.wait(120 + TEST_SECONDS / scale)
    expect.assertEqual(rc, 0, "the station's exit code; it said:\n%s" % s.output())
    figures = harness.station_kbps(s)
    expect.assertEqual(len(figures), 1, "pass figures the station printed: %s" % figures)
    notes = [l for l in s.lines() if "cache" in l.lower()]
    sent = None
    if before is not None:
        record = files.read_record(os.path.join(lan.share, BENCH_NAME.upper() + ".JSON"))
        sent = (record["passes"][0]["stations"][0]["reads"], client_reads(lan, 1) - before)
    return figures[0] * scale, notes, sent


def fio_kbps(lan, pc, path, size, seconds, direct):
    """fio's KBps reading `path` in PC `pc` (None: here), or None where O_DIRECT is refused."""
    # Random reads in a file one block long all land at offset 0, as the station's reads do,
    # without the cost of fio's wrap-around at the end of a sequential pass (about 100 us per
    # read when the file is one block long).
    cmd = ["fio", "--name=tvx", "--filename=" + path, "--rw=randread", "--norandommap",
           "--bs=%d" % size, "--size=%d" % size, "--io_size=1000g", "--ioengine=psync",
           "--time_based", "--runtime=%dms" % int(seconds * 1000), "--direct=%d" % direct,
           "--readonly", "--output-format=json"]
    if pc:
        r = lan.run_in(pc, cmd, timeout=60 + seconds)
    else:  # a local file: the page-cache reference
        r = subprocess.run(cmd, timeout=60 + seconds, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT)
    out = r.stdout.decode(errors="replace")
    if r.returncode != 0 and "Invalid argument" in out:
        # The mount refuses O_DIRECT reads of this size (GlusterFS: not a multiple of 512).
        return None
    expect.assertEqual(r.returncode, 0, "fio's exit code; it said: %s" % out[-500:])
    job = json.loads(out[out.index("{"):])["jobs"][0]
    return float(job["read"]["bw_bytes"]) / 1024.0


def make_file(path, size):
    with open(path, "wb") as f:
        f.write(os.urandom(size))


def make_file_on(lan, pc, path, size):
    """`size` random bytes at `path` as PC `pc` sees it: a virtual PC writes its own mount (the
    host's copy of the directory is not the share there)."""
    if not lan.on_vms:
        make_file(path, size)
        return
    r = lan.run_in(pc, ["sh", "-c", 'head -c %d /dev/urandom >"$1"' % size, "sh", path],
                   timeout=60)
    expect.assertEqual(r.returncode, 0, "pc%d writing %s; it said: %s" % (
        pc, path, r.stdout[-300:]))


def remove_file_on(lan, pc, path):
    if not lan.on_vms:
        os.unlink(path)
        return
    lan.run_in(pc, ["rm", "-f", path], timeout=60)


def page_cache_kbps(lan, size):
    """A buffered read of a local file of `size` bytes, warmed: on a virtual PC in its own memory
    (/dev/shm, tmpfs), whose page cache is as slow as its emulated CPU, else on the host."""
    if lan.on_vms:
        pc, local = 1, "/dev/shm/tvx-cached.dat"
    else:
        pc, local = None, os.path.join(tempfile.mkdtemp(prefix="tvx-cache-", dir=lan.dir),
                                       "cached.dat")
    make_file_on(lan, 1, local, size)
    fio_kbps(lan, pc, local, size, 0.5, direct=0)  # warm the cache
    return fio_kbps(lan, pc, local, size, 1.0, direct=0)


def compare(lan, sizes, rounds, scale):
    rows = []
    for size in sizes:
        station, fio, notes, sent = [], [], set(), []
        for _ in range(rounds):
            kbps, note, requests = station_kbps(lan, size, scale)
            station.append(kbps)
            notes.update(note)
            if requests:
                sent.append(requests)
            path = os.path.join(lan.mnt(1), harness.TEST_FILE)
            # The station removed its test file at the end of its run.
            make_file_on(lan, 1, path, size)
            fio.append(fio_kbps(lan, 1, path, size, TEST_SECONDS / scale, direct=1))
            remove_file_on(lan, 1, path)
        cached = page_cache_kbps(lan, size)
        fio = [f for f in fio if f is not None]
        rows.append((size, statistics.median(station),
                     statistics.median(fio) if fio else None, cached,
                     station, fio, sorted(notes), sent))
    return rows


def print_table(rows, rounds, scale, drive):
    print("single station on %s (pc1) vs fio --direct=1, %d alternating rounds, %g s windows"
          % (drive, rounds, TEST_SECONDS / scale))
    print("%8s %14s %14s %8s %16s" % ("size", "station KBps", "fio KBps", "ratio",
                                      "page cache KBps"))
    for size, st, fio, cached, *_ in rows:
        if fio is None:
            print("%8d %14.1f %14s %8s %16.1f" % (size, st, "refused", "-", cached))
        else:
            print("%8d %14.1f %14.1f %8.3f %16.1f" % (size, st, fio, st / fio, cached))
    for size, _, _, _, st, fio, notes, sent in rows:
        print("  %d: station %s, fio %s%s%s" % (
            size, ["%.0f" % x for x in st], ["%.0f" % x for x in fio],
            "".join("; %d reads, %d sent by the client" % pair for pair in sent),
            ("; note: " + " | ".join(notes)) if notes else ""))
    sys.stdout.flush()


def within_target(rows):
    """True when the station is within 10% of fio at every size that fio could read."""
    return all(abs(st / fio - 1) <= 0.10 for _, st, fio, *_ in rows if fio is not None)


def check_no_page_cache(rows, drive):
    """AssertionError when the station's reads did not all go to the server. On a virtual PC:
    when its client sent fewer read requests over the station's run than the station's record
    counts reads. Elsewhere: when a figure on the mount comes out at page-cache speed (more than
    half of it), the only thing that cannot be noise on a shared machine. On GlusterFS a size
    that the mount refuses to read past the cache must come with the station's note."""
    for size, _, _, cached, station, fio, _, sent in rows:
        if sent:
            for reads, requests in sent:
                expect.assertGreaterEqual(requests, reads, "%d bytes: read requests that the "
                                          "client sent, and reads in the station's record"
                                          % size)
            continue
        for figure in station + fio:
            expect.assertLess(figure, 0.5 * cached, "%d bytes: KBps, and half the page cache's "
                              "%.0f" % (size, cached))
    if drive == "gluster":
        # A size that is no whole number of sectors goes past the cache as a covering request.
        for size, *_, notes, _ in rows:
            if size % 512:
                expect.assertTrue(any("sent as %d-byte requests" % (-(-size // 512) * 512) in n
                                      for n in notes),
                                  "%d bytes on GlusterFS: the station did not name its covering "
                                  "request: %s" % (size, notes))


LATENCY_SIZE = 4096
LATENCY_NAME = "latency"


def station_latency(lan, size, scale):
    """(p50, p99) in microseconds of a single station's timed reads of `size` bytes on pc1, from
    its run's record."""
    s = lan.start(1, [LATENCY_NAME, str(TEST_SECONDS), str(size), str(size), "1", "--stations",
                      "1"], scale=scale, tag="latency")
    rc = s.wait(120 + TEST_SECONDS / scale)
    expect.assertEqual(rc, 0, "the station's exit code; it said:\n%s" % s.output())
    record = files.read_record(os.path.join(lan.share, LATENCY_NAME.upper() + ".JSON"))
    latency = record["passes"][0]["stations"][0]["latency_us"]
    expect.assertIsNotNone(latency, "the record's latency: %s" % record["passes"])
    return latency["p50"], latency["p99"]


def fio_latency(lan, pc, path, size):
    """(p50, p99) in microseconds of fio's completion latency reading `path` on PC `pc`, with
    the command that the figures are compared with."""
    cmd = ["fio", "--name=tvx", "--filename=" + path, "--rw=read", "--bs=%d" % size,
           "--size=%d" % size, "--ioengine=psync", "--direct=1", "--time_based",
           "--runtime=%d" % TEST_SECONDS, "--readonly", "--output-format=json"]
    r = lan.run_in(pc, cmd, timeout=60 + TEST_SECONDS)
    out = r.stdout.decode(errors="replace")
    expect.assertEqual(r.returncode, 0, "fio's exit code; it said: %s" % out[-500:])
    percentiles = json.loads(out[out.index("{"):])["jobs"][0]["read"]["clat_ns"]["percentile"]
    return percentiles["50.000000"] / 1000.0, percentiles["99.000000"] / 1000.0


def compare_latency(lan, rounds, scale):
    """Per round, alternating: (station p50, station p99, fio p50, fio p99) in microseconds."""
    rows = []
    path = os.path.join(lan.mnt(1), harness.TEST_FILE)
    for _ in range(rounds):
        station = station_latency(lan, LATENCY_SIZE, scale)
        make_file(path, LATENCY_SIZE)  # the station removed its test file at the end of its run
        fio = fio_latency(lan, 1, path, LATENCY_SIZE)
        os.unlink(path)
        rows.append(station + fio)
    return rows


def print_latency_table(rows, scale, drive):
    print("read latency at %d bytes on %s (pc1): station (window of %g s) vs fio clat "
          "(--direct=1, %d s), alternating" % (LATENCY_SIZE, drive, TEST_SECONDS / scale,
                                             TEST_SECONDS))
    print("%6s %14s %14s %14s %14s %10s %10s" % ("round", "station p50", "fio p50",
                                                 "station p99", "fio p99", "p50 ratio",
                                                 "p99 ratio"))
    for i, (sp50, sp99, fp50, fp99) in enumerate(rows, 1):
        print("%6d %11.1f us %11.1f us %11.1f us %11.1f us %10.3f %10.3f" % (
            i, sp50, fp50, sp99, fp99, sp50 / fp50, sp99 / fp99))
    sys.stdout.flush()


def latency_within_goal(rows):
    """True when every round's station p50 and p99 lie within 20% of fio's."""
    return all(abs(sp50 / fp50 - 1) <= 0.2 and abs(sp99 / fp99 - 1) <= 0.2
               for sp50, sp99, fp50, fp99 in rows)


def check_latency(rows):
    """AssertionError unless each side's p50 is at most its p99 and the station's p50 is within
    a factor of 3 of fio's: all that a shared machine lets a test hold."""
    for sp50, sp99, fp50, fp99 in rows:
        expect.assertLessEqual(sp50, sp99, "the station's p50 and p99, us")
        expect.assertLessEqual(fp50, fp99, "fio's p50 and p99, us")
        expect.assertTrue(fp50 / 3 <= sp50 <= 3 * fp50, "station p50 %.1f us against fio's %.1f "
                          "us: more than a factor of 3 apart" % (sp50, fp50))
