// The POSIX Env and Paths: every station service and the viewer's path calls on Linux system
// calls, errno as the return code.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "platform/os/bell.h"
#include "platform/os/env.h"
#include "platform/os/mount_table.h"
#include "platform/os/paths.h"
#include "platform/os/plain_name.h"
#include "platform/os/time_scale.h"

namespace platform {

const Rc kSharingViolation = -32;
const Rc kRcNoSpace = ENOSPC;
const Rc kRcAccessDenied = EACCES;
const Rc kRcRefused = EINVAL;
const Rc kRcLockHeld = EAGAIN;
const Rc kRcNotFound = ENOENT;
const Rc kRcNotPermitted = EPERM;

std::string error_text(Rc rc) { return std::strerror(rc); }

// A name with a slash, or "." / "..", would reach elsewhere.
bool plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

namespace {

// Beeps closer together than this (in real time) belong to one tune and ring the bell once.
constexpr int64_t kTuneGapNs = 300'000'000;

std::atomic<BellFn> g_bell{nullptr};

int64_t monotonic_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

// The local time of day at start-up as nanoseconds since the local midnight before it.
// localtime_r runs once here; every later reading only adds monotonic time.
int64_t local_anchor_ns(int64_t* mono_at_anchor) {
  timespec real;
  clock_gettime(CLOCK_REALTIME, &real);
  *mono_at_anchor = monotonic_ns();
  tm local{};
  localtime_r(&real.tv_sec, &local);
  const int64_t seconds = local.tm_hour * 3600LL + local.tm_min * 60LL + local.tm_sec;
  return seconds * 1'000'000'000LL + real.tv_nsec;
}

Rc check_opened(int fd, bool read_only) {
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  // Only a plain file with exactly one name is ours to size or write: a FIFO, a device or a
  // second hard link planted in the shared directory would redirect our data elsewhere.
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  if (st.st_nlink != 1 && !read_only) return EMLINK;
  return 0;
}

// An open of an existing file for OpenOptions::fresh on a file system that heeds O_DIRECT only
// at the open: with it where it is taken (EINVAL where not, and nothing has changed), else
// without.
int open_existing_fresh(const std::string& name, int base) {
  const int fd = ::open(name.c_str(), base | O_DIRECT);
  if (fd >= 0 || errno != EINVAL) return fd;
  return ::open(name.c_str(), base);
}

// Opens without following a symbolic link at the last component (ELOOP; a read-only open
// follows it, see OpenOptions::read_only), without blocking on a FIFO (O_NONBLOCK), without
// taking a terminal as controlling terminal (O_NOCTTY), and never truncating. *created tells
// whether this call made the file.
int open_fd(const std::string& name, OpenFlags flags, const OpenOptions& options,
            bool direct_at_open, bool* created, Rc* rc) {
  const int access = options.read_only ? O_RDONLY : O_RDWR | O_NOFOLLOW;
  int base = access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  if (options.direct) base |= O_DIRECT;
  *created = false;
  // O_CREAT alone cannot say whether the file was new; O_EXCL first, then a plain open. A
  // name that vanishes between the two is tried again a few times. The creating open never
  // asks for O_DIRECT: a file system that refuses it does so after it has made the file.
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (flags != OpenFlags::kOpenExisting) {
      int fd = ::open(name.c_str(), base | O_CREAT | O_EXCL, 0666);
      if (fd >= 0) {
        *created = true;
        return fd;
      }
      if (errno != EEXIST) break;
    }
    int fd = direct_at_open ? open_existing_fresh(name, base) : ::open(name.c_str(), base);
    if (fd >= 0) return fd;
    if (errno != ENOENT || flags == OpenFlags::kOpenExisting) break;
  }
  *rc = errno;
  return -1;
}

// A name that open may take: a plain name in the current directory, or, for reading only, a
// path (see OpenOptions::read_only); and flags that a read-only open can honour.
bool openable(const std::string& name, OpenFlags flags, const OpenOptions& options) {
  if (!options.read_only) return plain_name(name);
  return flags == OpenFlags::kOpenExisting && !name.empty() && name.find('\0') == std::string::npos;
}

Rc resize_fd(int fd, uint64_t length) {
  if (length > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return EFBIG;
  while (ftruncate(fd, static_cast<off_t>(length)) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// A file lock request; a length of 0 reaches to the end of any file.
struct flock range(short type, uint64_t offset, uint64_t length) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  const uint64_t max = static_cast<uint64_t>(std::numeric_limits<off_t>::max());
  fl.l_start = static_cast<off_t>(std::min(offset, max));
  fl.l_len = static_cast<off_t>(std::min(length, max - static_cast<uint64_t>(fl.l_start)));
  fl.l_pid = 0;  // must be 0 for open-file-description locks
  return fl;
}

// Whether the directory open on `fd` holds any entry besides "." and ".."; takes over `fd`.
Rc directory_has_entries(int fd, bool* has_entries) {
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    const Rc rc = errno;
    ::close(fd);
    return rc;
  }
  *has_entries = false;
  while (const dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      *has_entries = true;
      break;
    }
  }
  closedir(dir);
  return 0;
}

// The kind of object a stat result describes.
PathKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return PathKind::kRegular;
  if (S_ISLNK(mode)) return PathKind::kSymlink;
  if (S_ISDIR(mode)) return PathKind::kDirectory;
  if (S_ISFIFO(mode)) return PathKind::kFifo;
  if (S_ISSOCK(mode)) return PathKind::kSocket;
  return PathKind::kDevice;
}

