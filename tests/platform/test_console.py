#!/usr/bin/env python3
"""End-to-end tests of the console: the plain renderer byte for byte through a pipe, and the
terminal renderer as a person sees it, under tmux at 80 x 25 (read with capture-pane).

Usage: test_console.py --probe PATH TEST  (TEST: one of the functions named in TESTS)."""

import argparse
import os
import signal
import subprocess
import sys
import tempfile
import time
import uuid

PROBE = None


def run_probe(scenario, stdin_bytes=b"", **kwargs):
    return subprocess.run([PROBE, scenario], input=stdin_bytes, capture_output=True,
                          timeout=30, **kwargs)


def check(condition, message):
    if not condition:
        raise AssertionError(message)


# --- plain mode ---------------------------------------------------------------------------

PLAIN_SCREEN = (b"Probe Title Line\n"
                b"Waiting for other stations...Hit any key to start.\n"
                b"Stations in test: 1\n"
                b"Stations in test: 2\n"
                b"first message"
                b"\nlast message before the exit.")


def plain_screen():
    """Lines only where the text changed, no blank line, messages as they are; with keys and
    at end of input alike (no hang at a key wait nobody can answer)."""
    for keys in (b"ab", b""):
        r = run_probe("screen", keys)
        check(r.returncode == 0, f"exit {r.returncode}")
        check(r.stdout == PLAIN_SCREEN, f"keys {keys!r}: got {r.stdout!r}")
    r = subprocess.run([PROBE, "screen"], stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=30)
    check(r.stdout == PLAIN_SCREEN and r.returncode == 0, f"/dev/null stdin: {r!r}")


def plain_keys():
    """From a pipe every byte is one key press, escape sequences included; then -1."""
    r = run_probe("keys", b"a\x1b[A\n")
    check(r.stdout == b"key 97\nkey 27\nkey 91\nkey 65\nkey 10\nend\n", repr(r.stdout))


