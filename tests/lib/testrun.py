"""Runs Python test methods for CTest, and lists them for its registration.

    python3 -m testrun --list MODULE...   prints the id of every test method, one a line
    python3 -m testrun ID...              runs those tests (verbose)

A run exits 0 when every test passed, 1 when one failed, and 77 when every test that ran was
skipped, so that CTest reports a skip as skipped (SKIP_RETURN_CODE 77) and not as passed. The
modules are imported from the current directory, which CTest sets to the suite's folder.
"""

import contextlib
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

SKIPPED = 77


def test_ids(suite):
    for test in suite:
        if isinstance(test, unittest.TestSuite):
            yield from test_ids(test)
        else:
            yield test.id()


def list_tests(modules):
    loader = unittest.defaultTestLoader
    for module in modules:
        for test_id in test_ids(loader.loadTestsFromName(module)):
            print(test_id)
    # A module that fails to import turns into a test that reports the error: refuse it here,
    # at registration, rather than register a test of that name.
    if loader.errors:
        sys.exit("\n".join(loader.errors))
    return 0


@contextlib.contextmanager
def wine_prefix_of_this_run():
    """With TALVORIX_WINE_TEMPLATE (the tree's wine prefix, see tests/CMakeLists.txt), a prefix of
    this run's own: a copy of the template in hard links, made in a moment, so that this run has
    a wineserver of its own. One wineserver serves every program of its prefix one request at a
    time, and under wine every read is a request: stations of tests running side by side would
    otherwise slow each other down far beyond their deadlines."""
    template = os.environ.get("TALVORIX_WINE_TEMPLATE")
    if not template:
        yield
        return
    parent = os.environ.get("TALVORIX_TEST_BINARY_DIR") or tempfile.gettempdir()
    prefix = tempfile.mkdtemp(prefix="wine-prefix-", dir=parent)
    os.rmdir(prefix)
    subprocess.run(["cp", "-al", template, prefix], check=True, timeout=120)
    # The registry files are wineserver's to rewrite in place: each run has copies of its own,
    # so that no run's wineserver writes into a file that another run is reading.
    for name in os.listdir(template):
        if name.endswith(".reg"):
            shutil.copy(os.path.join(template, name), os.path.join(prefix, name + ".tmp"))
            os.replace(os.path.join(prefix, name + ".tmp"), os.path.join(prefix, name))
    os.environ["WINEPREFIX"] = prefix
    try:
        yield
    finally:
        launcher = shlex.split(os.environ.get("TALVORIX_LAUNCHER", "wine64"))
        server = launcher[-1].replace("wine64", "wineserver64")
        subprocess.run(launcher[:-1] + [server, "-k"], capture_output=True, timeout=60)
        shutil.rmtree(prefix, ignore_errors=True)


def run_tests(ids):
    # A SIGTERM (a person's kill, a runner that stops the job) unwinds, so that what the test
    # set up (stations, a LAN of network namespaces) is torn down on the way out. CTest's own
    # time-out sends SIGKILL, which nothing catches: the harness watches the test's process for
    # that (TVX_OWNER_PID) and tears its LAN down when the process is gone.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    suite = unittest.defaultTestLoader.loadTestsFromNames(ids)
    with wine_prefix_of_this_run():
        result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    if not result.wasSuccessful():
        return 1
    if result.testsRun and len(result.skipped) == result.testsRun:
        return SKIPPED
    return 0


def main(argv):
    sys.path.insert(0, os.getcwd())
    if argv[:1] == ["--list"]:
        return list_tests(argv[1:])
    if not argv:
        sys.exit(__doc__)
    return run_tests(argv)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