FileId id_of(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// A suffix of six letters and digits from the system's random source, so that a name that a
// stranger planted at the guessable part cannot be the one chosen next.
std::string random_suffix(uint64_t bits) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix;
  for (int i = 0; i < 6; ++i, bits /= 62) suffix += kChars[bits % 62];
  return suffix;
}

bool usable_path(const std::string& path) {
  return !path.empty() && path.find('\0') == std::string::npos;
}

// What lstat tells of `path`; nothing there is the absent state, not a failure.
Rc look(const std::string& path, PathInfo* info) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
  info->kind = kind_of(st.st_mode);
  info->id = id_of(st);
  info->permissions = static_cast<uint32_t>(st.st_mode & 0777);
  return 0;
}

class PosixEnv final : public Env {
 public:
  // for_each_at_once's threads: enough to overlap a network drive's round trips, few enough
  // that the server does not see a crowd from every station.
  static constexpr size_t kThreads = 8;
  // A stat that takes this long went to the server.
  static constexpr int64_t kRoundTripNs = 200'000;

  explicit PosixEnv(double time_scale)
      : scale_(time_scale), anchor_ns_(local_anchor_ns(&mono_at_anchor_)) {}

  Rc open(const std::string& name, OpenFlags flags, uint32_t initial_size,
          const OpenOptions& options, FileHandle* out) override {
    *out = kNoFile;
    if (!openable(name, flags, options)) return EINVAL;
    // A planted device or FIFO is refused before it is even opened (opening some devices has
    // effects of its own); the check after the open covers a swap in between.
    struct stat st;
    const int found = options.read_only ? stat(name.c_str(), &st) : lstat(name.c_str(), &st);
    if (found == 0 && !S_ISREG(st.st_mode)) {
      return S_ISLNK(st.st_mode) ? ELOOP : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    }
    bool created = false;
    Rc rc = 0;
    const bool direct_at_open = options.fresh && found == 0 && direct_only_at_open(st.st_dev, name);
    const int fd = open_fd(name, flags, options, direct_at_open, &created, &rc);
    if (fd < 0) return rc;
    rc = check_opened(fd, options.read_only);
    if (rc == 0) rc = size_new_file(fd, flags, created, initial_size);
    // From here on transfers may wait as usual.
    if (rc == 0 && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) rc = errno;
    if (rc != 0) {
      ::close(fd);
      return rc;
    }
    *out = options.fresh ? take_bypass(fd, created) : fd;
    return 0;
  }

