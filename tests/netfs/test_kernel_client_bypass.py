"""The test reads past the cache of the kernel's own clients (CIFS, NFSv3, NFSv4.2), on one
virtual PC mounted with the client's default caching (CIFS with cache=strict against an smbd that
grants leases, NFS with its attribute and lookup caches), where a buffered read could come from
the PC's page cache:

  default sizes   a single station's run of the default sizes (4096 down to 32 bytes in steps
                  of 32): every pass went through the cache bypass with requests of its own
                  size, and the station printed no note of a size read through the cache or
                  sent as a larger request.
  not cached      a single station on the mount beside fio --direct=1 in the same PC, at 512,
                  4096 and 65535 bytes (tests/lib/fio_comparison.py): the PC's client sent the
                  server at least as many read requests over each of the station's runs as the
                  station's record counts reads. (The PC's page cache, as slow as its emulated
                  CPU, is printed beside them but bounds nothing: under load a buffered read
                  there came out at less than twice a read over the network.)
"""

import os
import unittest

import fio_comparison
import files
import lan as harness
from lan import expect, log
from stations import loop_sizes

# A single station waits for nobody: its time scale shortens only its windows.
SIZES_SCALE = 40
SIZES = (512, 4096, 65535)
ROUNDS = 1
SCALE = 4
NOTES = ("cache", "sent as")


def check_default_sizes(lan):
    s = lan.start(1, ["defsizes", "--stations", "1"], scale=SIZES_SCALE, tag="sizes")
    rc = s.wait(900)
    expect.assertEqual(rc, 0, "the station's exit code; it said:\n%s" % s.output())
    notes = [l for l in s.lines() if any(n in l for n in NOTES)]
    expect.assertEqual(notes, [], "the station's notes on the bypass")
    record = files.read_record(os.path.join(lan.share, "DEFSIZES.JSON"))
    passes = [(p["size"], p["stations"][0]["cache_bypass"], p["stations"][0]["request_bytes"])
              for p in record["passes"]]
    expected = [(size, True, size) for size in loop_sizes(1, 4096, 32)]
    expect.assertEqual(passes, expected, "the record's passes: size, bypass, request")
    log("%s: %d passes of %d to %d bytes, every one past the cache in requests of its size in "
        "%.0f s" % (lan.drive, len(passes), passes[-1][0], passes[0][0], s.seconds()))


class KernelClientBypass(unittest.TestCase):
    def bypass(self, drive):
        with harness.lan_of_this_test(pcs=1, drive=drive, miralto=False,
                                      smb_leases=drive == "cifs") as lan:
            lan.mount(1, "defaults")
            check_default_sizes(lan)
            rows = fio_comparison.compare(lan, SIZES, ROUNDS, SCALE)
        fio_comparison.print_table(rows, ROUNDS, SCALE, drive + " (defaults)")
        fio_comparison.check_no_page_cache(rows, drive)

    def test_cifs_reads_past_cache(self):
        self.bypass("cifs")

    def test_nfs3_reads_past_cache(self):
        self.bypass("nfs3")

    def test_nfs4_reads_past_cache(self):
        self.bypass("nfs4")


if __name__ == "__main__":
    unittest.main()
