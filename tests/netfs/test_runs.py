"""Complete runs on the LAN: a coordinator on pc1 and a joining station on each other PC, every
one in its own PC's mount of the share.

  complete run  a few passes; every station exits 0; the report, the graph file and the chart
                are right, and the shared objects are gone. The run's record names each PC by
                its own host name and the drive's file system as the PCs see it (fuse.sshfs
                over sshfs), and the chart carries its figures.
  twenty passes 20 passes of different sizes, the last station joining just before the start:
                every station passes every barrier and every pass's aggregate is the sum of the
                figures that the stations printed for that very pass (a stale slot or a missed
                station would show as a wrong sum).
"""

import os
import re
import unittest

import files
import lan as harness
from lan import check, line, log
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
        check(rc == 0, "pc%d station exited %d:\n%s\nthe others said:\n%s" % (
            s.pc, rc, s.output(), "\n".join("pc%d: %s" % (o.pc, " | ".join(o.lines()[-8:]))
                                          for o in stations if o is not s)))
    log("run of %d passes took %.1f s" % (len(sizes), coordinator.seconds()))

    figures = [harness.station_kbps(s) for s in stations]
    for s, f in zip(stations, figures):
        check(len(f) == len(sizes), "pc%d printed %d pass figures, not %d" % (
            s.pc, len(f), len(sizes)))

    passes, closing = files.read_report(os.path.join(lan.share, name[:8].upper() + ".TXT"))
    check(closing is not None, "the report has no closing line")
    rows = [(size, float(own), float(aggregate)) for size, own, aggregate in passes]
    maximum, average = (float(x) for x in closing)
    check([r[0] for r in rows] == sizes, "report sizes %s, not %s" % ([r[0] for r in rows], sizes))
    for i, (size, own, aggregate) in enumerate(rows):
        check(abs(own - figures[0][i]) < 0.006, "pass %d: report has own %.2f, screen %.2f" % (
            i, own, figures[0][i]))
        total = sum(f[i] for f in figures)
        # Each printed figure is rounded to 0.01, each slot truncated to 0.001.
        check(abs(aggregate - total) <= 0.01 * len(stations) + 0.01,
              "pass %d (%d bytes): aggregate %.2f, but the stations printed %s" % (
                  i, size, aggregate, [f[i] for f in figures]))
    aggregates = [r[2] for r in rows]
    check(abs(maximum - max(aggregates)) < 0.006, "maximum %.2f of %s" % (maximum, aggregates))
    check(abs(average - sum(aggregates) / len(aggregates)) < 0.02, "average %.2f of %s" % (
        average, aggregates))

    header, points = files.read_graph(os.path.join(lan.share, name[:8].upper() + ".OUT"))
    peak = max(int(a) for a in aggregates)
    v161 = peak <= 27272 and all(p[1] < 2 ** 31 for p in points)
    check(header["version"] == (files.V161 if v161 else files.WIDE),
          "graph version %s for a peak of %d" % (
        header["version"], peak))
    check(header["graph_name"] == name.upper()[:24], "graph name %r" % header["graph_name"])
    check(header["station_label"] == "%d Stations" % len(stations), header["station_label"])
    check((header["step_size"], header["test_seconds"]) == (step, test_seconds), str(header))
    check(header["point_count"] == len(sizes), "point count %d" % header["point_count"])
    check([p[0] for p in points] == sizes, "graph sizes %s" % [p[0] for p in points])
    for (size, milli), aggregate in zip(points, aggregates):
        check(abs(milli / 1000.0 - aggregate) < 0.006, "point %d: %d vs report %.2f" % (
            size, milli, aggregate))
    if v161:
        check(header["y_max"] == files.chart_top(peak)
              and header["y_step"] == header["y_max"] // 10,
              "scale %d/%d for peak %d" % (header["y_max"], header["y_step"], peak))

    left = lan.shared_objects_left()
    if lan.drive in ("smb", "cifs"):
        # SMB refuses to remove a file that another PC still holds open; the end of a run lets
        # such an object stay (the next coordinator reuses it).
        if left:
            log("left behind on SMB: %s" % left)
    else:
        check(not left, "shared objects left after a complete run: %s" % left)

    png = os.path.join(lan.dir, "chart-%s.png" % name)  # kept in the state directory
    rc, out = lan.viewer(1, name, png)
    check(rc == 0, "viewer exited %d: %s" % (rc, out))
    check(files.png_size(png) == (640, 480), "chart is not 640 x 480")
    return rows


