"""Readers of the files that stations meet through (docs/protocol.md), and the waits that tests
and benchmarks synchronise on: the sync file's header, the run file and the station files.

A test that must act at a moment of the protocol (a kill inside a pass, a stop inside the timed
window) waits here on what the stations write for each other, never on the words of their
status line, so that rewording the screen cannot make a test time out:

    began = wait_for_pass(station)   # its file says it has seen pass 1's go signal
    wait_for_measurement(directory)  # every station is past the start barrier

Each reader takes a directory (where the stations run, or a network drive's share on its
server) and returns None for a file that is missing, short or not its layout: the files change
under the reader, and a half-written one is no data.
"""

import os
import re
import struct
import time

from stations import DEFAULT_TIMEOUT, LOCK_DIR, slowdown

SYNC_FILE = "TALVORIX.SYN"
RUN_FILE = "TALVORIX.RUN"
HEADER = struct.Struct("<HHHHiiiHH")
HEADER_FIELDS = ("present_flag", "go_flag", "start_countdown", "finish_countdown", "start_size",
                 "stop_size", "step_size", "test_seconds", "station_count")
# The title a station shows once it has registered (the coordinator's as well): its number.
TITLE = re.compile(r"^TALVORIX   Version 1\.61   Station # (\d+)$", re.M)
# The phases of a station file in which its station has seen a pass's go signal.
IN_A_PASS = ("measuring", "finishing")


def sync_header(directory):
    """The sync file's header as a dict of its fields, or None while it is not there in full."""
    try:
        with open(os.path.join(directory, SYNC_FILE), "rb") as f:
            data = f.read(HEADER.size)
    except FileNotFoundError:
        return None
    if len(data) < HEADER.size:
        return None
    return dict(zip(HEADER_FIELDS, HEADER.unpack(data)))


def _text_file(path, magic, limit):
    """The key lines of a run or station file: {key: [words]}, or None."""
    try:
        with open(path, "rb") as f:
            data = f.read(limit + 1)
    except (FileNotFoundError, IsADirectoryError, NotADirectoryError):
        return None
    if len(data) > limit or not data.endswith(b"\n"):
        return None
    lines = data.decode("ascii", "replace").split("\n")[:-1]
    if not lines or lines[0] != magic:
        return None
    keys = {}
    for text in lines[1:]:
        words = text.split(" ")
        keys[words[0]] = words[1:]
    return keys


def run_file(directory):
    """The run file's identity, marker and phase: {"run": str, "marker": int, "phase": str}, or
    None."""
    keys = _text_file(os.path.join(directory, RUN_FILE), "TALVORIX RUN 1", 512)
    try:
        return {"run": keys["run"][0], "marker": int(keys["marker"][0]),
                "phase": keys["phase"][0]}
    except (TypeError, KeyError, IndexError, ValueError):
        return None


def station_file_name(number):
    """TALVORIX.Snn of station `number`: two upper-case base-36 digits."""
    digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    return "TALVORIX.S%s%s" % (digits[number // 36], digits[number % 36])


def station_word(directory, number):
    """Station `number`'s word: {"run": str, "phase": str, "pass": int, "leaving": str or
    None}, or None."""
    keys = None
    for version in (3, 2):
        keys = keys or _text_file(os.path.join(directory, station_file_name(number)),
                                  "TALVORIX STATION %d" % version, 1024)
    try:
        return {"run": keys["run"][0], "phase": keys["phase"][0], "pass": int(keys["phase"][1]),
                "leaving": (keys.get("leaving") or [None])[0]}
    except (TypeError, KeyError, IndexError, ValueError):
        return None


def station_number(station, timeout=DEFAULT_TIMEOUT):
    """The number that `station` (a stations.Station) shows in its title, once it shows it."""
    return int(station.wait_for(TITLE, timeout).group(1))


def wait_for_pass(station, number=1, timeout=DEFAULT_TIMEOUT, directory=None):
    """Waits until `station` has seen the go signal of pass `number` or a later one: its station
    file, of the run that the run file names, says that it measures or finishes such a pass (it
    writes that as it sees the go signal, just before its start barrier). `directory` is where
    its files are read (default: the station's own), or a function that gives it for each look
    (a share that is fetched anew). Returns the word; raises AssertionError with what it read
    when the deadline passes or the station ends first."""
    deadline = time.monotonic() + timeout * slowdown()
    own = station_number(station, timeout)
    where = directory if callable(directory) else lambda: directory or station.directory
    while True:
        running = station.running()  # before the reads, so that no last write is missed
        looked_in = where()
        run, word = run_file(looked_in), station_word(looked_in, own)
        if run and word and word["run"] == run["run"] and word["phase"] in IN_A_PASS \
                and word["pass"] >= number:
            return word
        if not running or time.monotonic() > deadline:
            raise AssertionError(
                "station %d %s before its file showed pass %d (run file %s, station file %s); "
                "output so far:\n%s" % (own, "ended" if not running else "timed out", number,
                                        run, word, station.output()))
        time.sleep(0.005)


def wait_for_measurement(directory, timeout=DEFAULT_TIMEOUT):
    """Waits until the sync file in `directory` shows a pass past its start barrier (go flag 1,
    start countdown 0) and the lock is free: every station is then in its measurement. (The last
    station through the barrier writes the countdown's 0 while it still holds the lock; a station
    killed in that moment would leave the lock behind.)"""
    deadline = time.monotonic() + timeout * slowdown()
    while time.monotonic() < deadline:
        header = sync_header(directory)
        if header and header["go_flag"] == 1 and header["start_countdown"] == 0 \
                and not os.path.exists(os.path.join(directory, LOCK_DIR)):
            return
        time.sleep(0.005)
    raise AssertionError("no pass reached its measurement in %s" % directory)
