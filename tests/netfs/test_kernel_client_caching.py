"""What the kernel clients' caches do to the objects that the stations share, on two virtual PCs,
with the README's options (coherent) and with each client's defaults (NFS with its attribute and
lookup caches, CIFS with cache=strict against a server that grants leases, as Samba and Windows
do by default). A file probe on each PC (file_probe.py) does the file operations.

  stale reads   pc2 holds the file open and polls it, as a waiting station does its sync file,
                while pc1 rewrites it: reads that returned the previous value, through
                handles with O_DIRECT (as the station's) and through buffered ones
  lock free     seconds from pc1's removal of a lock directory that pc2 has seen until pc2's
                mkdir of it works
  new name      seconds from pc1's creation of a file whose absence pc2 has seen until pc2 sees it
  OFD locks     whether pc2 is refused the range that pc1 has locked: the server keeps them
"""

import time
import unittest

import lan as harness
from lan import check, log

ROUNDS = 20
LIMIT = 45.0  # seconds that a cache may delay a change before the probe gives up


def stale_reads(p1, p2, how):
    p1.ok("open HEADER.BIN " + how)
    p1.ok("write 0")
    p2.ok("open HEADER.BIN " + how)
    stale = 0
    for i in range(1, ROUNDS + 1):
        p2.ok("read")  # the reader polls
        p1.ok("write %d" % i)
        if p2.ok("read") != str(i):
            stale += 1
    p1.ok("close")
    p2.ok("close")
    p1.ok("unlink HEADER.BIN")
    return stale


def seconds_until(probe, command, expected):
    start = time.monotonic()
    while time.monotonic() - start < LIMIT:
        if probe.do(command) == expected:
            return time.monotonic() - start
        time.sleep(0.05)
    return None


def lock_free(p1, p2):
    p1.ok("mkdir LOCK.DIR")
    check(p2.do("exists LOCK.DIR") == "ok yes", "pc2 does not see pc1's lock directory")
    check(p2.do("mkdir LOCK.DIR") == "error EEXIST", "pc2 made the lock directory that pc1 holds")
    p1.ok("rmdir LOCK.DIR")
    seconds = seconds_until(p2, "mkdir LOCK.DIR", "ok")
    p2.do("rmdir LOCK.DIR")
    return seconds


def new_name(p1, p2):
    check(p2.do("exists NEW.BIN") == "ok no", "NEW.BIN is there already")
    p1.ok("open NEW.BIN")
    p1.ok("close")
    seconds = seconds_until(p2, "exists NEW.BIN", "ok yes")
    p1.ok("unlink NEW.BIN")
    return seconds


def ofd_locks_shared(p1, p2):
    p1.ok("open RANGE.BIN")
    p2.ok("open RANGE.BIN")
    p1.ok("lock")
    refused = p2.do("lock") in ("error EAGAIN", "error EACCES")
    p1.ok("unlock")
    p1.ok("close")
    p2.ok("close")
    p1.ok("unlink RANGE.BIN")
    return refused


def measure(lan, mode):
    for pc in (1, 2):
        lan.mount(pc, mode)
    p1, p2 = lan.probe(1), lan.probe(2)
    figures = {"stale reads": stale_reads(p1, p2, "direct"),
               "stale buffered reads": stale_reads(p1, p2, "buffered"),
               "lock free": lock_free(p1, p2),
               "new name": new_name(p1, p2), "OFD locks shared": ofd_locks_shared(p1, p2)}
    p1.close()
    p2.close()
    log("%s, %s: %s" % (lan.drive, mode, "; ".join(
        "%s %s" % (k, "%.2f s" % v if isinstance(v, float) else v) for k, v in figures.items())))
    return figures


def check_coherent(figures):
    check(figures["stale reads"] == 0, "%d stale reads out of %d" % (figures["stale reads"], ROUNDS))
    for k in ("lock free", "new name"):
        check(figures[k] is not None and figures[k] < 2.0, "%s took %s s" % (k, figures[k]))
    check(figures["OFD locks shared"], "pc2 took the range that pc1 had locked")


# What each client's defaults get wrong, which the README's option prevents: the figure, and the
# least that shows the failure.
FAILURES = {"cifs": ("lock free", 0.5), "nfs3": ("new name", 2.0), "nfs4": ("new name", 2.0)}


class KernelClientCaching(unittest.TestCase):
    def caching(self, drive, **lan_options):
        with harness.lan_of_this_test(pcs=2, drive=drive, miralto=False, **lan_options) as lan:
            check_coherent(measure(lan, "coherent"))
            defaults = measure(lan, "defaults")
        check(defaults["stale reads"] == 0, "with the defaults the station's reads were stale")
        figure, least = FAILURES[drive]
        seconds = defaults[figure]
        check(seconds is None or seconds >= least,
              "with the defaults %s took %.2f s: the failure this case documents is gone" % (
                  figure, seconds))

    def test_cifs_caching(self):
        self.caching("cifs", smb_leases=True)

    def test_nfs3_caching(self):
        self.caching("nfs3")

    def test_nfs4_caching(self):
        self.caching("nfs4")


if __name__ == "__main__":
    unittest.main()
