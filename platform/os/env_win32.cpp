// The Win32 Env and Paths: every station service and the viewer's path calls on Windows calls,
// the Win32 error code (GetLastError) as the return code. The same shape as env_posix.cpp, call
// for call.
#include <windows.h>
// windows.h first: the headers below need its types.
#include <fcntl.h>
#include <io.h>
#include <mmsystem.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <utility>

#include "platform/os/bell.h"
#include "platform/os/env.h"
#include "platform/os/paths.h"
#include "platform/os/plain_name.h"
#include "platform/os/time_scale.h"
#include "platform/os/wide_text.h"

// Windows 10 1803's flag, which this mingw's headers predate.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace platform {

const Rc kSharingViolation = ERROR_SHARING_VIOLATION;
const Rc kRcNoSpace = ERROR_DISK_FULL;
const Rc kRcAccessDenied = ERROR_ACCESS_DENIED;
const Rc kRcRefused = ERROR_INVALID_PARAMETER;
const Rc kRcLockHeld = ERROR_LOCK_VIOLATION;
const Rc kRcNotFound = ERROR_FILE_NOT_FOUND;
const Rc kRcNotPermitted = ERROR_ACCESS_DENIED;

namespace {

// The codes the Env returns for situations that POSIX names too, with the C library's words
// for them there.
struct ErrorText {
  Rc rc;
  const char* text;
};
constexpr ErrorText kErrorTexts[] = {
    {ERROR_FILE_NOT_FOUND, "No such file or directory"},
    {ERROR_PATH_NOT_FOUND, "No such file or directory"},
    {ERROR_TOO_MANY_OPEN_FILES, "Too many open files"},
    {ERROR_ACCESS_DENIED, "Permission denied"},
    {ERROR_INVALID_HANDLE, "Bad file descriptor"},
    {ERROR_NOT_ENOUGH_MEMORY, "Cannot allocate memory"},
    {ERROR_OUTOFMEMORY, "Cannot allocate memory"},
    {ERROR_WRITE_PROTECT, "Read-only file system"},
    {ERROR_HANDLE_DISK_FULL, "No space left on device"},
    {ERROR_DISK_FULL, "No space left on device"},
    {ERROR_FILE_EXISTS, "File exists"},
    {ERROR_ALREADY_EXISTS, "File exists"},
    {ERROR_INVALID_PARAMETER, "Invalid argument"},
    {ERROR_DIR_NOT_EMPTY, "Directory not empty"},
    {ERROR_FILENAME_EXCED_RANGE, "File name too long"},
    {ERROR_DIRECTORY, "Not a directory"},
    {ERROR_TOO_MANY_LINKS, "Too many links"},
};

// Windows' own description of `rc`, without the line end it carries.
std::string system_text(Rc rc) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(rc), 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string result = length != 0 ? std::string(text, length) : "Error " + std::to_string(rc);
  LocalFree(text);
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r')) result.pop_back();
  return result;
}

}  // namespace

std::string error_text(Rc rc) {
  for (const ErrorText& e : kErrorTexts) {
    if (e.rc == rc) return e.text;
  }
  return system_text(rc);
}

namespace {

// A day in FILETIME units (100 ns).
constexpr int64_t kDayTicks = 864'000'000'000LL;

std::atomic<BellFn> g_bell{nullptr};  // none on Windows, which plays the tones themselves

// Both programs' standard output and error are binary, set before main runs: a line then ends in
// LF alone, so that what they print is byte for byte what they print on Linux (the C runtime
// would otherwise write CR LF).
[[maybe_unused]] const bool g_binary_output = [] {
  _setmode(1, _O_BINARY);
  _setmode(2, _O_BINARY);
  return true;
}();

// Every open from this file shares read, write and delete, so that no station's open keeps
// another out (a Linux station through Samba included) and a rename over the file works while
// others hold it.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

int64_t qpc_frequency() {
  static const int64_t frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f.QuadPart > 0 ? f.QuadPart : 1;
  }();
  return frequency;
}

// QueryPerformanceCounter in nanoseconds: monotonic, a few tens of nanoseconds a read.
int64_t monotonic_ns() {
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  const int64_t f = qpc_frequency();
  return c.QuadPart / f * 1'000'000'000LL + c.QuadPart % f * 1'000'000'000LL / f;
}

