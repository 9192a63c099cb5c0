"""File operations on one PC's view of the share, on command: the tests of the kernel clients'
caching run one of these on each virtual PC (over ssh) and compare what the PCs see.

Reads one command a line from standard input, in the current directory, and answers each with
one line: "ok [VALUE]" or "error ERRNO-NAME".

  open NAME [direct] opens NAME read-write (creating it) and keeps it open; direct: with
                     O_DIRECT, as the station opens its sync file
  write N            writes the 8-byte number N at offset 0 of the open file and fsyncs it
  read               reads the number at offset 0 of the open file
  close              closes it
  mkdir NAME | rmdir NAME | unlink NAME | exists NAME
  lock               takes an exclusive OFD lock on the open file's first byte, without waiting
  unlock             releases it
"""

import errno
import fcntl
import mmap
import os
import struct
import sys


def answer(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def ofd_lock(fd, kind):
    # struct flock: l_type, l_whence, l_start, l_len, l_pid (OFD locks need l_pid 0).
    fcntl.fcntl(fd, fcntl.F_OFD_SETLK, struct.pack("hhqqi4x", kind, os.SEEK_SET, 0, 1, 0))


def main():
    fd = None
    buffer = mmap.mmap(-1, mmap.PAGESIZE)  # page-aligned, for O_DIRECT
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        cmd, args = words[0], words[1:]
        try:
            value = ""
            if cmd == "open":
                direct = os.O_DIRECT if args[1:] == ["direct"] else 0
                fd = os.open(args[0], os.O_RDWR | os.O_CREAT | direct, 0o644)
            elif cmd == "write":
                buffer[:8] = struct.pack("<Q", int(args[0]))
                os.pwritev(fd, [memoryview(buffer)[:8]], 0)
                os.fsync(fd)
            elif cmd == "read":
                n = os.preadv(fd, [memoryview(buffer)[:8]], 0)
                value = str(struct.unpack("<Q", buffer[:8])[0]) if n == 8 else "short"
            elif cmd == "close":
                os.close(fd)
                fd = None
            elif cmd == "mkdir":
                os.mkdir(args[0])
            elif cmd == "rmdir":
                os.rmdir(args[0])
            elif cmd == "unlink":
                os.unlink(args[0])
            elif cmd == "exists":
                value = "yes" if os.path.lexists(args[0]) else "no"
            elif cmd == "lock":
                ofd_lock(fd, fcntl.F_WRLCK)
            elif cmd == "unlock":
                ofd_lock(fd, fcntl.F_UNLCK)
            else:
                raise OSError(errno.EINVAL, "unknown command")
            answer(("ok " + value).strip())
        except OSError as e:
            answer("error " + errno.errorcode.get(e.errno, str(e.errno)))


if __name__ == "__main__":
    main()
