#!/usr/bin/env python3
"""Draws each view that compares from real runs on the network-drive harness (not a test; it
needs root, network namespaces and FUSE, and takes about ten minutes):

  alone  one PC reading the sshfs share by itself
  all    three PCs at once, each through its own sshfs mount
  slow   the same three with pc3 on a slow link (15 to 25 ms each way)

then writes, into OUT (default docs/images): views-runs.png (the three runs), views-scaling.png
(all over alone, the verdict), views-stations.png (every station of slow, pc3 sticking out) and
views-latency.png (the latency of all); the runs' graph files and records stay in a
temporary directory, which it names.

  tests/viewer/view_images.py BUILD [OUT]
"""

import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))

import lan as harness  # noqa: E402
import lan_runs  # noqa: E402

# 8192 down to 1024 bytes by 1024, 12 s each (the least test time), in real time.
PARAMS = (12, 1024, 8192, 1024)


def run(lan, name, pcs):
    coordinator, joiners = lan_runs.start_stations(lan, name, PARAMS, None, pcs=pcs)
    for s in [coordinator] + joiners:
        rc = s.wait(2 * lan_runs.run_seconds(8, PARAMS[0], 1))
        harness.check(rc == 0, "%s: pc%d exited %d:\n%s" % (name, s.pc, rc, s.output()))


def main():
    build = os.path.abspath(sys.argv[1])
    out = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else os.path.join(HERE, "..", "..",
                                                                             "docs", "images"))
    runs = tempfile.mkdtemp(prefix="view-runs-")
    state = tempfile.mkdtemp(prefix="lan-views-")
    talvorix = os.path.join(build, "bin", "talvorix")
    miralto = os.path.join(build, "bin", "miralto")
    with harness.Lan(state, 97, talvorix, miralto, pcs=3) as lan:
        run(lan, "alone", 1)
        run(lan, "all", 3)
        lan.slow_link(3)
        run(lan, "slow", 3)
        for name in ("ALONE", "ALL", "SLOW"):
            for ext in (".OUT", ".JSON", ".JSP"):
                shutil.copy(os.path.join(lan.share, name + ext), runs)
    shutil.rmtree(state, ignore_errors=True)
    for args, png in ((["alone", "all", "slow"], "views-runs.png"),
                      (["alone", "all", "--scaling"], "views-scaling.png"),
                      (["slow", "--stations"], "views-stations.png"),
                      (["all", "--latency"], "views-latency.png")):
        r = subprocess.run([miralto] + args + ["--png", os.path.join(out, png)], cwd=runs,
                           stdout=subprocess.PIPE, timeout=60)
        print("miralto %s: exit %d\n%s" % (" ".join(args), r.returncode, r.stdout.decode()))
    print("the runs' files are in", runs)


if __name__ == "__main__":
    main()
