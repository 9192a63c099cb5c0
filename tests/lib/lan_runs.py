"""Complete runs on the LAN of the network-drive harness (lan.py), and their checks: a
coordinator on pc1 and a joining station on each other PC, every one in its own PC's mount of
the share. The suites of tests/netfs run them (test_runs.py, and the faults, late stations and
second coordinators, each of which ends with a complete run), and so do the benchmarks.

  case_complete       a few passes; every station exits 0; the report, the graph file and the
                      chart are right, and the shared objects are gone. The run's record names
                      each PC by its own host name and the drive's file system as the PCs see it
                      (fuse.sshfs over sshfs), and the chart carries its figures.
  case_twenty_passes  20 passes of different sizes, the last station joining just before the
                      start: every station passes every barrier and every pass's aggregate is the
                      sum of the figures that the stations printed for that very pass (a stale
                      slot or a missed station would show as a wrong sum).

Every check is an assertion that says what it compared.
"""

import os

import files
import lan as harness
from lan import expect, line, log
from local_drives import LOCAL_DRIVE
from stations import loop_sizes

WAITING = "Waiting for other stations"


def start_stations(lan, name, params, scale, pcs=3):
    """Coordinator on pc1 (auto start with `pcs` stations) and joiners on pc2..pcN, registered."""
    coordinator = lan.start(1, [name] + [str(p) for p in params] + ["--stations", str(pcs)],
                            scale=scale, tag="coord")
    coordinator.wait_for(WAITING, 30)
    joiners = []
    for pc in range(2, pcs + 1):
        j = lan.start(pc, [], scale=scale, tag="join%d" % pc)
        j.wait_for(line(r"Station # %d$" % pc), 30)
        joiners.append(j)
    return coordinator, joiners


def run_seconds(passes, test_seconds, scale):
    """A generous bound on a run's wall time: the measured phases plus the protocol's pauses."""
    per_pass = (test_seconds + 10) / scale + 2.0
    return 60 + passes * per_pass


