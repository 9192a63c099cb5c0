// The station's one seam to the operating system: names in the current (shared) directory and
// the files open on them, byte-range locks, the directory lock, the clock and pauses, the beep,
// memory, and the facts about this machine that the station's own file reports. A POSIX
// implementation (env_posix.cpp) and a Win32 one (env_win32.cpp) serve the real programs; an
// in-memory fake (env_fake.h) serves tests, and EnvWrapper lets a test break a single call. The
// viewer's replacement of its output file, which takes any path, has a seam of its own (paths.h)
// on the handles of an Env; the files a terminating signal leaves are the console's
// (platform/screen/signal_files.h).
//
// Return codes: 0 for success, otherwise the system's code of the failed call (an errno value on
// POSIX, a Win32 error code on Windows: a small positive integer). Callers keep the last one and
// print it as a signed decimal. The contracts below name codes by their POSIX names; where a
// caller tells one code from the others it uses the kRc names below, which each system defines.
// env_contract_test.cpp holds every Env to the contracts that all of them share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

using Rc = int;
using FileHandle = int;
inline constexpr FileHandle kNoFile = -1;

// A sharing violation, the code of a file system that enforces share modes (Windows' 32), has no
// POSIX counterpart; it is kept by name, never by number (errno 32 is EPIPE), so that the
// caller's "treat as not a failure" branch stays. POSIX gives it the value -32, which no call
// returns.
extern const Rc kSharingViolation;

// Codes that callers compare and print by name, since each system numbers them its own way;
// env_posix.cpp gives the errno values, env_win32.cpp the Win32 codes (named in brackets).
extern const Rc kRcNoSpace;       // the drive has no room for the data (ENOSPC; ERROR_DISK_FULL)
extern const Rc kRcAccessDenied;  // the caller may not make or change the object (EACCES;
                                  // ERROR_ACCESS_DENIED)
extern const Rc kRcRefused;       // the file system refuses the request as made, e.g. a cache
                                  // bypass or a transfer size (EINVAL; ERROR_INVALID_PARAMETER)
extern const Rc kRcLockHeld;      // another holder has the byte range (EAGAIN;
                                  // ERROR_LOCK_VIOLATION)
extern const Rc kRcNotFound;      // no such file (ENOENT; ERROR_FILE_NOT_FOUND)
extern const Rc kRcNotPermitted;  // the object is another user's to remove, as in a directory
                                  // with the sticky bit (EPERM; ERROR_ACCESS_DENIED)

// What stands at a name, as Env::inspect_dir tells it; a symbolic link is kOther.
enum class DirState {
  kAbsent,
  kEmptyDir,
  kNonEmptyDir,
  kOther,  // a file, a link, a device: anything but a directory
};

// What stands at a name or path, as Env::inspect_name and Paths::inspect_path tell it without
// following a link there.
enum class PathKind {
  kAbsent,
  kRegular,
  kSymlink,
  kDirectory,
  kFifo,
  kDevice,  // a character or block device
  kSocket,
};

// The identity of a file whatever name leads to it: two names with equal ids are one file (a
// second hard link, or the same name twice).
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

// A file of the current directory as Env::list_files gives it. A file replaced by a rename or
// written since the last listing shows a new id or time (or size); where the system gives no
// file identity (Windows' listing) id is 0, and the time alone tells, in its own resolution.
struct DirEntry {
  std::string name;
  uint64_t size = 0;
  uint64_t id = 0;          // the inode number, or 0
  int64_t modified_ns = 0;  // the last write, in the system's resolution and epoch
};

struct PathInfo {
  PathKind kind = PathKind::kAbsent;
  FileId id;                 // of the object itself: a link's own, never its target's
  uint32_t permissions = 0;  // the read, write and execute bits (mask 0777)
};

enum class OpenFlags {
  kOpenExisting,     // open an existing file, fail if it is absent
  kOpenOrCreate,     // open the file if it exists, create it if not
  kReplaceOrCreate,  // empty an existing file or create it
};