def closed_descriptors():
    """Closed 0, 1 and 2 are filled with /dev/null before anything else is opened."""
    def close_all():
        for fd in (0, 1, 2):
            os.close(fd)
    r = subprocess.run([PROBE, "descriptors"], preexec_fn=close_all, timeout=30)
    check(r.returncode == 0, f"a new open took a standard descriptor: exit {r.returncode}")
    r = subprocess.run([PROBE, "descriptors"], preexec_fn=lambda: os.close(0),
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
    check(r.returncode == 0 and r.stdout.startswith(b"fd "), repr(r))


def broken_pipe():
    """A reader that goes away changes no exit code (no death by SIGPIPE)."""
    p = subprocess.Popen([PROBE, "broken-pipe"], stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE)
    p.stdout.close()
    check(p.wait(timeout=30) == 7, f"exit {p.returncode}")


def plain_signals():
    """SIGINT and SIGTERM end with 128 + the signal, and all that was said is out."""
    for sig in (signal.SIGINT, signal.SIGTERM):
        p = subprocess.Popen([PROBE, "hang"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        out = b""
        while b"ready" not in out:
            chunk = os.read(p.stdout.fileno(), 4096)
            check(chunk, "probe ended early")
            out += chunk
        p.send_signal(sig)
        check(p.wait(timeout=30) == 128 + sig, f"{sig!r}: exit {p.returncode}")
        check(out == b"Waiting for a signal\nready", repr(out))


# --- terminal mode under tmux -------------------------------------------------------------

class Tmux:
    def __init__(self, width, height, command):
        self.socket = "probe-" + uuid.uuid4().hex[:12]
        self.tmux(["-f", "/dev/null", "new-session", "-d", "-x", str(width), "-y", str(height),
                   "sh", "-c", command])
        self.tmux(["set-option", "-g", "remain-on-exit", "on"])

    def tmux(self, args):
        env = dict(os.environ, TERM="xterm-256color")
        env.pop("TMUX", None)
        return subprocess.run(["tmux", "-L", self.socket] + args, env=env, check=True,
                              capture_output=True, timeout=30).stdout.decode()

    def rows(self):
        return self.tmux(["capture-pane", "-p", "-t", "0"]).split("\n")

    def history(self):
        """The visible rows and the ones scrolled off above them."""
        return self.tmux(["capture-pane", "-p", "-S", "-100", "-t", "0"]).split("\n")

    def attributes(self):
        return self.tmux(["capture-pane", "-p", "-e", "-t", "0"])

    def keys(self, *keys):
        self.tmux(["send-keys", "-t", "0"] + list(keys))

    def wait_for(self, text, seconds=20, history=False):
        deadline = time.time() + seconds
        while time.time() < deadline:
            rows = self.history() if history else self.rows()
            if any(text in r for r in rows):
                return rows
            time.sleep(0.05)
        raise AssertionError(f"{text!r} never appeared; screen:\n" + "\n".join(self.rows()))

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True)


def shell_command(scenario):
    # The shell survives a Ctrl-C meant for the probe (a trap, unlike an ignore, is not
    # inherited), so that it can report the exit code and the terminal modes afterwards.
    return (f"trap : INT; '{PROBE}' {scenario}; echo EXIT=$?; stty -a | tr ' ' '\\n' | grep -x -- "
            "'-*icanon\\|-*echo' | tr '\\n' ' ' | sed 's/^/MODES: /'; echo; sleep 60")


def modes_after_exit(rows):
    """The terminal modes the shell found after the probe ended, e.g. ["icanon", "echo"]."""
    return [r for r in rows if r.startswith("MODES:")][0].split()[1:]


def terminal_screen():
    """Cells where the screen model puts them, bright white on blue, teletype scrolling, one
    key press per escape sequence, and the last screen still readable after the exit."""
    t = Tmux(80, 25, shell_command("screen"))
    try:
        rows = t.wait_for("first message")
        check(rows[1] == " " * 22 + "Probe Title Line", repr(rows[1]))
        check(rows[2] == "  Waiting for other stations...Hit any key to start.", repr(rows[2]))
        check(rows[3] == "  Stations in test: 2", repr(rows[3]))
        check(rows[24] == "first message", repr(rows[24]))
        painted = t.attributes()
        check("44m" in painted or ";44" in painted, "no blue background: " + repr(painted[:200]))
        t.keys("Up")  # one escape sequence: exactly one key press
        rows = t.wait_for("last message before the exit.")
        # Row 2 was cleared, then the message's '\n' on the bottom row scrolled all up by one.
        check(rows[0] == " " * 22 + "Probe Title Line", repr(rows[0]))
        check(rows[1] == "", repr(rows[1]))
        check(rows[2] == "  Stations in test: 2", repr(rows[2]))
        check(rows[23:25] == ["first message", "last message before the exit."], repr(rows[23:]))
        time.sleep(0.3)
        check(not any("EXIT=" in r for r in t.rows()), "the rest of the escape sequence was a key")
        t.keys("x")
        rows = t.wait_for("MODES:", history=True)
        check(any(r.startswith("EXIT=0") for r in rows), "\n".join(rows))
        # The final screen, reprinted on the normal screen after leaving the full screen.
        end = rows.index("EXIT=0")
        check(rows[end - 2:end] == ["first message", "last message before the exit."],
              "\n".join(rows))
        check(rows[end - 25:end - 22] == [" " * 22 + "Probe Title Line", "",
                                          "  Stations in test: 2"], "\n".join(rows))
        check(modes_after_exit(rows) == ["icanon", "echo"], "terminal not restored")
    finally:
        t.close()


def terminal_too_small():
    """A terminal below 80 x 25 gets one line naming both sizes, and exit 3."""
    t = Tmux(70, 20, shell_command("screen"))
    try:
        rows = t.wait_for("MODES:")
        text = ("The station screen needs a terminal of at least 80 x 25 characters; "
                "this one is 70 x 20.")
        joined = "".join(r for r in rows if not r.startswith("EXIT=")).replace("\n", "")
        check(text in joined, "\n".join(rows))
        check(any(r.startswith("EXIT=3") for r in rows), "\n".join(rows))
    finally:
        t.close()


def terminal_ctrl_c():
    """Ctrl-C is a signal, not a key: exit 130 with the terminal restored and the screen kept."""
    t = Tmux(80, 25, shell_command("hang"))
    try:
        t.wait_for("ready")
        t.keys("C-c")
        rows = t.wait_for("MODES:", history=True)
        check(any(r.startswith("EXIT=130") for r in rows), "\n".join(rows))
        end = rows.index("EXIT=130")
        check(rows[end - 24] == " " * 22 + "Waiting for a signal" and rows[end - 1] == "ready",
              "\n".join(rows))
        check(modes_after_exit(rows) == ["icanon", "echo"], "terminal not restored")
    finally:
        t.close()


TESTS = {f.__name__: f for f in (plain_screen, plain_keys, closed_descriptors, broken_pipe,
                                 plain_signals, terminal_screen, terminal_too_small,
                                 terminal_ctrl_c)}


def main():
    global PROBE
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    parser.add_argument("test", choices=sorted(TESTS))
    args = parser.parse_args()
    PROBE = os.path.abspath(args.probe)
    with tempfile.TemporaryDirectory() as d:
        os.chdir(d)
        TESTS[args.test]()
    print("ok")


if __name__ == "__main__":
    sys.exit(main())