// The local time of day at start-up as nanoseconds since the local midnight before it; the
// time-zone conversion runs once here, every later reading only adds counter time.
int64_t local_anchor_ns(int64_t* mono_at_anchor) {
  FILETIME utc, local;
  GetSystemTimePreciseAsFileTime(&utc);
  *mono_at_anchor = monotonic_ns();
  if (!FileTimeToLocalFileTime(&utc, &local)) local = utc;
  const int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(local.dwHighDateTime) << 32) |
                                             local.dwLowDateTime);
  return ticks % kDayTicks * 100;
}

// Device names that Windows resolves in every directory, whatever the extension ("CON.TXT"
// is the console): a graph name like these would reach a device instead of a file.
bool device_name(const std::string& name) {
  std::string stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* d : kDevices) {
    if (stem == d) return true;
  }
  return stem.size() == 4 && (stem.rfind("COM", 0) == 0 || stem.rfind("LPT", 0) == 0) &&
         stem[3] >= '1' && stem[3] <= '9';
}

}  // namespace

// A name with a separator, a drive or stream colon, "." / "..", or a device's name would reach
// elsewhere.
bool plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\\:\0", 4)) == std::string::npos && !device_name(name);
}

namespace {

bool usable_path(const std::string& path) {
  return !path.empty() && path.find('\0') == std::string::npos;
}

Rc last_error() {
  const DWORD e = GetLastError();
  return e != 0 ? static_cast<Rc>(e) : ERROR_GEN_FAILURE;
}

OVERLAPPED at_offset(uint64_t offset) {
  OVERLAPPED o{};
  o.Offset = static_cast<DWORD>(offset);
  o.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return o;
}

// A length of 0 reaches to the end of any file, as with POSIX record locks.
uint64_t lock_length(uint64_t offset, uint64_t length) {
  return length != 0 ? length : std::numeric_limits<uint64_t>::max() - offset;
}

// What an open handle is: only a plain file on a disk with exactly one name is ours to size or
// write. A reparse point (a symbolic link or junction, opened as itself), a device, a directory
// or a second hard link planted in the shared directory would take our data elsewhere.
Rc check_opened(HANDLE h, bool read_only) {
  if (GetFileType(h) != FILE_TYPE_DISK) return ERROR_BAD_FILE_TYPE;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return last_error();
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return ERROR_DIRECTORY;
  if (read_only) return 0;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return ERROR_CANT_RESOLVE_FILENAME;
  if (info.nNumberOfLinks != 1) return ERROR_TOO_MANY_LINKS;
  return 0;
}

FileId id_of(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber,
          (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// A suffix of six letters and digits from the system's random source.
std::string random_suffix(uint64_t bits) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";  // one case: NTFS folds
  std::string suffix;
  for (int i = 0; i < 6; ++i, bits /= 36) suffix += kChars[bits % 36];
  return suffix;
}

std::string join(const std::string& dir, const std::string& name) {
  if (dir == ".") return name;
  const char last = dir.back();
  return last == '/' || last == '\\' || last == ':' ? dir + name : dir + "/" + name;
}

// Sleeps to a deadline of the counter. Windows' default timer tick of 15.6 ms would stretch a
// 111 ms pause to 125 ms, so the wait uses a high-resolution waitable timer where the system
// has one (Windows 10 1803 and later) and the 1 ms timer period otherwise; either way the
// remaining time is measured again after every wake, so that an early wake never shortens the
// pause.
class Sleeper {
 public:
  Sleeper() {
    timer_ = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                    TIMER_ALL_ACCESS);
    if (timer_ == nullptr) {
      timeBeginPeriod(1);
      period_ = true;
      timer_ = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    }
  }
  ~Sleeper() {
    if (timer_ != nullptr) CloseHandle(timer_);
    if (period_) timeEndPeriod(1);
  }
  Sleeper(const Sleeper&) = delete;
  Sleeper& operator=(const Sleeper&) = delete;

  void until(int64_t deadline_ns) const {
    for (int64_t left; (left = deadline_ns - monotonic_ns()) > 0;) {
      LARGE_INTEGER due;
      due.QuadPart = -std::max<int64_t>(left / 100, 1);  // relative, in 100 ns
      if (timer_ == nullptr || !SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE)) {
        Sleep(static_cast<DWORD>(std::min<int64_t>(left / 1'000'000 + 1, 1000)));
        continue;
      }
      WaitForSingleObject(timer_, INFINITE);
    }
  }