// Options that change how a file is opened beyond its flags.
struct OpenOptions {
  // Reading only, for a file that may be read-only (the viewer's graph file). Takes only
  // OpenFlags::kOpenExisting (anything else is EINVAL), ignores the initial size, and accepts a
  // path as well as a plain name: a handle that cannot write can put no data anywhere else.
  // A second hard link and a symbolic link (followed) are accepted for the same reason; the
  // other checks of open stand.
  bool read_only = false;
  // Bypass the client cache for reads (O_DIRECT). Refused with EINVAL where unsupported.
  bool direct = false;
  // For a file whose every read must see the server's current content, whoever wrote it (the
  // sync file): the handle bypasses the client cache where the file system takes that, and
  // never fails for it. The bypass is switched on after a normal open, where the file system
  // accepts it, or on the kernel's cifs client, which heeds it only then, taken at the open (a
  // file that the open creates is opened a second time so); a transfer that the file system
  // then refuses with EINVAL (a local disk takes only aligned ones) turns it off for that
  // handle and is made again, so the handle goes on with normal transfers.
  bool fresh = false;
};

// Page-aligned memory owned by the caller.
struct PageBuffer {
  struct Free {
    void operator()(uint8_t* p) const;
  };
  std::unique_ptr<uint8_t[], Free> data;
  size_t size = 0;
};

// Zeroed, page-aligned memory of `size` bytes, whole pages underneath (so that a cache-bypassing
// read may fill the last page); data is null when it cannot be had. The one allocator of every
// Env's buffers.
PageBuffer allocate_pages(size_t size);

// The text a person reads for a code that this system's Env returned: for the same situation
// the same words on every system, those of the POSIX C library ("No such file or directory"),
// so that a message reads alike wherever the program runs. A code with no such counterpart
// reads as the system describes it.
std::string error_text(Rc rc);

// Where a file system keeps its files: on another machine (a network drive; also whatever this
// machine cannot tell), in this machine's memory (tmpfs, a RAM drive), or on its own disks.
enum class Locality { kElsewhere, kMemory, kDisk };

struct FileSystem {
  std::string type;
  Locality locality = Locality::kElsewhere;
};

class Env {
 public:
  virtual ~Env() = default;

  // Opens `name` in the current directory for reading and writing, deny-none. A created or
  // replaced file gets `initial_size` bytes. Never follows a symbolic link, never blocks on a
  // FIFO, never truncates before it has checked that the object is a regular file with one
  // link; anything else is refused with an error code. On success *out is a new handle.
  virtual Rc open(const std::string& name, OpenFlags flags, uint32_t initial_size,
                  const OpenOptions& options, FileHandle* out) = 0;
  virtual Rc close(FileHandle file) = 0;

  // Transfers at the file position, which moves by the count transferred. *transferred is the
  // count (short at end of file), also on failure (then 0).
  virtual Rc read(FileHandle file, void* buffer, uint32_t count, uint32_t* transferred) = 0;
  virtual Rc write(FileHandle file, const void* buffer, uint32_t count, uint32_t* transferred) = 0;
  // Positioned transfers: they neither use nor move the file position.
  virtual Rc read_at(FileHandle file, void* buffer, uint32_t count, uint64_t offset,
                     uint32_t* transferred) = 0;
  virtual Rc write_at(FileHandle file, const void* buffer, uint32_t count, uint64_t offset,
                      uint32_t* transferred) = 0;
  // Absolute positioning from the start of the file.
  virtual Rc seek(FileHandle file, int64_t offset) = 0;
  // The written data has reached the shared file when this returns 0 (fsync).
  virtual Rc flush(FileHandle file) = 0;
  virtual Rc set_size(FileHandle file, uint64_t length) = 0;

  // Non-blocking exclusive byte-range lock owned by the handle, as an open file description
  // owns one (F_OFD_SETLK): no other handle's close can drop it, two handles of one process
  // exclude each other, and the holder may take its range again. A length of 0 reaches to the
  // end of any file. 0 when taken, EAGAIN when another handle holds it, another code (ENOLCK,
  // EOPNOTSUPP, ...) when the file system offers no such locks. Another handle's look at the
  // range (range_locked) never makes it fail: where a look takes the range for an instant (on
  // Windows) a refusal is tried again twice, 5 ms apart, before it counts.
  virtual Rc lock_range(FileHandle file, uint64_t offset, uint64_t length) = 0;
  // Gives back a range that lock_range took with the same offset and length.
  virtual Rc unlock_range(FileHandle file, uint64_t offset, uint64_t length) = 0;
  // Asks whether another handle holds a lock on the range: *held is set and 0 returned, or a
  // code when the file system cannot say. The handle's own lock is none, and the look leaves
  // no lock behind.
  virtual Rc range_locked(FileHandle file, uint64_t offset, uint64_t length, bool* held) = 0;

