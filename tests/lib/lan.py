"""The network-drive harness from Python: a LAN of PCs with their mounts of one server's share
(tests/netfs/harness.sh), and stations started in a PC's network and UTS namespaces (its host
name pcN) and current directory.

A test builds the LAN of its own with `with lan_of_this_test() as lan:`: CTest gives each test
its position in the suite (TALVORIX_TEST_NUMBER), which picks the LAN's address block and its
state directory in the build tree, so that tests can run side by side. Where the machine cannot
host a LAN (no root, namespaces or FUSE) the test is skipped.

Every wait here has a deadline, so that no test can hang on a stale mount or a silent station.
"""

import os
import re
import select
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import sync_files
from stations import Station, kbps_figures, windows_command

HERE = os.path.dirname(os.path.abspath(__file__))
HARNESS = os.path.join(HERE, "..", "netfs", "harness.sh")
FILE_PROBE = os.path.join(HERE, "..", "netfs", "file_probe.py")
SKIP = 77

SYNC_FILE = "TALVORIX.SYN"
LOCK_DIR = "TALVORIX.$$$"
TEST_FILE = "TALVORIX.DAT"
SHARED_OBJECTS = (SYNC_FILE, LOCK_DIR, TEST_FILE)

# The drives of the kernel's own clients, whose PCs are virtual (QEMU VMs): a station there runs
# over ssh, and NFS's share lives in the server VM, of which the host sees a copy.
VM_DRIVES = ("cifs", "nfs3", "nfs4")
NFS_DRIVES = ("nfs3", "nfs4")


class Skip(unittest.SkipTest):
    """The machine cannot host the LAN; the test reports itself skipped."""


class _Expectations(unittest.TestCase):
    """unittest's assertions for the helpers of this library and of the network-drive suites,
    which take no test case: a failure says what was compared (both values, or the diff), then
    the helper's own words."""

    maxDiff = None

    def runTest(self):  # an instance needs a method to stand for; it is never run
        pass


# expect.assertEqual(got, wanted, "what"), expect.assertLess(...), ... in any helper.
expect = _Expectations()


def check(condition, what):
    """Fails the test with `what` unless `condition` holds: for a condition that compares
    nothing printable; where it compares values, an assertion of `expect` says what it saw."""
    if not condition:
        raise AssertionError(what)


def log(*parts):
    print(time.strftime("%H:%M:%S"), *parts, flush=True)


def line(regex):
    """A regular expression for one line of a station's plain output (^ and $ at line ends)."""
    return re.compile(regex, re.M)


class LanStation(Station):
    """A station on PC `pc`: in its network and UTS namespaces, in its mount of the share, in a
    session of its own. The harness's tear-down ends it through its pid file should the test not."""

    def __init__(self, lan, pc, args, scale, keys, tag):
        self.pc = pc
        self.tag = tag
        env = {"TERM": None}
        program = [lan.talvorix]
        if pc in lan.wine_prefixes:  # a Windows PC: talvorix.exe under wine, in its prefix
            env.update(WINEPREFIX=lan.wine_prefixes[pc], WINEDEBUG="-all")
            program = windows_command()
        # nsenter execs the program (and wine runs the Windows one in the same process), so
        # the pid is the station's.
        self._lan = lan
        self._signalled = None  # on a virtual PC: the last signal sent to the station there
        super().__init__(lan.mnt(pc), args, time_scale=scale, env=env,
                         stdin="pipe" if keys == "pipe" else "null", program=program,
                         prefix=lan.enter(pc, tag), new_session=True)
        self._pid_file = os.path.join(lan.dir, "run", "proc-%s-talvorix.pid" % tag)
        with open(self._pid_file, "w") as f:
            f.write(str(self.proc.pid))

    def wait_for_pass(self, number=1, timeout=60):
        """Waits until the station has seen the go signal of pass `number` (or a later one), as
        its station file on the server says (sync_files.wait_for_pass)."""
        return sync_files.wait_for_pass(self, number, timeout, directory=lambda: self._lan.share)

    def wait_for_measurement(self, timeout=60):
        """Waits until the share's sync file shows a pass past its start barrier, with the lock
        free (sync_files.wait_for_measurement)."""
        sync_files.wait_for_measurement(self._lan.share, timeout)

    def press_last_key(self):
        """One key press, and the key pipe then ends, so that every later key wait of the
        station (a failure's, the summary's) returns at once, as in an unattended run."""
        self.press(b"k")
        self.close_keys()

    def arrivals(self):
        """(monotonic time, output length then) of every piece of output read so far."""
        with self._cond:
            return list(self._arrivals)

    def kill(self, sig=signal.SIGTERM):
        """On a virtual PC the signal goes to the station there (through the harness); ssh ends
        when it does."""
        if not self._lan.on_vm(self.pc):
            return super().kill(sig)
        if self.running():
            self._signalled = sig
            self._lan._harness("signal", self._lan.dir, str(self.pc), self.tag, str(int(sig)),
                               check_rc=False, timeout=60)
            if sig == signal.SIGKILL:
                try:
                    self.proc.wait(10)
                except subprocess.TimeoutExpired:
                    self.proc.kill()
        return None

    def overdue(self):
        # Where it waits, before it is killed: a station stuck in a call of the PC's file
        # system client shows it in its kernel stack.
        if self._lan.on_vm(self.pc):
            try:
                state = self._lan.vm_state(self.pc, self.tag)
            except (OSError, subprocess.SubprocessError) as e:
                state = "(not known: %s)" % e
            log("pc%d's station %s did not end in time; on the PC:\n%s" % (
                self.pc, self.tag, state))

    def wait(self, timeout):
        code = super().wait(timeout)
        # ssh ends with 255 when the remote program was killed by a signal: the code a local
        # station killed by it would have.
        if self._lan.on_vm(self.pc) and code == 255 and self._signalled is not None:
            code = -int(self._signalled)
        try:
            os.unlink(self._pid_file)
        except FileNotFoundError:
            pass
        return code

    def close(self):
        """Ends the station if it still runs; never raises."""
        try:
            self.stop()
        except AssertionError:
            pass
        self.__exit__(None, None, None)