 private:
  HANDLE timer_ = nullptr;
  bool period_ = false;
};

// One open file: the handle, and the file position that read, write and seek use. Every
// transfer names its offset, since a positioned ReadFile on a synchronous handle would move the
// system's file position, which read_at must not do.
struct OpenFile {
  HANDLE handle = INVALID_HANDLE_VALUE;
  uint64_t position = 0;
  std::set<std::pair<uint64_t, uint64_t>> locks;  // ranges this handle holds
};

class Win32Paths;

class Win32Env final : public Env {
 public:
  explicit Win32Env(double time_scale)
      : scale_(time_scale), anchor_ns_(local_anchor_ns(&mono_at_anchor_)) {}

  ~Win32Env() override {
    for (auto& [id, file] : files_) CloseHandle(file.handle);
  }

  Rc open(const std::string& name, OpenFlags flags, uint32_t initial_size,
          const OpenOptions& options, FileHandle* out) override {
    *out = kNoFile;
    if (options.read_only ? (flags != OpenFlags::kOpenExisting || !usable_path(name))
                          : !plain_name(name)) {
      return ERROR_INVALID_PARAMETER;
    }
    bool created = false;
    Rc rc = 0;
    HANDLE h = open_handle(name, flags, options, &created, &rc);
    if (h == INVALID_HANDLE_VALUE) return rc;
    rc = check_opened(h, options.read_only);
    if (rc == 0) rc = size_new_file(h, flags, created, initial_size);
    if (rc != 0) {
      CloseHandle(h);
      return rc;
    }
    *out = keep(h);
    return 0;
  }

  Rc close(FileHandle file) override {
    auto it = files_.find(file);
    if (it == files_.end()) return ERROR_INVALID_HANDLE;
    const BOOL closed = CloseHandle(it->second.handle);
    files_.erase(it);
    return closed ? 0 : last_error();
  }

  Rc read(FileHandle file, void* buffer, uint32_t count, uint32_t* transferred) override {
    OpenFile* f = find(file);
    if (f == nullptr) return fail_transfer(transferred);
    const Rc rc = read_at_handle(f->handle, buffer, count, f->position, transferred);
    f->position += *transferred;
    return rc;
  }
  Rc write(FileHandle file, const void* buffer, uint32_t count, uint32_t* transferred) override {
    OpenFile* f = find(file);
    if (f == nullptr) return fail_transfer(transferred);
    const Rc rc = write_at_handle(f->handle, buffer, count, f->position, transferred);
    f->position += *transferred;
    return rc;
  }
  Rc read_at(FileHandle file, void* buffer, uint32_t count, uint64_t offset,
             uint32_t* transferred) override {
    OpenFile* f = find(file);
    if (f == nullptr) return fail_transfer(transferred);
    return read_at_handle(f->handle, buffer, count, offset, transferred);
  }
  Rc write_at(FileHandle file, const void* buffer, uint32_t count, uint64_t offset,
              uint32_t* transferred) override {
    OpenFile* f = find(file);
    if (f == nullptr) return fail_transfer(transferred);
    return write_at_handle(f->handle, buffer, count, offset, transferred);
  }

  Rc seek(FileHandle file, int64_t offset) override {
    OpenFile* f = find(file);
    if (f == nullptr) return ERROR_INVALID_HANDLE;
    if (offset < 0) return ERROR_NEGATIVE_SEEK;
    f->position = static_cast<uint64_t>(offset);
    return 0;
  }

  // FlushFileBuffers sends the data and the size change to the server, as fsync does.
  Rc flush(FileHandle file) override {
    OpenFile* f = find(file);
    if (f == nullptr) return ERROR_INVALID_HANDLE;
    return FlushFileBuffers(f->handle) ? 0 : last_error();
  }