  // Creates a directory; of simultaneous creators exactly one gets 0. EEXIST when it exists.
  virtual Rc make_dir(const std::string& name) = 0;
  virtual Rc remove_dir(const std::string& name) = 0;
  virtual Rc remove_file(const std::string& name) = 0;
  // Atomically replaces `to` by `from` (both in the current directory).
  virtual Rc rename(const std::string& from, const std::string& to) = 0;
  // What stands at `name` in the current directory, without following a symbolic link, in
  // *state; 0, or the code of a look that failed (*state is then kAbsent). For the lock
  // directory, which stations only ever make and remove empty: anything else there is no lock
  // that waiting could end.
  virtual Rc inspect_dir(const std::string& name, DirState* state) = 0;
  // The regular files of the current directory whose names begin with `prefix` (a link, a
  // directory or anything else is left out), in *entries, in no particular order: one listing
  // of the directory (a few round trips on a network drive) and no open of any file. 0, or the
  // code of the listing that failed (*entries is then empty).
  virtual Rc list_files(const std::string& prefix, std::vector<DirEntry>* entries) = 0;
  // Runs task(0) to task(count - 1) and returns once all are done. The system's Env runs them
  // on a few threads at once, so that their calls' round trips on a network drive overlap; the
  // tasks must then touch nothing but this Env's open, read, close and inspect calls and
  // memory of their own. The default runs them one after another, in order.
  virtual void for_each_at_once(size_t count, const std::function<void(size_t)>& task) {
    for (size_t i = 0; i < count; ++i) task(i);
  }

  // What stands at `name` in the current directory, in *info, never following a symbolic link
  // and never opening the object: 0 with kAbsent when nothing is there, otherwise the code of
  // the look that failed. For a file the station replaces by a rename, which its owner may have
  // write-protected (see Paths::inspect_path for the fields).
  virtual Rc inspect_name(const std::string& name, PathInfo* info) = 0;

  // Pauses at least `ms` milliseconds (scaled by the time scale).
  virtual void sleep_ms(uint32_t ms) = 0;
  // The station's one time line: nanoseconds since the local midnight before start-up, read
  // from the monotonic clock anchored at the local time of start-up and scaled by the time
  // scale. Clock steps and daylight-saving changes after start-up therefore move nothing, and
  // a read costs tens of nanoseconds (no time-zone work).
  virtual int64_t now_ns() = 0;
  // 64 bits that no other run is likely to draw (getrandom on POSIX), for a run's identity:
  // never fails; where the system's source is unavailable it mixes the clock and the process.
  virtual uint64_t random64() = 0;
  // The local civil time now, with its offset from UTC, read from the real-time clock and the
  // time zone: for the run's record, which says when a run took place. Unscaled, and never for
  // measuring: the real-time clock steps and the time zone changes.
  struct LocalTime {
    int year = 1970;
    int month = 1;  // 1 to 12
    int day = 1;    // 1 to 31
    int hour = 0;
    int minute = 0;
    int second = 0;              // 0 to 60 (a leap second)
    int utc_offset_seconds = 0;  // local time minus UTC, e.g. 3600 for UTC+1
  };
  virtual LocalTime local_time() = 0;
  // One timed test read: a clock reading, a positioned read at `offset`, a clock reading, as
  // now_ns(), read_at() and now_ns() would give them. One call per read keeps the measurement's
  // timed loop to a single indirect call; the POSIX Env makes the clock and read system calls
  // directly. Not for handles opened with `fresh`.
  struct TimedRead {
    int64_t before_ns = 0;  // as now_ns()
    int64_t after_ns = 0;
    uint32_t got = 0;  // bytes transferred, 0 on failure
    Rc rc = 0;
  };
  virtual TimedRead timed_read(FileHandle file, void* buffer, uint32_t count, uint64_t offset) {
    TimedRead r;
    r.before_ns = now_ns();
    r.rc = read_at(file, buffer, count, offset, &r.got);
    r.after_ns = now_ns();
    return r;
  }
  // Plays a tone and returns after it (scaled by the time scale).
  virtual void beep(unsigned hertz, unsigned ms) = 0;
  // Page-aligned memory of exactly `size` bytes; data is null when it cannot be had.
  virtual PageBuffer allocate(size_t size) = 0;