  Rc close(FileHandle file) override {
    forget_fresh(file);
    // Linux frees the descriptor even when close reports EINTR; never retry.
    if (::close(file) != 0 && errno != EINTR) return errno;
    return 0;
  }

  Rc read(FileHandle file, void* buffer, uint32_t count, uint32_t* transferred) override {
    return transfer(transferred, count, [&](uint32_t done) {
      return again_if_refused(
          file, [&] { return ::read(file, static_cast<uint8_t*>(buffer) + done, count - done); });
    });
  }
  Rc write(FileHandle file, const void* buffer, uint32_t count, uint32_t* transferred) override {
    return transfer(transferred, count, [&](uint32_t done) {
      return again_if_refused(file, [&] {
        return ::write(file, static_cast<const uint8_t*>(buffer) + done, count - done);
      });
    });
  }
  Rc read_at(FileHandle file, void* buffer, uint32_t count, uint64_t offset,
             uint32_t* transferred) override {
    if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return EINVAL;
    return transfer(transferred, count, [&](uint32_t done) {
      return again_if_refused(file, [&] {
        return ::pread(file, static_cast<uint8_t*>(buffer) + done, count - done,
                       static_cast<off_t>(offset + done));
      });
    });
  }
  Rc write_at(FileHandle file, const void* buffer, uint32_t count, uint64_t offset,
              uint32_t* transferred) override {
    if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return EINVAL;
    return transfer(transferred, count, [&](uint32_t done) {
      return again_if_refused(file, [&] {
        return ::pwrite(file, static_cast<const uint8_t*>(buffer) + done, count - done,
                        static_cast<off_t>(offset + done));
      });
    });
  }

  Rc seek(FileHandle file, int64_t offset) override {
    if (offset < 0) return EINVAL;
    return lseek(file, offset, SEEK_SET) < 0 ? errno : 0;
  }

  // fsync, not fdatasync: a network file system may hold the size change as metadata too.
  Rc flush(FileHandle file) override {
    while (fsync(file) != 0) {
      if (errno != EINTR) return errno;
    }
    return 0;
  }

  Rc set_size(FileHandle file, uint64_t length) override { return resize_fd(file, length); }

  // Open-file-description locks: owned by this descriptor's open, so that no close of another
  // descriptor on the same file (as a process-owned POSIX record lock would suffer) can drop them,
  // and two opens in one process exclude each other.
  Rc lock_range(FileHandle file, uint64_t offset, uint64_t length) override {
    struct flock fl = range(F_WRLCK, offset, length);
    if (fcntl(file, F_OFD_SETLK, &fl) == 0) return 0;
    return errno == EACCES ? EAGAIN : errno;
  }
  Rc unlock_range(FileHandle file, uint64_t offset, uint64_t length) override {
    struct flock fl = range(F_UNLCK, offset, length);
    return fcntl(file, F_OFD_SETLK, &fl) == 0 ? 0 : errno;
  }
  Rc range_locked(FileHandle file, uint64_t offset, uint64_t length, bool* held) override {
    *held = false;
    struct flock fl = range(F_WRLCK, offset, length);
    if (fcntl(file, F_OFD_GETLK, &fl) != 0) return errno;
    *held = fl.l_type != F_UNLCK;
    return 0;
  }

  // mkdir is atomic on every file system that the station can share, network ones included:
  // of simultaneous creators exactly one succeeds, the others see EEXIST.
  Rc make_dir(const std::string& name) override {
    if (!plain_name(name)) return EINVAL;
    return mkdir(name.c_str(), 0777) == 0 ? 0 : errno;
  }
  Rc remove_dir(const std::string& name) override {
    if (!plain_name(name)) return EINVAL;
    return rmdir(name.c_str()) == 0 ? 0 : errno;
  }
  // unlink removes a symbolic link itself, never its target.
  Rc remove_file(const std::string& name) override {
    if (!plain_name(name)) return EINVAL;
    return unlink(name.c_str()) == 0 ? 0 : errno;
  }
  Rc rename(const std::string& from, const std::string& to) override {
    if (!plain_name(from) || !plain_name(to)) return EINVAL;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }

  // O_NOFOLLOW and O_DIRECTORY: what is read is the directory that lstat saw, never a link's
  // target, even if the name changes in between.
  Rc inspect_dir(const std::string& name, DirState* state) override {
    *state = DirState::kAbsent;
    if (!plain_name(name)) return EINVAL;
    struct stat st;
    if (lstat(name.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
    if (!S_ISDIR(st.st_mode)) {
      *state = DirState::kOther;
      return 0;
    }
    const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? 0 : errno;
    bool has_entries = false;
    if (Rc rc = directory_has_entries(fd, &has_entries)) return rc;
    *state = has_entries ? DirState::kNonEmptyDir : DirState::kEmptyDir;
    return 0;
  }

  // One readdir pass, then an fstatat of each matching name, never following a link. Where
  // the first stat takes a network round trip (a client that does not keep the attributes that
  // came with the names, as sshfs without its cache), the others overlap on a few threads.
  Rc list_files(const std::string& prefix, std::vector<DirEntry>* entries) override {
    entries->clear();
    DIR* dir = opendir(".");
    if (dir == nullptr) return errno;
    const int fd = dirfd(dir);
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = readdir(dir)) {
      if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0) {
        names.emplace_back(entry->d_name);
      }
      errno = 0;
    }
    Rc rc = errno;
    if (rc == 0 && !names.empty()) {
      std::vector<std::optional<DirEntry>> found(names.size());
      const auto stat_one = [&](size_t i) {
        struct stat st;
        if (fstatat(fd, names[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
          return;  // gone since the listing, or not a file
        }
        found[i] =
            DirEntry{names[i], static_cast<uint64_t>(st.st_size), static_cast<uint64_t>(st.st_ino),
                     int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
      };
      const int64_t before = monotonic_ns();
      stat_one(0);
      if (monotonic_ns() - before < kRoundTripNs) {
        for (size_t i = 1; i < names.size(); ++i) stat_one(i);
      } else {
        for_each_at_once(names.size() - 1, [&](size_t i) { stat_one(i + 1); });
      }
      for (std::optional<DirEntry>& entry : found) {
        if (entry) entries->push_back(std::move(*entry));
      }
    }
    closedir(dir);
    if (rc != 0) entries->clear();
    return rc;
  }

  // Up to kThreads threads take the tasks in turn; every signal stays with the station's own
  // thread (they are blocked on the helpers, which inherit the mask at their creation), so
  // that its waits and its handler see them as before.
  void for_each_at_once(size_t count, const std::function<void(size_t)>& task) override {
    if (count < 2) {
      if (count == 1) task(0);
      return;
    }
    std::atomic<size_t> next{0};
    const auto work = [&] {
      for (size_t i = next++; i < count; i = next++) task(i);
    };
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    std::vector<std::thread> helpers;
    const size_t helper_count = std::min<size_t>(count, kThreads) - 1;
    try {
      for (size_t i = 0; i < helper_count; ++i) helpers.emplace_back(work);
    } catch (const std::system_error&) {
      // No more threads to be had: those started and this one do the rest.
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    work();
    for (std::thread& helper : helpers) helper.join();
  }

  Rc inspect_name(const std::string& name, PathInfo* info) override {
    *info = PathInfo{};
    return plain_name(name) ? look(name, info) : EINVAL;
  }

  void sleep_ms(uint32_t ms) override { pause_ns(scale_.pause_ns(ms)); }

  // One vDSO clock read and a little arithmetic: no system call, no time-zone work.
  int64_t now_ns() override { return clock_now_ns(); }

  // getrandom never blocks once the system has its entropy, which is long before a user starts
  // a station; a source that fails falls back to the clock, the process and a counter, which
  // still differ between any two runs in one directory.
  uint64_t random64() override {
    uint64_t value = 0;
    if (getrandom(&value, sizeof value, 0) == static_cast<ssize_t>(sizeof value)) return value;
    static std::atomic<uint64_t> counter{0};
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    value = static_cast<uint64_t>(t.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(t.tv_nsec);
    value ^= static_cast<uint64_t>(getpid()) << 40 ^ counter.fetch_add(1) * 0x9E3779B97F4A7C15u;
    return value;
  }

  LocalTime local_time() override {
    timespec real{};
    clock_gettime(CLOCK_REALTIME, &real);
    tm local{};
    localtime_r(&real.tv_sec, &local);
    return LocalTime{local.tm_year + 1900,
                     local.tm_mon + 1,
                     local.tm_mday,
                     local.tm_hour,
                     local.tm_min,
                     local.tm_sec,
                     static_cast<int>(local.tm_gmtoff)};
  }

  // The measurement's read: the same clock and the same transfer rules as now_ns()
  // and read_at(), without the indirect calls between them (they cost about as much as the
  // bookkeeping of a small cached read).
  TimedRead timed_read(FileHandle file, void* buffer, uint32_t count, uint64_t offset) override {
    TimedRead r;
    r.before_ns = clock_now_ns();
    r.rc = transfer(&r.got, count, [&](uint32_t done) {
      return ::pread(file, static_cast<uint8_t*>(buffer) + done, count - done,
                     static_cast<off_t>(offset + done));
    });
    r.after_ns = clock_now_ns();
    return r;
  }

  // No PC speaker: the tone's length is kept as a pause, and the first beep of a tune rings
  // the console's bell (see bell.h).
  void beep(unsigned hertz, unsigned ms) override {
    (void)hertz;
    const int64_t start = monotonic_ns();
    if (last_beep_end_ns_ == 0 || start - last_beep_end_ns_ > kTuneGapNs) ring_bell();
    pause_ns(scale_.pause_ns(ms));
    last_beep_end_ns_ = monotonic_ns();
  }

  PageBuffer allocate(size_t size) override { return allocate_pages(size); }

  std::string host_name() override {
    utsname names{};
    return uname(&names) == 0 ? names.nodename : "";
  }

  std::string os_release() override {
    utsname names{};
    if (uname(&names) != 0) return "";
    return std::string(names.sysname) + "-" + names.release;
  }

  // The mount table, not statfs: statfs gives every FUSE mount one magic number, so it cannot
  // tell sshfs from GlusterFS. The mount is found by the directory's device and its real path.
  FileSystem file_system(const std::string& dir) override {
    struct stat info {};
    char* real = realpath(dir.c_str(), nullptr);
    const bool known = real != nullptr && stat(real, &info) == 0;
    const std::string path = real != nullptr ? real : "";
    std::free(real);
    if (!known) return {};
    const MountEntry mount =
        mount_of(read_mount_table(), major(info.st_dev), minor(info.st_dev), path);
    return FileSystem{mount.type, mount_locality(mount)};
  }

 private:
  // /proc/self/mountinfo whole, or "" where it cannot be read (no /proc).
  static std::string read_mount_table() {
    std::string text;
    const int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char chunk[4096];
    ssize_t got;
    while ((got = ::read(fd, chunk, sizeof chunk)) > 0) {
      text.append(chunk, static_cast<size_t>(got));
    }
    ::close(fd);
    return text;
  }

  // OpenOptions::fresh, for a handle that open_fd made: the handle to use from now on. The
  // kernel's cifs client chooses how a handle reads once, at its open: a handle opened without
  // O_DIRECT reads through its cache even after F_SETFL has switched O_DIRECT on. There an
  // existing file was opened with O_DIRECT, and a file that this open made is opened again so,
  // through /proc (the same file, whatever its name now shows). Elsewhere, and where that
  // cannot be done, F_SETFL switches O_DIRECT on as far as the file system takes it (NFS heeds
  // it call by call); where it has no cache bypass the handle stays as it is.
  int take_bypass(int fd, bool created) {
    int flags = fcntl(fd, F_GETFL);
    if (flags == -1) return fd;
    struct stat info {};
    if ((flags & O_DIRECT) == 0 && created && fstat(fd, &info) == 0 &&
        direct_only_at_open(info.st_dev, "/proc/self/fd/" + std::to_string(fd))) {
      const int again = reopen_direct(fd, flags & O_ACCMODE);
      if (again >= 0) {
        ::close(fd);
        fd = again;
        flags |= O_DIRECT;
      }
    }
    if ((flags & O_DIRECT) != 0 || fcntl(fd, F_SETFL, flags | O_DIRECT) == 0) {
      const std::lock_guard<std::mutex> hold(fresh_mutex_);
      fresh_.insert(fd);
    }
    return fd;
  }

  // Whether `file` bypassed the cache by `fresh` until now; it no longer does.
  bool forget_fresh(FileHandle file) {
    const std::lock_guard<std::mutex> hold(fresh_mutex_);
    return fresh_.erase(file) != 0;
  }

  // Whether the file system of device `dev` (where `path` lies) reads a handle past its cache
  // only when the handle was opened with O_DIRECT: the kernel's cifs client. Elsewhere O_DIRECT
  // is switched on after the open: a GlusterFS mount passes an O_DIRECT open on to its bricks,
  // whose disks then refuse the protocol's unaligned transfers for good. Asked once a device.
  bool direct_only_at_open(dev_t dev, const std::string& path) {
    const std::lock_guard<std::mutex> hold(fresh_mutex_);
    const auto known = direct_only_at_open_.find(dev);
    if (known != direct_only_at_open_.end()) return known->second;
    constexpr auto kCifsMagic = 0xFF534D42L;
    constexpr auto kSmb2Magic = 0xFE534D42L;
    struct statfs fs {};
    if (statfs(path.c_str(), &fs) != 0) return false;
    const bool cifs = fs.f_type == kCifsMagic || fs.f_type == kSmb2Magic;
    direct_only_at_open_.emplace(dev, cifs);
    return cifs;
  }

  // A second handle with O_DIRECT on the file open on `fd`, or -1.
  static int reopen_direct(int fd, int access) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const int again = ::open(self.c_str(), access | O_DIRECT | O_NOCTTY | O_CLOEXEC);
    if (again < 0) return -1;
    struct stat first {};
    struct stat second {};
    if (fstat(fd, &first) == 0 && fstat(again, &second) == 0 && first.st_dev == second.st_dev &&
        first.st_ino == second.st_ino) {
      return again;
    }
    ::close(again);
    return -1;
  }

  // One transfer call on a handle with the fresh bypass: a local disk accepts O_DIRECT at the
  // open but refuses unaligned transfers with EINVAL, so that refusal turns the bypass off for
  // the handle and the call is made again. The errno of a call that stays failed is kept.
  template <typename Call>
  ssize_t again_if_refused(FileHandle file, Call call) {
    const ssize_t n = call();
    if (n >= 0 || errno != EINVAL || !forget_fresh(file)) return n;
    const int flags = fcntl(file, F_GETFL);
    if (flags == -1 || fcntl(file, F_SETFL, flags & ~O_DIRECT) != 0) {
      errno = EINVAL;
      return n;
    }
    return call();
  }

  // Replace empties the old content and sets the initial size; a file this open made gets the
  // initial size; an existing file opened as existing or open-or-create is left as it is.
  static Rc size_new_file(int fd, OpenFlags flags, bool created, uint32_t initial_size) {
    if (flags == OpenFlags::kReplaceOrCreate && !created) {
      if (Rc rc = resize_fd(fd, 0)) return rc;
    }
    if (flags == OpenFlags::kReplaceOrCreate || created) return resize_fd(fd, initial_size);
    return 0;
  }

  // Repeats the call after EINTR and after a short transfer until the count is done or the
  // file ends. A failure after some bytes reports those bytes; the next call sees the error.
  template <typename Call>
  static Rc transfer(uint32_t* transferred, uint32_t count, Call call) {
    uint32_t done = 0;
    while (done < count) {
      const ssize_t n = call(done);
      if (n > 0) {
        done += static_cast<uint32_t>(n);
        continue;
      }
      if (n == 0) break;
      if (errno == EINTR) continue;
      *transferred = done;
      return done > 0 ? 0 : errno;
    }
    *transferred = done;
    return 0;
  }

  int64_t clock_now_ns() const {
    return anchor_ns_ + scale_.elapsed_ns(monotonic_ns() - mono_at_anchor_);
  }

  // Sleeps to an absolute monotonic deadline, so that a signal that interrupts the sleep
  // never shortens it.
  static void pause_ns(int64_t ns) {
    if (ns <= 0) return;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t deadline = now.tv_sec * 1'000'000'000LL + now.tv_nsec + ns;
    timespec until{static_cast<time_t>(deadline / 1'000'000'000),
                   static_cast<long>(deadline % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
  }

  const TimeScale scale_;
  int64_t mono_at_anchor_ = 0;
  const int64_t anchor_ns_;
  int64_t last_beep_end_ns_ = 0;
  // Handles that still bypass the cache by `fresh`, and by device whether O_DIRECT must come
  // at the open (see direct_only_at_open); for_each_at_once's tasks open and close files on
  // several threads.
  std::mutex fresh_mutex_;
  std::unordered_set<FileHandle> fresh_;
  std::unordered_map<dev_t, bool> direct_only_at_open_;
};

// Descriptors are the handles on POSIX, so the paths need the Env only for its random draws.
class PosixPaths final : public Paths {
 public:
  explicit PosixPaths(Env& env) : env_(env) {}

  Rc inspect_path(const std::string& path, PathInfo* info) override {
    *info = PathInfo{};
    return usable_path(path) ? look(path, info) : EINVAL;
  }

  Rc file_id(FileHandle file, FileId* id) override {
    *id = FileId{};
    struct stat st;
    if (fstat(file, &st) != 0) return errno;
    *id = id_of(st);
    return 0;
  }

  // O_CREAT with O_EXCL never opens what exists, a link included (even a dangling one).
  Rc create_temp(const std::string& dir, const std::string& prefix, FileHandle* out,
                 std::string* path) override {
    *out = kNoFile;
    if (!usable_path(dir) || prefix.find('/') != std::string::npos) return EINVAL;
    const std::string base = dir == "." ? "" : dir.back() == '/' ? dir : dir + "/";
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string candidate = base + prefix + random_suffix(env_.random64());
      const int fd = ::open(candidate.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
      if (fd >= 0) {
        *out = fd;
        *path = std::move(candidate);
        return 0;
      }
      if (errno != EEXIST) return errno;
    }
    return EEXIST;
  }

  Rc set_permissions(FileHandle file, uint32_t permissions) override {
    return fchmod(file, static_cast<mode_t>(permissions & 0777)) == 0 ? 0 : errno;
  }

  // Some file systems (many network ones) take no fsync of a directory and say EINVAL; their
  // server orders the rename itself.
  Rc flush_dir(const std::string& dir) override {
    if (!usable_path(dir)) return EINVAL;
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    Rc rc = 0;
    while (fsync(fd) != 0) {
      if (errno == EINTR) continue;
      rc = errno == EINVAL || errno == ENOTSUP ? 0 : errno;
      break;
    }
    ::close(fd);
    return rc;
  }

  // rename replaces the name `to` itself: a link there goes, its target stays as it was.
  Rc rename_path(const std::string& from, const std::string& to) override {
    if (!usable_path(from) || !usable_path(to)) return EINVAL;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }

  Rc remove_path(const std::string& path) override {
    if (!usable_path(path)) return EINVAL;
    return unlink(path.c_str()) == 0 ? 0 : errno;
  }

 private:
  Env& env_;
};

}  // namespace

void set_bell(BellFn bell) { g_bell.store(bell); }

void ring_bell() {
  if (BellFn bell = g_bell.load()) bell();
}

std::unique_ptr<Env> make_posix_env(double time_scale) {
  return std::make_unique<PosixEnv>(time_scale);
}

std::unique_ptr<Env> make_system_env(double time_scale) { return make_posix_env(time_scale); }

std::unique_ptr<Paths> make_system_paths(Env& env) { return std::make_unique<PosixPaths>(env); }

}  // namespace platform