# The file system that a station on each drive's PCs names: the type and subtype of the mount.
FILE_SYSTEMS = {"sshfs": "fuse.sshfs", "smb": "fuse.smbnetfs", "gluster": "fuse.glusterfs",
                "cifs": "cifs", "nfs3": "nfs", "nfs4": "nfs4"}


def check_record(lan, name, sizes, pcs, scale):
    """The run's record: one host name per PC (so all of them differ), the file system that the
    PCs' mounts have, every station's detail in every pass, and the chart's figures from it."""
    record = files.read_record(os.path.join(lan.share, name[:8].upper() + ".JSON"))
    fs = lan.file_system(1)
    check(fs == FILE_SYSTEMS[lan.drive], "pc1's mount is %r" % fs)
    stations = record["stations"]
    check([(s["number"], s["host"], s["file_system"]) for s in stations]
          == [(pc, lan.host(pc), fs) for pc in range(1, pcs + 1)],
          "stations in the record: %s" % stations)
    check(len({s["host"] for s in stations}) == pcs, "host names repeat: %s" % stations)
    check(not any(s.get("local_drive") for s in stations), "a network drive marked local: %s"
          % stations)
    check((record["ended"], [p["size"] for p in record["passes"]]) == ("complete", sizes),
          "record ended %s with passes %s" % (record["ended"], record["passes"]))
    for p in record["passes"]:
        for s in p["stations"]:
            check(None not in s.values(), "pass %d, station %d: %s" % (p["size"], s["number"], s))
    log("common window per pass:", ["%d: %s%% %s" % (p["size"], p["common_window"]["percent"],
                                                     p["common_window"]["outside"])
                                    for p in record["passes"]])
    png = os.path.join(lan.dir, "chart-%s.png" % name)
    texts = files.png_texts(png)
    check(texts.get("Time scale") == ("none" if scale == 1 else "%g" % scale),
          "the chart's texts: %s" % texts)
    check(re.match(r"^\d+(\.\d+)?%( at \d+ bytes)?$", texts["Smallest common window"]),
          "the chart's texts: %s" % texts)


def case_complete(lan, scale):
    params = (12, 1024, 4096, 1024)
    coordinator, joiners = start_stations(lan, "lanrun", params, scale)
    rows = check_complete_run(lan, "lanrun", params, coordinator, joiners, scale)
    for s in [coordinator] + joiners:
        check(not LOCAL_DRIVE.search(s.output()), "pc%d took the network drive for a local one:"
                                                  "\n%s" % (s.pc, s.output()))
    log("report:", "; ".join("%d: %.2f" % (r[0], r[2]) for r in rows))
    check_record(lan, "lanrun", loop_sizes(*params[1:]), 3, scale)


def case_twenty_passes(lan, scale):
    params = (12, 1000, 20000, 1000)
    coordinator, joiners = start_stations(lan, "twenty", params, scale)
    rows = check_complete_run(lan, "twenty", params, coordinator, joiners, scale)
    aggregates = [r[2] for r in rows]
    same = sum(1 for a, b in zip(aggregates, aggregates[1:]) if a == b)
    # The sums above can only catch a stale slot when neighbouring passes differ.
    check(same <= 2, "%d neighbouring passes had equal aggregates: %s" % (same, aggregates))


class Runs(unittest.TestCase):
    def test_complete_run(self):
        with harness.lan_of_this_test() as lan:
            case_complete(lan, scale=20)

    def test_twenty_passes_no_result_lost(self):
        with harness.lan_of_this_test() as lan:
            case_twenty_passes(lan, scale=20)

    def test_smb_complete_run(self):
        # Scale 2: a 16-second lock budget (see test_faults.py on SMB's time scales).
        with harness.lan_of_this_test(drive="smb") as lan:
            case_complete(lan, scale=2)

    def test_gluster_complete_run(self):
        with harness.lan_of_this_test(drive="gluster") as lan:
            case_complete(lan, scale=20)


if __name__ == "__main__":
    unittest.main()