def check_complete_run(lan, name, params, coordinator, joiners, scale):
    test_seconds, start, stop, step = params
    sizes = loop_sizes(start, stop, step)
    stations = [coordinator] + joiners
    bound = run_seconds(len(sizes), test_seconds, scale)
    for s in stations:
        rc = s.wait(bound)
        expect.assertEqual(rc, 0, "pc%d station's exit code; it said:\n%s\nthe others said:\n%s" % (
            s.pc, s.output(), "\n".join("pc%d: %s" % (o.pc, " | ".join(o.lines()[-8:]))
                                        for o in stations if o is not s)))
    log("run of %d passes took %.1f s" % (len(sizes), coordinator.seconds()))

    figures = [harness.station_kbps(s) for s in stations]
    for s, f in zip(stations, figures):
        expect.assertEqual(len(f), len(sizes), "pass figures pc%d printed: %s" % (s.pc, f))

    passes, closing = files.read_report(os.path.join(lan.share, name[:8].upper() + ".TXT"))
    expect.assertIsNotNone(closing, "the report's closing line")
    rows = [(size, float(own), float(aggregate)) for size, own, aggregate in passes]
    maximum, average = (float(x) for x in closing)
    expect.assertEqual([r[0] for r in rows], sizes, "the report's sizes")
    for i, (size, own, aggregate) in enumerate(rows):
        expect.assertAlmostEqual(own, figures[0][i], delta=0.006,
                                 msg="pass %d: the report's own figure, and the screen's" % i)
        total = sum(f[i] for f in figures)
        # Each printed figure is rounded to 0.01, each slot truncated to 0.001.
        expect.assertAlmostEqual(aggregate, total, delta=0.01 * len(stations) + 0.01,
                                 msg="pass %d (%d bytes): the aggregate, and the sum of what the "
                                 "stations printed, %s" % (i, size, [f[i] for f in figures]))
    aggregates = [r[2] for r in rows]
    expect.assertAlmostEqual(maximum, max(aggregates), delta=0.006,
                             msg="the maximum of %s" % aggregates)
    expect.assertAlmostEqual(average, sum(aggregates) / len(aggregates), delta=0.02,
                             msg="the average of %s" % aggregates)

    header, points = files.read_graph(os.path.join(lan.share, name[:8].upper() + ".OUT"))
    peak = max(int(a) for a in aggregates)
    v161 = peak <= 27272 and all(p[1] < 2 ** 31 for p in points)
    expect.assertEqual(header["version"], files.V161 if v161 else files.WIDE,
                       "graph version for a peak of %d" % peak)
    expect.assertEqual(header["graph_name"], name.upper()[:24], "graph name")
    expect.assertEqual(header["station_label"], "%d Stations" % len(stations), "station label")
    expect.assertEqual((header["step_size"], header["test_seconds"]), (step, test_seconds),
                       "step and test time in the graph header %s" % header)
    expect.assertEqual(header["point_count"], len(sizes), "point count")
    expect.assertEqual([p[0] for p in points], sizes, "the graph's sizes")
    for (size, milli), aggregate in zip(points, aggregates):
        expect.assertAlmostEqual(milli / 1000.0, aggregate, delta=0.006,
                                 msg="point %d, and the report's aggregate" % size)
    if v161:
        expect.assertEqual((header["y_max"], header["y_step"]),
                           (files.chart_top(peak), files.chart_top(peak) // 10),
                           "the scale for a peak of %d" % peak)

    left = lan.shared_objects_left()
    if lan.drive in ("smb", "cifs"):
        # SMB refuses to remove a file that another PC still holds open; the end of a run lets
        # such an object stay (the next coordinator reuses it).
        if left:
            log("left behind on SMB: %s" % left)
    else:
        expect.assertEqual(left, [], "shared objects left after a complete run")

    png = os.path.join(lan.dir, "chart-%s.png" % name)  # kept in the state directory
    rc, out = lan.viewer(1, name, png)
    expect.assertEqual(rc, 0, "the viewer's exit code; it said: %s" % out)
    expect.assertEqual(files.png_size(png), (640, 480), "the chart's size")
    return rows


# The file system that a station on each drive's PCs names: the type and subtype of the mount.
FILE_SYSTEMS = {"sshfs": "fuse.sshfs", "smb": "fuse.smbnetfs", "gluster": "fuse.glusterfs",
                "cifs": "cifs", "nfs3": "nfs", "nfs4": "nfs4"}


def check_record(lan, name, sizes, pcs, scale):
    """The run's record: one host name per PC (so all of them differ), the file system that the
    PCs' mounts have, every station's detail in every pass, and the chart's figures from it."""
    record = files.read_record(os.path.join(lan.share, name[:8].upper() + ".JSON"))
    fs = lan.file_system(1)
    expect.assertEqual(fs, FILE_SYSTEMS[lan.drive], "pc1's mount")
    stations = record["stations"]
    expect.assertEqual([(s["number"], s["host"], s["file_system"]) for s in stations],
                       [(pc, lan.host(pc), fs) for pc in range(1, pcs + 1)],
                       "stations in the record: %s" % stations)
    expect.assertEqual(len({s["host"] for s in stations}), pcs, "host names: %s" % stations)
    expect.assertEqual([s for s in stations if s.get("local_drive")], [],
                       "stations that took the network drive for a local one")
    expect.assertEqual((record["ended"], [p["size"] for p in record["passes"]]),
                       ("complete", sizes), "the record's end and passes: %s" % record["passes"])
    for p in record["passes"]:
        for s in p["stations"]:
            expect.assertNotIn(None, s.values(), "pass %d, station %d: %s" % (
                p["size"], s["number"], s))
    log("common window per pass:", ["%d: %s%% %s" % (p["size"], p["common_window"]["percent"],
                                                     p["common_window"]["outside"])
                                    for p in record["passes"]])
    png = os.path.join(lan.dir, "chart-%s.png" % name)
    texts = files.png_texts(png)
    expect.assertEqual(texts.get("Time scale"), "none" if scale == 1 else "%g" % scale,
                       "the chart's texts: %s" % texts)
    expect.assertRegex(texts.get("Smallest common window", ""), r"^\d+(\.\d+)?%( at \d+ bytes)?$",
                       "the chart's texts: %s" % texts)


def case_complete(lan, scale):
    params = (12, 1024, 4096, 1024)
    coordinator, joiners = start_stations(lan, "lanrun", params, scale)
    rows = check_complete_run(lan, "lanrun", params, coordinator, joiners, scale)
    for s in [coordinator] + joiners:
        expect.assertNotRegex(s.output(), LOCAL_DRIVE,
                              "pc%d took the network drive for a local one" % s.pc)
    log("report:", "; ".join("%d: %.2f" % (r[0], r[2]) for r in rows))
    check_record(lan, "lanrun", loop_sizes(*params[1:]), 3, scale)


def case_twenty_passes(lan, scale):
    params = (12, 1000, 20000, 1000)
    coordinator, joiners = start_stations(lan, "twenty", params, scale)
    rows = check_complete_run(lan, "twenty", params, coordinator, joiners, scale)
    aggregates = [r[2] for r in rows]
    same = sum(1 for a, b in zip(aggregates, aggregates[1:]) if a == b)
    # The sums above can only catch a stale slot when neighbouring passes differ.
    expect.assertLessEqual(same, 2, "neighbouring passes with equal aggregates: %s" % aggregates)