  Rc set_size(FileHandle file, uint64_t length) override {
    OpenFile* f = find(file);
    return f == nullptr ? ERROR_INVALID_HANDLE : resize(f->handle, length);
  }

  // LockFileEx locks belong to the handle, as open-file-description locks belong to their open:
  // no other handle's close drops them, and the system drops them when the process ends. Unlike
  // those, Windows refuses a second lock of the same range by the same handle, so the ranges a
  // handle holds are kept and taking one again is a success. Another Windows station's look at
  // the range (range_locked) holds it for an instant, so a refusal is tried again twice.
  Rc lock_range(FileHandle file, uint64_t offset, uint64_t length) override {
    OpenFile* f = find(file);
    if (f == nullptr) return ERROR_INVALID_HANDLE;
    length = lock_length(offset, length);
    if (f->locks.count({offset, length})) return 0;
    Rc rc = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (attempt > 0) Sleep(5);
      rc = try_lock(f->handle, offset, length, LOCKFILE_EXCLUSIVE_LOCK);
      if (rc != ERROR_LOCK_VIOLATION) break;
    }
    if (rc == 0) f->locks.insert({offset, length});
    return rc;
  }
  Rc unlock_range(FileHandle file, uint64_t offset, uint64_t length) override {
    OpenFile* f = find(file);
    if (f == nullptr) return ERROR_INVALID_HANDLE;
    length = lock_length(offset, length);
    if (f->locks.erase({offset, length}) == 0) return ERROR_NOT_LOCKED;
    OVERLAPPED o = at_offset(offset);
    return UnlockFileEx(f->handle, 0, static_cast<DWORD>(length), static_cast<DWORD>(length >> 32),
                        &o)
               ? 0
               : last_error();
  }
  // Windows has no question for a lock's holder: a shared lock is tried and given back at once.
  // Only another handle's exclusive lock refuses it; a range this handle holds is, as for an
  // open-file-description lock, not held by another.
  Rc range_locked(FileHandle file, uint64_t offset, uint64_t length, bool* held) override {
    *held = false;
    OpenFile* f = find(file);
    if (f == nullptr) return ERROR_INVALID_HANDLE;
    length = lock_length(offset, length);
    if (f->locks.count({offset, length})) return 0;
    const Rc rc = try_lock(f->handle, offset, length, 0);
    if (rc == ERROR_LOCK_VIOLATION) {
      *held = true;
      return 0;
    }
    if (rc != 0) return rc;
    OVERLAPPED o = at_offset(offset);
    UnlockFileEx(f->handle, 0, static_cast<DWORD>(length), static_cast<DWORD>(length >> 32), &o);
    return 0;
  }

  // CreateDirectoryW is atomic on a share as mkdir is: of simultaneous creators exactly one
  // succeeds. The others see ERROR_ALREADY_EXISTS, or ERROR_ACCESS_DENIED for a moment while
  // the directory is being removed; the lock counts every failure as held.
  Rc make_dir(const std::string& name) override {
    if (!plain_name(name)) return ERROR_INVALID_PARAMETER;
    return CreateDirectoryW(wide(name).c_str(), nullptr) ? 0 : last_error();
  }
  Rc remove_dir(const std::string& name) override {
    if (!plain_name(name)) return ERROR_INVALID_PARAMETER;
    return RemoveDirectoryW(wide(name).c_str()) ? 0 : last_error();
  }
  // DeleteFileW removes a symbolic link itself, never its target.
  Rc remove_file(const std::string& name) override {
    if (!plain_name(name)) return ERROR_INVALID_PARAMETER;
    return DeleteFileW(wide(name).c_str()) ? 0 : last_error();
  }
  Rc rename(const std::string& from, const std::string& to) override {
    if (!plain_name(from) || !plain_name(to)) return ERROR_INVALID_PARAMETER;
    return move_replacing(from, to);
  }

  Rc inspect_dir(const std::string& name, DirState* state) override {
    *state = DirState::kAbsent;
    if (!plain_name(name)) return ERROR_INVALID_PARAMETER;
    const DWORD attributes = GetFileAttributesW(wide(name).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return absent_or(last_error());
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      *state = DirState::kOther;
      return 0;
    }
    bool has_entries = false;
    if (Rc rc = directory_has_entries(name, &has_entries)) return absent_or(rc);
    *state = has_entries ? DirState::kNonEmptyDir : DirState::kEmptyDir;
    return 0;
  }

  Rc inspect_name(const std::string& name, PathInfo* info) override {
    *info = PathInfo{};
    return plain_name(name) ? look(name, info) : ERROR_INVALID_PARAMETER;
  }

  void sleep_ms(uint32_t ms) override { sleeper_.until(monotonic_ns() + scale_.pause_ns(ms)); }

  int64_t now_ns() override {
    return anchor_ns_ + scale_.elapsed_ns(monotonic_ns() - mono_at_anchor_);
  }

  // The measurement's read: the same clock and transfer as now_ns() and read_at(), with the
  // handle looked up once and no indirect call between them.
  TimedRead timed_read(FileHandle file, void* buffer, uint32_t count, uint64_t offset) override {
    TimedRead r;
    OpenFile* f = find(file);
    r.before_ns = now_ns();
    r.rc = f != nullptr ? read_at_handle(f->handle, buffer, count, offset, &r.got)
                        : fail_transfer(&r.got);
    r.after_ns = now_ns();
    return r;
  }

  // rand_s draws from the system's generator (RtlGenRandom); should it fail, the counter, the
  // process and a count still differ between any two runs in one directory.
  uint64_t random64() override {
    unsigned int high = 0, low = 0;
    if (rand_s(&high) == 0 && rand_s(&low) == 0) return (static_cast<uint64_t>(high) << 32) | low;
    static std::atomic<uint64_t> counter{0};
    return static_cast<uint64_t>(monotonic_ns()) ^
           static_cast<uint64_t>(GetCurrentProcessId()) << 40 ^
           counter.fetch_add(1) * 0x9E3779B97F4A7C15u;
  }

  LocalTime local_time() override {
    SYSTEMTIME t;
    GetLocalTime(&t);
    TIME_ZONE_INFORMATION zone;
    const DWORD which = GetTimeZoneInformation(&zone);
    LONG bias = zone.Bias;
    if (which == TIME_ZONE_ID_DAYLIGHT) bias += zone.DaylightBias;
    if (which == TIME_ZONE_ID_STANDARD) bias += zone.StandardBias;
    return LocalTime{
        t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, static_cast<int>(-bias * 60)};
  }

  // Windows plays the tone itself (Beep, through the sound device); the pause to the tone's end
  // keeps its length under a time scale and where no sound device plays it.
  void beep(unsigned hertz, unsigned ms) override {
    const int64_t start = monotonic_ns();
    const int64_t length = scale_.pause_ns(ms);
    if (length >= 1'000'000 && hertz >= 37 && hertz <= 32767) {
      Beep(hertz, static_cast<DWORD>(length / 1'000'000));
    }
    sleeper_.until(start + length);
  }

  PageBuffer allocate(size_t size) override { return allocate_pages(size); }

  std::string host_name() override {
    wchar_t name[256];
    DWORD size = static_cast<DWORD>(std::size(name));
    if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return "";
    return narrow(std::wstring(name, size));
  }

  // RtlGetVersion tells the real release; GetVersionEx answers as the manifest asks.
  std::string os_release() override {
    using GetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    auto get = ntdll != nullptr ? reinterpret_cast<GetVersion>(reinterpret_cast<void*>(
                                      GetProcAddress(ntdll, "RtlGetVersion")))
                                : nullptr;
    OSVERSIONINFOW v{};
    v.dwOSVersionInfoSize = sizeof v;
    if (get == nullptr || get(&v) != 0) return "Windows";
    return "Windows-" + std::to_string(v.dwMajorVersion) + "." + std::to_string(v.dwMinorVersion) +
           "." + std::to_string(v.dwBuildNumber);
  }

  // The file system of the volume that holds `dir` as Windows names it ("NTFS", "FAT32", ...);
  // a drive of another machine (a mapped share, a UNC path) says so with "remote:" before it,
  // since the server names its own disk's file system there. A RAM drive keeps its files in
  // this machine's memory; a fixed, removable or optical drive on its own disks.
  FileSystem file_system(const std::string& dir) override {
    const std::wstring path = wide(dir);
    HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    // By the handle: asking by the volume's root would read its label too, which a drive may
    // refuse.
    wchar_t type[MAX_PATH + 1];
    const bool known =
        GetVolumeInformationByHandleW(h, nullptr, 0, nullptr, nullptr, nullptr, type, MAX_PATH + 1);
    CloseHandle(h);
    if (!known) return {};
    wchar_t root[MAX_PATH + 1];
    const UINT drive =
        GetVolumePathNameW(path.c_str(), root, MAX_PATH + 1) ? GetDriveTypeW(root) : DRIVE_UNKNOWN;
    if (drive == DRIVE_REMOTE) return FileSystem{"remote:" + narrow(type), Locality::kElsewhere};
    Locality locality = Locality::kElsewhere;
    if (drive == DRIVE_RAMDISK) locality = Locality::kMemory;
    if (drive == DRIVE_FIXED || drive == DRIVE_REMOVABLE || drive == DRIVE_CDROM) {
      locality = Locality::kDisk;
    }
    return FileSystem{narrow(type), locality};
  }

 private:
  // Opens with full sharing, a reparse point as itself (a read-only open follows it, see
  // OpenOptions::read_only), never truncating. *created tells whether this call made the file;
  // a name that vanishes between the create and the open is tried again a few times.
  static HANDLE open_handle(const std::string& name, OpenFlags flags, const OpenOptions& options,
                            bool* created, Rc* rc) {
    const std::wstring w = wide(name);
    const DWORD access = options.read_only ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    if (!options.read_only) attributes |= FILE_FLAG_OPEN_REPARSE_POINT;
    if (options.direct) attributes |= FILE_FLAG_NO_BUFFERING;
    // The redirector keeps a shared file's cache coherent between clients through its leases;
    // write-through makes each write reach the server before the call returns.
    if (options.fresh) attributes |= FILE_FLAG_WRITE_THROUGH;
    *created = false;
    for (int attempt = 0; attempt < 8; ++attempt) {
      if (flags != OpenFlags::kOpenExisting) {
        HANDLE h =
            CreateFileW(w.c_str(), access, kShareAll, nullptr, CREATE_NEW, attributes, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
          *created = true;
          return h;
        }
        if (GetLastError() != ERROR_FILE_EXISTS) break;
      }
      HANDLE h =
          CreateFileW(w.c_str(), access, kShareAll, nullptr, OPEN_EXISTING, attributes, nullptr);
      if (h != INVALID_HANDLE_VALUE) return h;
      if (GetLastError() != ERROR_FILE_NOT_FOUND || flags == OpenFlags::kOpenExisting) break;
    }
    *rc = last_error();
    return INVALID_HANDLE_VALUE;
  }

  // Replace empties the old content and sets the initial size; a file this open made gets the
  // initial size; an existing file opened as existing or open-or-create is left as it is.
  static Rc size_new_file(HANDLE h, OpenFlags flags, bool created, uint32_t initial_size) {
    if (flags == OpenFlags::kReplaceOrCreate && !created) {
      if (Rc rc = resize(h, 0)) return rc;
    }
    if (flags == OpenFlags::kReplaceOrCreate || created) return resize(h, initial_size);
    return 0;
  }

  // SetEndOfFile sets the length at the system's file position, which no transfer here uses.
  static Rc resize(HANDLE h, uint64_t length) {
    if (length > static_cast<uint64_t>(std::numeric_limits<LONGLONG>::max())) {
      return ERROR_INVALID_PARAMETER;
    }
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(length);
    if (!SetFilePointerEx(h, at, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) return last_error();
    return 0;
  }

  static Rc try_lock(HANDLE h, uint64_t offset, uint64_t length, DWORD mode) {
    OVERLAPPED o = at_offset(offset);
    if (LockFileEx(h, mode | LOCKFILE_FAIL_IMMEDIATELY, 0, static_cast<DWORD>(length),
                   static_cast<DWORD>(length >> 32), &o)) {
      return 0;
    }
    const Rc rc = last_error();
    return rc == ERROR_IO_PENDING ? ERROR_LOCK_VIOLATION : rc;
  }

  // Repeats a partial transfer until the count is done or the file ends. A failure after some
  // bytes reports those bytes; the next call sees the error.
  static Rc read_at_handle(HANDLE h, void* buffer, uint32_t count, uint64_t offset,
                           uint32_t* transferred) {
    uint32_t done = 0;
    while (done < count) {
      OVERLAPPED o = at_offset(offset + done);
      DWORD n = 0;
      if (!ReadFile(h, static_cast<uint8_t*>(buffer) + done, count - done, &n, &o)) {
        const Rc rc = last_error();
        *transferred = done;
        return rc == ERROR_HANDLE_EOF || done > 0 ? 0 : rc;
      }
      if (n == 0) break;
      done += n;
    }
    *transferred = done;
    return 0;
  }

  static Rc write_at_handle(HANDLE h, const void* buffer, uint32_t count, uint64_t offset,
                            uint32_t* transferred) {
    uint32_t done = 0;
    while (done < count) {
      OVERLAPPED o = at_offset(offset + done);
      DWORD n = 0;
      if (!WriteFile(h, static_cast<const uint8_t*>(buffer) + done, count - done, &n, &o)) {
        const Rc rc = last_error();
        *transferred = done;
        return done > 0 ? 0 : rc;
      }
      if (n == 0) break;
      done += n;
    }
    *transferred = done;
    return 0;
  }

  static Rc fail_transfer(uint32_t* transferred) {
    *transferred = 0;
    return ERROR_INVALID_HANDLE;
  }

  static Rc move_replacing(const std::string& from, const std::string& to) {
    return MoveFileExW(wide(from).c_str(), wide(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? 0
               : last_error();
  }

  // Nothing there (the name, or a directory on its path) is the absent state, not a failure.
  // Windows fails a path through a file ("a.png/x.png") as one through a missing directory;
  // POSIX tells the two apart (ENOTDIR, ENOENT), and so does this: `rc` becomes
  // ERROR_DIRECTORY when the nearest parent of `path` that exists is no directory.
  static Rc through_a_file(const std::string& path, Rc rc) {
    if (rc != ERROR_PATH_NOT_FOUND && rc != ERROR_FILE_NOT_FOUND) return rc;
    std::string parent = path;
    for (size_t cut; (cut = parent.find_last_of("/\\")) != std::string::npos;) {
      parent.resize(cut);
      if (parent.empty() || parent.back() == ':') break;  // a root: a directory
      const DWORD attributes = GetFileAttributesW(wide(parent).c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES) continue;
      return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? rc : ERROR_DIRECTORY;
    }
    return rc;
  }

  // The object is opened as itself (a link not followed) with no access to its data, which
  // neither blocks nor changes anything.
  static Rc look(const std::string& path, PathInfo* info) {
    HANDLE h =
        CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return absent_or(through_a_file(path, last_error()));
    BY_HANDLE_FILE_INFORMATION by_handle;
    const DWORD type = GetFileType(h);
    const bool known = GetFileInformationByHandle(h, &by_handle);
    const Rc rc = known ? 0 : last_error();
    CloseHandle(h);
    if (!known) return rc;
    const DWORD a = by_handle.dwFileAttributes;
    info->kind = (a & FILE_ATTRIBUTE_REPARSE_POINT) ? PathKind::kSymlink
                 : (a & FILE_ATTRIBUTE_DIRECTORY)   ? PathKind::kDirectory
                 : type != FILE_TYPE_DISK           ? PathKind::kDevice
                                                    : PathKind::kRegular;
    info->id = id_of(by_handle);
    // Windows has no mode bits: the read-only attribute is the one write permission it keeps.
    info->permissions = (a & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    return 0;
  }

  static Rc absent_or(Rc rc) {
    return rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND ? 0 : rc;
  }

  static Rc directory_has_entries(const std::string& name, bool* has_entries) {
    *has_entries = false;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW(wide(name + "\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return last_error();
    do {
      if (std::wcscmp(entry.cFileName, L".") != 0 && std::wcscmp(entry.cFileName, L"..") != 0) {
        *has_entries = true;
        break;
      }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return 0;
  }

  friend class Win32Paths;

  FileHandle keep(HANDLE h) {
    const FileHandle id = next_id_++;
    files_[id].handle = h;
    return id;
  }

  OpenFile* find(FileHandle file) {
    auto it = files_.find(file);
    return it == files_.end() ? nullptr : &it->second;
  }

  const TimeScale scale_;
  int64_t mono_at_anchor_ = 0;
  const int64_t anchor_ns_;
  Sleeper sleeper_;
  std::map<FileHandle, OpenFile> files_;
  FileHandle next_id_ = 3;  // handles look like descriptors; 0 to 2 are never handed out
};

// The paths on the handles of a Win32Env, whose table of open files they share.
class Win32Paths final : public Paths {
 public:
  explicit Win32Paths(Win32Env& env) : env_(env) {}

  Rc inspect_path(const std::string& path, PathInfo* info) override {
    *info = PathInfo{};
    return usable_path(path) ? Win32Env::look(path, info) : ERROR_INVALID_PARAMETER;
  }

  Rc file_id(FileHandle file, FileId* id) override {
    *id = FileId{};
    OpenFile* f = env_.find(file);
    if (f == nullptr) return ERROR_INVALID_HANDLE;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(f->handle, &info)) return last_error();
    *id = id_of(info);
    return 0;
  }

  // CREATE_NEW never opens what exists, a link included.
  Rc create_temp(const std::string& dir, const std::string& prefix, FileHandle* out,
                 std::string* path) override {
    *out = kNoFile;
    if (!usable_path(dir) || prefix.find_first_of("/\\:") != std::string::npos) {
      return ERROR_INVALID_PARAMETER;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string candidate = join(dir, prefix + random_suffix(env_.random64()));
      HANDLE h = CreateFileW(wide(candidate).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll,
                             nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h != INVALID_HANDLE_VALUE) {
        *out = env_.keep(h);
        *path = std::move(candidate);
        return 0;
      }
      if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
        return last_error();
      }
    }
    return ERROR_FILE_EXISTS;
  }

  // Of the mode bits Windows keeps only whether anybody may write: no write bit at all sets the
  // read-only attribute, any write bit clears it.
  Rc set_permissions(FileHandle file, uint32_t permissions) override {
    OpenFile* f = env_.find(file);
    if (f == nullptr) return ERROR_INVALID_HANDLE;
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandleEx(f->handle, FileBasicInfo, &basic, sizeof basic)) {
      return last_error();
    }
    DWORD a = basic.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if ((permissions & 0222) == 0) a |= FILE_ATTRIBUTE_READONLY;
    basic.FileAttributes = a != 0 ? a : FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(f->handle, FileBasicInfo, &basic, sizeof basic)
               ? 0
               : last_error();
  }

  // A directory's entries cannot be flushed on their own on Windows; the rename that needs it
  // (rename_path) is made with MOVEFILE_WRITE_THROUGH, which returns once it is on the disk.
  Rc flush_dir(const std::string& dir) override {
    return usable_path(dir) ? 0 : ERROR_INVALID_PARAMETER;
  }

  // MoveFileExW replaces the name `to` itself: a link there goes, its target stays as it was.
  Rc rename_path(const std::string& from, const std::string& to) override {
    if (!usable_path(from) || !usable_path(to)) return ERROR_INVALID_PARAMETER;
    return Win32Env::move_replacing(from, to);
  }

  Rc remove_path(const std::string& path) override {
    if (!usable_path(path)) return ERROR_INVALID_PARAMETER;
    return DeleteFileW(wide(path).c_str()) ? 0 : last_error();
  }

 private:
  Win32Env& env_;
};

}  // namespace

void set_bell(BellFn bell) { g_bell.store(bell); }

void ring_bell() {
  if (BellFn bell = g_bell.load()) bell();
}

std::unique_ptr<Env> make_system_env(double time_scale) {
  return std::make_unique<Win32Env>(time_scale);
}

// Null for an Env that make_system_env did not make: its handles are no Win32Env's.
std::unique_ptr<Paths> make_system_paths(Env& env) {
  auto* win32 = dynamic_cast<Win32Env*>(&env);
  return win32 != nullptr ? std::make_unique<Win32Paths>(*win32) : nullptr;
}

}  // namespace platform
