"""The terminal screen as a person sees it: one command in a tmux server of its own, read with
capture-pane. Every wait has a deadline (stretched by TALVORIX_TEST_SLOWDOWN)."""

import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import uuid

from stations import slowdown

# Set before the command starts, so that a command that ends at once still leaves its pane.
CONFIG = "set -g remain-on-exit on\nset -g status off\n"


def available():
    return shutil.which("tmux") is not None


class Tmux:
    """A tmux server with one window of `width` x `height` running `command` under sh -c. The
    pane stays after the command ends, so that its last screen can be read. Use it as a context
    manager, or call close()."""

    def __init__(self, command, width=80, height=25):
        self.height = height
        self.width = width
        self.socket = "talvorix-" + uuid.uuid4().hex[:12]
        self._env = dict(os.environ, TERM="xterm-256color")
        self._env.pop("TMUX", None)  # a tmux of our own even when the tests run inside one
        with tempfile.NamedTemporaryFile("w", prefix="tmux-", suffix=".conf") as conf:
            conf.write(CONFIG)
            conf.flush()
            self._tmux("-f", conf.name, "new-session", "-d", "-x", str(width), "-y",
                       str(height), "-s", "t", "sh", "-c", command)

    def _tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.socket] + list(args), env=self._env,
                              check=True, capture_output=True, timeout=30).stdout.decode()

    def rows(self, pad=False):
        """The visible rows as capture-pane gives them (trailing blanks cut); with `pad` every
        row filled with blanks to the window's width."""
        rows = self._tmux("capture-pane", "-p", "-t", "t").split("\n")[:self.height]
        rows += [""] * (self.height - len(rows))
        return [r.ljust(self.width) for r in rows] if pad else rows

    def history(self):
        """The visible rows and up to 100 that scrolled off above them."""
        return self._tmux("capture-pane", "-p", "-S", "-100", "-t", "t").split("\n")

    def attributes(self):
        """The visible screen with its colours and attributes as escape sequences."""
        return self._tmux("capture-pane", "-p", "-e", "-t", "t")

    def wait_rows(self, ready, timeout=20, pad=False):
        """Polls rows(pad) until `ready(rows)` holds and returns them; AssertionError with the
        last screen at the deadline."""
        deadline = time.monotonic() + timeout * slowdown()
        while True:
            rows = self.rows(pad)
            if ready(rows):
                return rows
            if time.monotonic() > deadline:
                raise AssertionError("the screen never got there:\n" + "\n".join(rows))
            time.sleep(0.05)

    def wait_for(self, text, timeout=20, history=False):
        """Waits until a row holds `text` (among the scrolled-off ones too with `history`);
        returns the rows searched."""
        deadline = time.monotonic() + timeout * slowdown()
        while time.monotonic() < deadline:
            rows = self.history() if history else self.rows()
            if any(text in r for r in rows):
                return rows
            time.sleep(0.05)
        raise AssertionError(f"{text!r} never appeared; screen:\n" + "\n".join(self.rows()))

    def record(self, path):
        """From now on copies everything the pane's command writes to the terminal into `path`
        (tmux's pipe-pane), for row_states()."""
        self._tmux("pipe-pane", "-o", "-t", "t", "cat >> " + shlex.quote(path))

    def keys(self, *keys):
        """Sends keys by tmux's names ("x", "Up", "C-c")."""
        self._tmux("send-keys", "-t", "t", *keys)

    def dead(self):
        """True once the command has ended."""
        return self._tmux("display-message", "-p", "-t", "t", "#{pane_dead}").strip() == "1"

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], env=self._env,
                       capture_output=True, timeout=30)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


def _pyte():
    """Debian's python3-pyte, also where the tests run under a Python of their own."""
    try:
        import pyte
    except ImportError:
        sys.path.append("/usr/lib/python3/dist-packages")
        try:
            import pyte
        except ImportError:
            raise AssertionError("python3-pyte is missing (scripts/packages/test.txt lists it)")
    return pyte


def row_states(path, row=0, width=80, height=25):
    """Every text that `row` held, in order, as the bytes recorded in `path` are played back on
    a terminal of `width` x `height` (pyte), one byte at a time: a text that a program drew and
    replaced within milliseconds is there too, which no capture of the live screen can promise.
    A row being redrawn passes through mixtures of its old and new text; callers look for the
    texts they expect among the states."""
    pyte = _pyte()

    class Screen(pyte.Screen):
        # ncurses repeats a character with REP (CSI n b) on xterm, which pyte leaves out.
        last = " "

        def draw(self, data):
            super().draw(data)
            if data:
                self.last = data[-1]

        def repeat_last(self, count=1, *args, **kwargs):
            super().draw(self.last * max(count, 1))

    class Stream(pyte.Stream):
        csi = dict(pyte.Stream.csi, b="repeat_last")

    screen = Screen(width, height)
    stream = Stream(screen)
    states = [""]
    with open(path, "rb") as f:
        data = f.read().decode("latin-1")
    for ch in data:
        stream.feed(ch)
        line = screen.buffer[row]
        text = "".join(line[x].data for x in range(width)).rstrip()
        if text != states[-1]:
            states.append(text)
    return states