class Lan:
    """The harness LAN of one test: `with Lan(...) as lan:` builds it and always tears it down."""

    def __init__(self, state_dir, instance, talvorix, miralto=None, pcs=3, drive="sshfs",
                 smb_leases=False):
        self.dir = os.path.abspath(state_dir)
        self.instance = instance
        self.talvorix = os.path.abspath(talvorix)
        self.miralto = os.path.abspath(miralto) if miralto else None
        self.pcs = pcs
        self.drive = drive
        self.stations = []
        self.wine_prefixes = {}  # PC -> its wine prefix, for the PCs that run Windows stations
        self.host_pcs = set()  # PCs of the host beside the virtual PCs (wine_pc_on_host)
        # TVX_OWNER_PID: the harness tears the LAN down once this process has ended, also when
        # CTest kills it at its time-out.
        self._env = dict(os.environ, TVX_INSTANCE=str(instance), TVX_PCS=str(pcs),
                         TVX_OWNER_PID=str(os.getpid()))
        if smb_leases:  # smbd grants oplocks and leases, as Samba and Windows do by default
            self._env["TVX_SMB_LEASES"] = "yes"
        self.probes = []

    def _harness(self, *args, timeout=120, check_rc=True):
        r = subprocess.run([HARNESS] + list(args), env=self._env, timeout=timeout,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        out = r.stdout.decode(errors="replace")
        if r.returncode == SKIP:
            raise Skip(out.strip())
        if check_rc:
            expect.assertEqual(r.returncode, 0, "harness %s failed: %s" % (" ".join(args), out))
        return out

    def __enter__(self):
        if not (os.path.isfile(self.talvorix) and os.access(self.talvorix, os.X_OK)):
            raise Skip("no station program at %s" % self.talvorix)
        os.makedirs(self.dir, exist_ok=True)
        try:
            self._harness("up", self.dir, self.drive, timeout=900)
        except (Skip, AssertionError, subprocess.TimeoutExpired):
            self._harness("down", self.dir, check_rc=False)  # what the set-up got to
            raise
        info = dict(l.split("=", 1) for l in self._harness("info", self.dir).split() if "=" in l)
        self._prefix = info["prefix"]
        self._dirs = {pc: info["pc%d_dir" % pc] for pc in range(1, self.pcs + 1)}
        self._uts = {pc: info["pc%d_uts" % pc] for pc in range(1, self.pcs + 1)}
        self._hosts = {pc: info["pc%d_host" % pc] for pc in range(1, self.pcs + 1)}
        return self

    def __exit__(self, *exc):
        for s in self.stations:
            s.close()
        for p in self.probes:
            p.close()
        self._harness("down", self.dir, check_rc=False)
        return False

    # --- names
    def pc_ns(self, pc):
        return "%s-pc%d" % (self._prefix, pc)

    @property
    def on_vms(self):
        return self.drive in VM_DRIVES

    def on_vm(self, pc):
        """Whether PC `pc` is a virtual PC: on the kernel clients' drives all are but the host's
        PCs beside them."""
        return self.on_vms and pc not in self.host_pcs

    def enter(self, pc, tag=None):
        """The command prefix that runs a program on PC `pc`: its network and UTS namespaces, or
        on a virtual PC ssh from the harness, in the same directory with the TALVORIX_*
        variables."""
        if self.on_vm(pc):
            # TVX_TAG: the name under which the harness keeps the program's pid on the PC.
            return ["env", "TVX_INSTANCE=%d" % self.instance, "TVX_PCS=%d" % self.pcs,
                    "TVX_TAG=%s" % (tag or ""), HARNESS, "run", self.dir, str(pc)]
        return ["nsenter", "--net=/run/netns/%s" % self.pc_ns(pc), "--uts=%s" % self._uts[pc],
                "--"]

    def host(self, pc):
        """PC `pc`'s host name, as a program run there sees it."""
        return self._hosts[pc]

    def mnt(self, pc):
        """The share as PC `pc` sees it: the directory its stations run in."""
        return self._dirs[pc]

    @property
    def share(self):
        """The share on the server. NFS's is in the server VM: each use copies it here first."""
        if self.drive in NFS_DRIVES:
            self._harness("pull", self.dir)
        return os.path.join(self.dir, "share")

    # --- the network
    def mount(self, pc, mode="coherent"):
        self._harness("mount", self.dir, str(pc), mode)

    def slow_link(self, pc, delay="LR20+5"):
        self._harness("slow", self.dir, str(pc), delay)

    @property
    def server_ns(self):
        """The namespace of the server (server 1 of gluster-dr)."""
        return "%s-srv" % self._prefix

    @property
    def switch_ns(self):
        return "%s-sw" % self._prefix

    def partition(self, pc):
        self._harness("partition", self.dir, str(pc))

    def heal(self, pc):
        self._harness("heal", self.dir, str(pc))

    def cut_server(self, server):
        """GlusterFS server `server` (1 to 3 on gluster-dr) loses its link to the LAN."""
        self._harness("cut", self.dir, str(server))

    def mend_server(self, server):
        self._harness("mend", self.dir, str(server))

    def pdsh(self, pc, args):
        """Starts `pdsh -R ssh ARGS` on PC `pc` with the LAN's keys (host names pc1..pcN, and
        each session's share directory in TVX_SHARE); returns the Popen, output on a pipe."""
        return subprocess.Popen([HARNESS, "pdsh", self.dir, str(pc)] + list(args), env=self._env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, start_new_session=True)

    def run_in(self, pc, cmd, timeout):
        return subprocess.run(self.enter(pc) + cmd,
                              cwd=self.mnt(pc), timeout=timeout, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT)

    def vm_state(self, pc, tag):
        """What the program started on virtual PC `pc` under `tag` is doing (its system call,
        kernel stack, open files and threads' stacks), the PC's last kernel messages and, on
        cifs, the SMB server's open files and locks: for the log of a station that hangs."""
        script = ("p=$(cat /run/tvx-proc-%s.pid); echo \"syscall: $(cat /proc/$p/syscall)\"; "
                  "echo 'kernel stack:'; cat /proc/$p/stack; ls -l /proc/$p/fd; "
                  "timeout 60 gdb -p $p -batch -ex 'thread apply all bt' 2>&1 | grep '^#'; "
                  "echo 'dmesg:'; dmesg | tail -20") % tag
        parts = []
        try:
            r = self.run_in(pc, ["sh", "-c", script], timeout=120)
            parts.append(r.stdout.decode(errors="replace"))
        except subprocess.TimeoutExpired:
            parts.append("(no answer from pc%d within 120 s)" % pc)
        if self.drive == "cifs" and shutil.which("smbstatus"):
            r = subprocess.run(["smbstatus", "-s", os.path.join(self.dir, "smb", "smb.conf")],
                               timeout=60, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            parts.append("smbstatus:\n" + r.stdout.decode(errors="replace"))
        return "\n".join(parts)

    def windows_pc(self, pc):
        """Makes PC `pc` a Windows PC: its stations from then on are the Windows program under
        wine (the switch of stations.py), with a prefix of its own and drive S: on its mount."""
        self.wine_prefixes[pc] = self._harness("wine", self.dir, str(pc), timeout=400).split()[-1]

    def wine_pc_on_host(self, pc):
        """On a cifs LAN: PC `pc`, numbered past the virtual PCs, a Windows PC of the host in
        network and UTS namespaces of its own, whose wine reads the share through the host's
        smbnetfs mount of it (drive S:)."""
        share, prefix = self._harness("wine-pc", self.dir, str(pc), timeout=400).split()[-2:]
        self.host_pcs.add(pc)
        self._dirs[pc] = share
        self._uts[pc] = os.path.join(self.dir, "run", "uts-pc%d" % pc)
        self._hosts[pc] = "pc%d" % pc
        self.wine_prefixes[pc] = prefix

    def probe(self, pc):
        """A file probe (file_probe.py) on PC `pc`, in its view of the share."""
        p = Probe(self, pc)
        self.probes.append(p)
        return p

    # --- stations
    def start(self, pc, args, scale=None, keys="none", tag=None):
        tag = tag or "s%d%d" % (pc, len(self.stations))
        s = LanStation(self, pc, args, scale, keys, tag)
        self.stations.append(s)
        return s

    def shared_objects_left(self):
        return [name for name in SHARED_OBJECTS if os.path.lexists(os.path.join(self.share, name))]

    def sync_header(self):
        """The sync header as the server holds it, or None when it is not there in full."""
        return sync_files.sync_header(self.share)

    def wait_until(self, predicate, timeout, what, interval=0.002):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if predicate():
                return
            time.sleep(interval)
        raise AssertionError("not within %.0f s: %s" % (timeout, what))

    def viewer(self, pc, name, png):
        """Runs the viewer on the graph `name` in PC's mount: (exit code, output)."""
        if not self.on_vm(pc):
            r = self.run_in(pc, [self.miralto, name, "--png", png], timeout=60)
            return r.returncode, r.stdout.decode("latin-1")
        # A virtual PC sees the host's root read-only: the chart goes into the share, and from
        # the server's copy to `png`.
        drawn = "chart-%d.png" % os.getpid()
        r = self.run_in(pc, [self.miralto, name, "--png", drawn], timeout=120)
        if r.returncode == 0:
            shutil.copyfile(os.path.join(self.share, drawn), png)
        self.run_in(pc, ["rm", "-f", drawn], timeout=60)
        return r.returncode, r.stdout.decode("latin-1")

    def file_system(self, pc):
        """The type of PC `pc`'s mount of the share, as that PC's mount table has it."""
        r = self.run_in(pc, ["findmnt", "-n", "-o", "FSTYPE", "-T", self.mnt(pc)], timeout=60)
        return r.stdout.decode().split()[-1]


class Probe:
    """file_probe.py running on one PC: `do("mkdir X")` returns its answer line."""

    def __init__(self, lan, pc):
        self.pc = pc
        self.proc = subprocess.Popen(lan.enter(pc) + ["python3", os.path.abspath(FILE_PROBE)],
                                     cwd=lan.mnt(pc), stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     start_new_session=True)

    def do(self, command, timeout=60):
        self.proc.stdin.write((command + "\n").encode())
        self.proc.stdin.flush()
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        expect.assertTrue(ready, "pc%d's probe did not answer %r within %d s" % (
            self.pc, command, timeout))
        answer = self.proc.stdout.readline().decode().strip()
        expect.assertRegex(answer, r"^(ok|error)", "pc%d's answer to %r" % (self.pc, command))
        return answer

    def ok(self, command):
        answer = self.do(command)
        expect.assertRegex(answer, r"^ok", "pc%d: %s" % (self.pc, command))
        return answer[3:]

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def station_kbps(station):
    """The KBps figures a station printed, one per pass, in pass order."""
    return kbps_figures(station.output())


def lan_of_this_test(pcs=3, drive="sshfs", miralto=True, smb_leases=False):
    """The LAN of the running test (a context manager that builds it and always tears it down):
    its state in the suite's build directory, its address block by the test's position."""
    # TALVORIX_LAN_BASE moves a second suite of the same folder to address blocks of its own.
    number = int(os.environ.get("TALVORIX_TEST_NUMBER", "0")) + int(
        os.environ.get("TALVORIX_LAN_BASE", "0"))
    build = os.environ.get("TALVORIX_TEST_BINARY_DIR")
    state = os.path.join(build, "lan-%d" % number) if build else tempfile.mkdtemp(prefix="lan-")
    talvorix = os.environ.get("TALVORIX_BIN", "")
    viewer = os.environ.get("MIRALTO_BIN") if miralto else None
    return Lan(state, number, talvorix, viewer, pcs=pcs, drive=drive, smb_leases=smb_leases)
