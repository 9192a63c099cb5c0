"""The station screen as a person sees it: talvorix on an 80 x 25 terminal under tmux, read with
capture-pane."""

import re
import shlex
import unittest

import tmux
from stations import shared_dir, shell_command

SCALE = 20


def station_screen(directory, args=""):
    """talvorix with `args` on an 80 x 25 terminal, in `directory`, under the time scale."""
    return tmux.Tmux("cd %s && TALVORIX_TIME_SCALE=%d %s %s" % (
        shlex.quote(directory), SCALE, shell_command(), args))


TITLE = "TALVORIX   Version 1.61   Station # 1"
WAITING = "Waiting for other stations...Hit any key to start."


@unittest.skipUnless(tmux.available(), "tmux is not installed")
class Screen(unittest.TestCase):
    def test_title_waiting_texts_and_the_key(self):
        with shared_dir() as d:
            # Eight short passes: the screen after the key can be read before the run ends.
            with station_screen(d, "lab 12 1 8 1") as t:
                rows = t.wait_rows(lambda r: r[3][2:21] == "Stations in test: 1", pad=True)
                self.assertEqual(rows[1][22:22 + len(TITLE)], TITLE)
                self.assertEqual(rows[1].strip(), TITLE)
                self.assertEqual(rows[2][2:2 + len(WAITING)], WAITING)
                self.assertEqual(rows[2].strip(), WAITING)
                # Bright white on blue from the first cell: bold white or the bright colour.
                painted = t.attributes()
                head = painted[:painted.index(TITLE)]
                self.assertIn("\x1b[44m", head, repr(head))
                self.assertTrue("\x1b[97m" in head or {"\x1b[1m", "\x1b[37m"} <= set(
                    re.findall(r"\x1b\[\d+m", head)), repr(head))
                t.keys("x")
                rows = t.wait_rows(lambda r: r[2].strip() == "", pad=True)
                self.assertEqual(rows[1].strip(), TITLE)
                self.assertEqual(rows[3][2:].rstrip(), "Stations in test: 1")

    def test_a_message_before_the_exit_stays_readable(self):
        with shared_dir() as d:
            with station_screen(d) as t:  # no graph name: the usage text, exit 99
                t.wait_rows(lambda r: t.dead())
                rows = t.rows()
                text = "\n".join(r.rstrip() for r in rows)
                self.assertIn("TALVORIX version 1.61.", text)
                self.assertIn(" <step size  (stop-start+1)/512 to (stop-start+1)> default = "
                              "(stop-start+1)/128", text)


if __name__ == "__main__":
    unittest.main()
