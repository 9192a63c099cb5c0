"""The station screen as a person sees it: talvorix on an 80 x 25 terminal under tmux, read with
capture-pane."""

import os
import shlex
import shutil
import subprocess
import time
import unittest

from stations import binary, shared_dir, slowdown

SCALE = 20


class Tmux:
    """A tmux server of its own with one 80 x 25 window running one command."""

    def __init__(self, directory, command):
        self.socket = "talvorix-%d-%d" % (os.getpid(), time.monotonic_ns())
        env = "TALVORIX_TIME_SCALE=%d" % SCALE
        shell = "cd %s && %s %s" % (shlex.quote(directory), env, command)
        self._tmux("-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "25", "-s", "t",
                   "sh", "-c", shell)
        self._tmux("set-option", "-t", "t", "remain-on-exit", "on")
        self._tmux("set-option", "-t", "t", "status", "off")

    def _tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.socket] + list(args), check=True,
                              capture_output=True, text=True, timeout=20).stdout

    def rows(self):
        out = self._tmux("capture-pane", "-p", "-t", "t")
        rows = out.split("\n")[:25]
        return [r.ljust(80) for r in rows] + [" " * 80] * (25 - len(rows))

    def wait_rows(self, predicate, timeout=20):
        deadline = time.monotonic() + timeout * slowdown()
        while True:
            rows = self.rows()
            if predicate(rows):
                return rows
            if time.monotonic() > deadline:
                raise AssertionError("screen never matched:\n" + "\n".join(rows))
            time.sleep(0.05)

    def press(self, key="x"):
        self._tmux("send-keys", "-t", "t", key)

    def dead(self):
        return self._tmux("display-message", "-p", "-t", "t", "#{pane_dead}").strip() == "1"

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True, timeout=20)


TITLE = "TALVORIX   Version 1.61   Station # 1"
WAITING = "Waiting for other stations...Hit any key to start."


@unittest.skipUnless(shutil.which("tmux"), "tmux is not installed")
class Screen(unittest.TestCase):
    def test_title_waiting_texts_and_the_key(self):
        with shared_dir() as d:
            # Eight short passes: the screen after the key can be read before the run ends.
            t = Tmux(d, shlex.quote(binary()) + " lab 12 1 8 1")
            try:
                rows = t.wait_rows(lambda r: r[3][2:21] == "Stations in test: 1")
                self.assertEqual(rows[1][22:22 + len(TITLE)], TITLE)
                self.assertEqual(rows[1].strip(), TITLE)
                self.assertEqual(rows[2][2:2 + len(WAITING)], WAITING)
                self.assertEqual(rows[2].strip(), WAITING)
                t.press()
                rows = t.wait_rows(lambda r: r[2].strip() == "")
                self.assertEqual(rows[1].strip(), TITLE)
                self.assertEqual(rows[3][2:].rstrip(), "Stations in test: 1")
            finally:
                t.close()

    def test_a_message_before_the_exit_stays_readable(self):
        with shared_dir() as d:
            t = Tmux(d, shlex.quote(binary()))  # no graph name: the usage text, exit 99
            try:
                t.wait_rows(lambda r: t.dead())
                rows = t.rows()
                text = "\n".join(r.rstrip() for r in rows)
                self.assertIn("TALVORIX version 1.61.", text)
                self.assertIn(" <step size  (stop-start+1)/512 to (stop-start+1)> default = "
                              "(stop-start+1)/128", text)
            finally:
                t.close()


if __name__ == "__main__":
    unittest.main()