  // --- Facts about this station for its own file, where the run's record tells the stations
  // apart. Each is read when asked and never fails: what cannot be told is "".
  // This machine's host name.
  virtual std::string host_name() = 0;
  // The operating system and its release, e.g. "Linux-6.1.0-18-amd64".
  virtual std::string os_release() = 0;
  // The file system of directory `dir` as this machine mounts it: its type (on Linux the mount
  // table's, with its subtype: "fuse.sshfs", "nfs4", "cifs", "tmpfs"; "" where it cannot be
  // told), and whether it keeps its files on this machine.
  virtual FileSystem file_system(const std::string& dir) = 0;
};

// Forwards every call but for_each_at_once, whose default keeps the tasks' calls in order and on
// one thread (a test's overrides need not be thread-safe); a test derives from it and overrides
// the one call it breaks.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env& target) : target_(target) {}
  Rc open(const std::string& name, OpenFlags flags, uint32_t initial_size,
          const OpenOptions& options, FileHandle* out) override {
    return target_.open(name, flags, initial_size, options, out);
  }
  Rc close(FileHandle f) override { return target_.close(f); }
  Rc read(FileHandle f, void* b, uint32_t c, uint32_t* t) override {
    return target_.read(f, b, c, t);
  }
  Rc write(FileHandle f, const void* b, uint32_t c, uint32_t* t) override {
    return target_.write(f, b, c, t);
  }
  Rc read_at(FileHandle f, void* b, uint32_t c, uint64_t o, uint32_t* t) override {
    return target_.read_at(f, b, c, o, t);
  }
  Rc write_at(FileHandle f, const void* b, uint32_t c, uint64_t o, uint32_t* t) override {
    return target_.write_at(f, b, c, o, t);
  }
  Rc seek(FileHandle f, int64_t o) override { return target_.seek(f, o); }
  Rc flush(FileHandle f) override { return target_.flush(f); }
  Rc set_size(FileHandle f, uint64_t l) override { return target_.set_size(f, l); }
  Rc lock_range(FileHandle f, uint64_t o, uint64_t l) override {
    return target_.lock_range(f, o, l);
  }
  Rc unlock_range(FileHandle f, uint64_t o, uint64_t l) override {
    return target_.unlock_range(f, o, l);
  }
  Rc range_locked(FileHandle f, uint64_t o, uint64_t l, bool* h) override {
    return target_.range_locked(f, o, l, h);
  }
  Rc make_dir(const std::string& n) override { return target_.make_dir(n); }
  Rc remove_dir(const std::string& n) override { return target_.remove_dir(n); }
  Rc remove_file(const std::string& n) override { return target_.remove_file(n); }
  Rc rename(const std::string& a, const std::string& b) override { return target_.rename(a, b); }
  Rc inspect_dir(const std::string& n, DirState* s) override { return target_.inspect_dir(n, s); }
  Rc inspect_name(const std::string& n, PathInfo* i) override { return target_.inspect_name(n, i); }
  Rc list_files(const std::string& p, std::vector<DirEntry>* e) override {
    return target_.list_files(p, e);
  }
  void sleep_ms(uint32_t ms) override { target_.sleep_ms(ms); }
  int64_t now_ns() override { return target_.now_ns(); }
  uint64_t random64() override { return target_.random64(); }
  LocalTime local_time() override { return target_.local_time(); }
  // timed_read is not forwarded: the default makes it of this wrapper's own now_ns and
  // read_at, so a test that breaks one of them breaks the measurement's reads too.
  void beep(unsigned hz, unsigned ms) override { target_.beep(hz, ms); }
  PageBuffer allocate(size_t size) override { return target_.allocate(size); }
  std::string host_name() override { return target_.host_name(); }
  std::string os_release() override { return target_.os_release(); }
  FileSystem file_system(const std::string& d) override { return target_.file_system(d); }

 protected:
  Env& target_;
};

// The real system. `time_scale` > 0: pauses and beeps last 1/k, the clock runs k times faster.
// make_system_env is the one of the system the program is built for; make_posix_env exists on
// POSIX only.
std::unique_ptr<Env> make_system_env(double time_scale);
std::unique_ptr<Env> make_posix_env(double time_scale);

}  // namespace platform
