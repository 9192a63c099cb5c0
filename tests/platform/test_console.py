"""End-to-end tests of the console: the plain renderer byte for byte through a pipe, and the
terminal renderer as a person sees it, under tmux at 80 x 25 (read with capture-pane).

CONSOLE_PROBE names the probe program that drives the real console; CTest sets it."""

import os
import signal
import subprocess
import tempfile
import time
import unittest

import tmux

PROBE = os.path.abspath(os.environ.get("CONSOLE_PROBE", "console_probe"))


def run_probe(scenario, stdin_bytes=b"", **kwargs):
    return subprocess.run([PROBE, scenario], input=stdin_bytes, capture_output=True,
                          timeout=30, **kwargs)


class InTemporaryDirectory(unittest.TestCase):
    """Runs each test in a fresh directory of its own, so that nothing the probe might leave
    lands in the source tree."""

    def setUp(self):
        work = tempfile.TemporaryDirectory()
        self.addCleanup(work.cleanup)
        self.addCleanup(os.chdir, os.getcwd())
        os.chdir(work.name)


# --- plain mode ---------------------------------------------------------------------------

PLAIN_SCREEN = (b"Probe Title Line\n"
                b"Waiting for other stations...Hit any key to start.\n"
                b"Stations in test: 1\n"
                b"Stations in test: 2\n"
                b"first message"
                b"\nlast message before the exit.")


class Plain(InTemporaryDirectory):
    def test_plain_screen(self):
        """Lines only where the text changed, no blank line, messages as they are; with keys and
        at end of input alike (no hang at a key wait nobody can answer)."""
        for keys in (b"ab", b""):
            with self.subTest(keys=keys):
                r = run_probe("screen", keys)
                self.assertEqual(r.returncode, 0)
                self.assertEqual(r.stdout, PLAIN_SCREEN)
        r = subprocess.run([PROBE, "screen"], stdin=subprocess.DEVNULL, capture_output=True,
                           timeout=30)
        self.assertEqual((r.stdout, r.returncode), (PLAIN_SCREEN, 0), "/dev/null stdin")

    def test_plain_keys(self):
        """From a pipe every byte is one key press, escape sequences included; then -1."""
        r = run_probe("keys", b"a\x1b[A\n")
        self.assertEqual(r.stdout, b"key 97\nkey 27\nkey 91\nkey 65\nkey 10\nend\n")

    def test_closed_descriptors(self):
        """Closed 0, 1 and 2 are filled with /dev/null before anything else is opened."""
        def close_all():
            for fd in (0, 1, 2):
                os.close(fd)
        r = subprocess.run([PROBE, "descriptors"], preexec_fn=close_all, timeout=30)
        self.assertEqual(r.returncode, 0, "a new open took a standard descriptor")
        r = subprocess.run([PROBE, "descriptors"], preexec_fn=lambda: os.close(0),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
        self.assertTrue(r.returncode == 0 and r.stdout.startswith(b"fd "), repr(r))

    def test_broken_pipe(self):
        """A reader that goes away changes no exit code (no death by SIGPIPE)."""
        p = subprocess.Popen([PROBE, "broken-pipe"], stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE)
        p.stdout.close()
        self.assertEqual(p.wait(timeout=30), 7)

    def test_plain_signals(self):
        """SIGINT and SIGTERM end with 128 + the signal, and all that was said is out."""
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig.name):
                p = subprocess.Popen([PROBE, "hang"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE)
                out = b""
                while b"ready" not in out:
                    chunk = os.read(p.stdout.fileno(), 4096)
                    self.assertTrue(chunk, "probe ended early")
                    out += chunk
                p.send_signal(sig)
                self.assertEqual(p.wait(timeout=30), 128 + sig)
                self.assertEqual(out, b"Waiting for a signal\nready")
                p.stdin.close()
                p.stdout.close()


# --- terminal mode under tmux -------------------------------------------------------------

def shell_command(scenario):
    # The shell survives a Ctrl-C meant for the probe (a trap, unlike an ignore, is not
    # inherited), so that it can report the exit code and the terminal modes afterwards.
    return (f"trap : INT; '{PROBE}' {scenario}; echo EXIT=$?; stty -a | tr ' ' '\\n' | grep -x -- "
            "'-*icanon\\|-*echo' | tr '\\n' ' ' | sed 's/^/MODES: /'; echo; sleep 60")


def modes_after_exit(rows):
    """The terminal modes the shell found after the probe ended, e.g. ["icanon", "echo"]."""
    return [r for r in rows if r.startswith("MODES:")][0].split()[1:]


class Terminal(InTemporaryDirectory):
    def test_terminal_screen(self):
        """Cells where the screen model puts them, bright white on blue, teletype scrolling, one
        key press per escape sequence, and the last screen still readable after the exit."""
        title = " " * 22 + "Probe Title Line"
        with tmux.Tmux(shell_command("screen")) as t:
            rows = t.wait_for("first message")
            self.assertEqual(rows[1:4], [title,
                                         "  Waiting for other stations...Hit any key to start.",
                                         "  Stations in test: 2"])
            self.assertEqual(rows[24], "first message")
            painted = t.attributes()
            self.assertTrue("44m" in painted or ";44" in painted,
                            "no blue background: " + repr(painted[:200]))
            t.keys("Up")  # one escape sequence: exactly one key press
            rows = t.wait_for("last message before the exit.")
            # Row 2 was cleared, then the message's '\n' on the bottom row scrolled all up by one.
            self.assertEqual(rows[0:3], [title, "", "  Stations in test: 2"])
            self.assertEqual(rows[23:25], ["first message", "last message before the exit."])
            time.sleep(0.3)
            self.assertFalse(any("EXIT=" in r for r in t.rows()),
                             "the rest of the escape sequence was a key")
            t.keys("x")
            rows = t.wait_for("MODES:", history=True)
            self.assertIn("EXIT=0", rows)
            # The final screen, reprinted on the normal screen after leaving the full screen.
            end = rows.index("EXIT=0")
            self.assertEqual(rows[end - 2:end], ["first message", "last message before the exit."],
                             "\n".join(rows))
            self.assertEqual(rows[end - 25:end - 22], [title, "", "  Stations in test: 2"],
                             "\n".join(rows))
            self.assertEqual(modes_after_exit(rows), ["icanon", "echo"], "terminal not restored")

    def test_terminal_too_small(self):
        """A terminal below 80 x 25 gets one line naming both sizes, and exit 3."""
        with tmux.Tmux(shell_command("screen"), 70, 20) as t:
            rows = t.wait_for("MODES:")
            text = ("The station screen needs a terminal of at least 80 x 25 characters; "
                    "this one is 70 x 20.")
            joined = "".join(r for r in rows if not r.startswith("EXIT=")).replace("\n", "")
            self.assertIn(text, joined, "\n".join(rows))
            self.assertTrue(any(r.startswith("EXIT=3") for r in rows), "\n".join(rows))

    def test_terminal_ctrl_c(self):
        """Ctrl-C is a signal, not a key: exit 130, the terminal restored and the screen kept."""
        with tmux.Tmux(shell_command("hang")) as t:
            t.wait_for("ready")
            t.keys("C-c")
            rows = t.wait_for("MODES:", history=True)
            self.assertIn("EXIT=130", rows)
            end = rows.index("EXIT=130")
            self.assertEqual((rows[end - 24], rows[end - 1]),
                             (" " * 22 + "Waiting for a signal", "ready"), "\n".join(rows))
            self.assertEqual(modes_after_exit(rows), ["icanon", "echo"], "terminal not restored")


if __name__ == "__main__":
    unittest.main()
