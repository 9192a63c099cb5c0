// The in-memory Env for tests: see env_fake.h.
#include "platform/os/env_fake.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/screen/signal_files.h"

namespace platform {

namespace {

// A lock length of 0 reaches to the end of any file, as with POSIX record locks.
uint64_t range_end(uint64_t offset, uint64_t length) {
  // Testing offset against max - length, rather than adding first, keeps the check itself from
  // wrapping. The result is an exclusive end: offset 10 with length 5 gives 15, so the range
  // covers bytes 10 to 14.
  if (length == 0 || offset > std::numeric_limits<uint64_t>::max() - length) {
    return std::numeric_limits<uint64_t>::max();
  }
  return offset + length;
}

std::string range_text(uint64_t offset, uint64_t length) {
  return std::to_string(offset) + "+" + std::to_string(length);
}

const char* flags_text(OpenFlags flags) {
  switch (flags) {
    case OpenFlags::kOpenExisting:
      return "existing";
    case OpenFlags::kOpenOrCreate:
      return "open-or-create";
    case OpenFlags::kReplaceOrCreate:
      return "replace";
  }
  return "?";
}

}  // namespace

// The contents of one file, shared by its name in files_ and by the handles open on it. Its
// address is also the file's identity: conflicts, look and file_id go by it, so code that changes
// a file must edit the Data in place and not swap in a new one.
struct FakeEnv::Data {
  std::vector<uint8_t> bytes;
  uint32_t permissions = 0644;
};

// One per open, so two opens of the same file have separate positions and locks but common bytes.
// The locks live in here and go when the handle is erased.
struct FakeEnv::Handle {
  std::string name;  // the name it was opened under (for the record)
  std::shared_ptr<Data> data;
  uint64_t position = 0;
  bool direct = false;
  bool read_only = false;
  // Half-open: begin is inside the range and end is the first byte after it.
  struct Range {
    uint64_t begin, end;
  };
  std::vector<Range> locks;
};

// Constructor and destructor are defined here, after Data and Handle, because destroying a
// unique_ptr<Handle> needs the complete type, which the header only declares.
FakeEnv::FakeEnv() = default;
FakeEnv::~FakeEnv() = default;

// Callers that can fail run this before they change files, handles or locks, which is why an
// injected failure leaves the state as it was. The first matching entry in order of injection
// applies, and one call uses up one of its times.
Rc FakeEnv::record(std::string call) {
  for (auto it = failures_.begin(); it != failures_.end(); ++it) {
    if (call.compare(0, it->prefix.size(), it->prefix) == 0) {
      // Copied out before the erase below, which invalidates the iterator.
      const Rc rc = it->rc;
      if (--it->times <= 0) failures_.erase(it);
      calls.push_back(std::move(call));
      return rc;
    }
  }
  calls.push_back(std::move(call));
  return 0;
}

// Reads and writes: the failure check always runs, the record only when asked for.
Rc FakeEnv::note_transfer(std::string call, uint32_t* count) {
  // The caller has already built the record text, so it keeps the count that was asked for even
  // when *count is lowered here. A call can match both a shortening and a failure; it then uses up
  // one of each.
  for (auto it = shortenings_.begin(); it != shortenings_.end(); ++it) {
    if (call.compare(0, it->prefix.size(), it->prefix) == 0) {
      *count = std::min(*count, static_cast<uint32_t>(it->rc));
      if (--it->times <= 0) shortenings_.erase(it);
      break;
    }
  }
  // record both matches failures and appends, so the entry is added first and cut off again when
  // transfers are not to be kept.
  const size_t before = calls.size();
  const Rc rc = record(std::move(call));
  if (!record_transfers) calls.resize(before);
  return rc;
}

void FakeEnv::shorten(const std::string& prefix, uint32_t count, int times) {
  // Capped at INT32_MAX so that the limit fits a signed 32-bit value while it is kept in the rc
  // field.
  shortenings_.push_back({prefix, static_cast<Rc>(std::min<uint32_t>(count, INT32_MAX)), times});
}

// Plain prefix matching: "rename" also catches "rename_path A B", and "lock" also catches "locked?
// ...". End the prefix with a space, as in "rename ", to hit one kind of call.
void FakeEnv::fail(const std::string& prefix, Rc rc, int times) {
  failures_.push_back({prefix, rc, times});
}

std::vector<std::string> FakeEnv::calls_starting(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const auto& c : calls) {
    if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
  }
  return out;
}

int FakeEnv::count_calls(const std::string& call) const {
  return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

// Null for a number that is not open. The pointer stays good while other handles come and go,
// since the map holds each Handle through a unique_ptr, but not past the erase of this one.
FakeEnv::Handle* FakeEnv::handle(FileHandle file) {
  auto it = handles_.find(file);
  return it == handles_.end() ? nullptr : it->second.get();
}

// A number that is not open gives text such as "#7", so a call on a closed handle still leaves a
// readable record before it fails with EBADF.
std::string FakeEnv::name_of(FileHandle file) {
  Handle* h = handle(file);
  if (h) return h->name;
  // Built in two steps: GCC 12 at -O3 warns falsely (-Wrestrict) about "#" + std::string.
  std::string unknown = "#";
  unknown += std::to_string(file);
  return unknown;
}

Rc FakeEnv::open_data(const std::string& name, OpenFlags flags, uint32_t initial_size,
                      std::shared_ptr<Data>* out) {
  // A directory and a file cannot share a name, so the directory is ruled out before a file could
  // be created under it.
  if (dirs_.count(name)) return EISDIR;
  auto it = files_.find(name);
  if (it == files_.end()) {
    if (flags == OpenFlags::kOpenExisting) return kRcNotFound;
    auto data = std::make_shared<Data>();
    data->bytes.assign(initial_size, 0);
    it = files_.emplace(name, std::move(data)).first;
  } else if (flags == OpenFlags::kReplaceOrCreate) {
    // Overwritten in place: handles already open on the file see the new contents, and its
    // permissions and identity stay. With kOpenOrCreate an existing file keeps its bytes, and
    // initial_size is ignored.
    it->second->bytes.assign(initial_size, 0);
  }
  *out = it->second;
  return 0;
}

Rc FakeEnv::open(const std::string& name, OpenFlags flags, uint32_t initial_size,
                 const OpenOptions& options, FileHandle* out) {
  std::string call = "open " + name + " " + flags_text(flags) + " " + std::to_string(initial_size);
  if (options.read_only) call += " read-only";
  if (options.direct) call += " direct";
  if (options.fresh) call += " fresh";
  *out = kNoFile;
  if (Rc rc = record(std::move(call))) return rc;
  // Both refusals come before open_data, so a refused open neither creates nor empties a file. The
  // fresh option affects only the record text.
  if (options.direct && !direct_supported) return kRcRefused;
  if (options.read_only && flags != OpenFlags::kOpenExisting) return kRcRefused;
  std::shared_ptr<Data> data;
  if (Rc rc = open_data(name, flags, initial_size, &data)) return rc;
  auto h = std::make_unique<Handle>();
  h->name = name;
  h->data = std::move(data);
  h->direct = options.direct;
  h->read_only = options.read_only;
  *out = next_handle_++;
  // Numbers only count up from next_handle_ and are not reused, so a stale handle gives EBADF
  // instead of reaching a file opened later.
  handles_.emplace(*out, std::move(h));
  return 0;
}

// The name is looked up for the record while the handle still exists. Erasing the handle also
// releases its locks and its share of the data; an injected failure leaves it open with its locks
// held.
Rc FakeEnv::close(FileHandle file) {
  if (Rc rc = record("close " + name_of(file))) return rc;
  return handles_.erase(file) ? 0 : EBADF;
}

Rc FakeEnv::read_at(FileHandle file, void* buffer, uint32_t count, uint64_t offset,
                    uint32_t* transferred) {
  *transferred = 0;
  if (Rc rc = note_transfer(
          "read " + name_of(file) + " " + std::to_string(count) + "@" + std::to_string(offset),
          &count)) {
    return rc;
  }
  Handle* h = handle(file);
  if (!h) return EBADF;
  // The test for zero comes first because it guards the two modulo operations.
  if (h->direct && direct_alignment != 0 &&
      (count % direct_alignment != 0 || offset % direct_alignment != 0)) {
    return kRcRefused;
  }
  const auto& bytes = h->data->bytes;
  // Reading at or past the end is success with 0 bytes transferred, the usual sign of end of file.
  if (offset >= bytes.size()) return 0;
  // Cut to what is left: 24 bytes at offset 16 of a 32-byte file gives 16.
  const uint64_t n = std::min<uint64_t>(count, bytes.size() - offset);
  std::memcpy(buffer, bytes.data() + offset, n);
  *transferred = static_cast<uint32_t>(n);
  return 0;
}

Rc FakeEnv::write_at(FileHandle file, const void* buffer, uint32_t count, uint64_t offset,
                     uint32_t* transferred) {
  *transferred = 0;
  if (Rc rc = note_transfer(
          "write " + name_of(file) + " " + std::to_string(count) + "@" + std::to_string(offset),
          &count)) {
    return rc;
  }
  Handle* h = handle(file);
  if (!h || h->read_only) return EBADF;
  auto& bytes = h->data->bytes;
  // A write past the end fills the gap with zeros: 4 bytes at offset 10 of a 3-byte file make it
  // 14 long, with bytes 3 to 9 zero.
  if (bytes.size() < offset + count) bytes.resize(offset + count, 0);
  // An empty write may come with a null buffer, which memcpy must not be given.
  if (count > 0) std::memcpy(bytes.data() + offset, buffer, count);
  *transferred = count;
  return 0;
}

// Built on read_at, so the record shows the current position as the offset. With an unknown handle
// the offset is 0 and read_at supplies the EBADF.
Rc FakeEnv::read(FileHandle file, void* buffer, uint32_t count, uint32_t* transferred) {
  Handle* h = handle(file);
  const uint64_t at = h ? h->position : 0;
  const Rc rc = read_at(file, buffer, count, at, transferred);
  // Moves by the bytes really transferred: after a short read the next one continues where it
  // stopped, and after a failure the position is unchanged, since read_at sets *transferred to 0
  // first.
  if (h) h->position += *transferred;
  return rc;
}

Rc FakeEnv::write(FileHandle file, const void* buffer, uint32_t count, uint32_t* transferred) {
  Handle* h = handle(file);
  const uint64_t at = h ? h->position : 0;
  const Rc rc = write_at(file, buffer, count, at, transferred);
  if (h) h->position += *transferred;
  return rc;
}

Rc FakeEnv::seek(FileHandle file, int64_t offset) {
  if (Rc rc = record("seek " + name_of(file) + " " + std::to_string(offset))) return rc;
  Handle* h = handle(file);
  if (!h) return EBADF;
  // A negative offset leaves the position alone. One past the end is accepted: reads there return
  // 0 bytes, and a write fills the gap.
  if (offset < 0) return kRcRefused;
  h->position = static_cast<uint64_t>(offset);
  return 0;
}

Rc FakeEnv::flush(FileHandle file) {
  if (Rc rc = record("flush " + name_of(file))) return rc;
  return handle(file) ? 0 : EBADF;
}

Rc FakeEnv::set_size(FileHandle file, uint64_t length) {
  if (Rc rc = record("set_size " + name_of(file) + " " + std::to_string(length))) return rc;
  Handle* h = handle(file);
  if (!h || h->read_only) return EBADF;
  // Cuts the tail or adds zeros. The positions of open handles are not adjusted.
  h->data->bytes.resize(length, 0);
  return 0;
}

// Locks of other handles on the same file conflict; a handle never conflicts with itself, as
// with open-file-description locks.
bool FakeEnv::conflicts(const Handle& self, uint64_t offset, uint64_t length) const {
  const uint64_t end = range_end(offset, length);
  for (const auto& [fd, other] : handles_) {
    // Files are compared by their Data, not by name, so a lock follows its file through a rename,
    // and a new file under a deleted file's name starts without locks.
    if (other.get() == &self || other->data != self.data) continue;
    for (const auto& r : other->locks) {
      // Ranges that only touch do not conflict: with 0 to 10 held, a request for 10 to 20 fails
      // the test 10 < 10.
      if (r.begin < end && offset < r.end) return true;
    }
  }
  return false;
}

Rc FakeEnv::lock_range(FileHandle file, uint64_t offset, uint64_t length) {
  if (Rc rc = record("lock " + name_of(file) + " " + range_text(offset, length))) return rc;
  if (lock_error) return lock_error;
  Handle* h = handle(file);
  if (!h) return EBADF;
  if (conflicts(*h, offset, length)) return kRcLockHeld;
  // Ranges are not merged, so one handle may hold overlapping or repeated ones; unlock_range cuts
  // all of them.
  h->locks.push_back({offset, range_end(offset, length)});
  return 0;
}

Rc FakeEnv::unlock_range(FileHandle file, uint64_t offset, uint64_t length) {
  if (Rc rc = record("unlock " + name_of(file) + " " + range_text(offset, length))) return rc;
  if (lock_error) return lock_error;
  Handle* h = handle(file);
  if (!h) return EBADF;
  const uint64_t end = range_end(offset, length);
  // Built as a new list because one range can become two. Unlocking 40+20 from a lock on 0 to 100
  // leaves 0 to 40 and 60 to 100; unlocking what is not held succeeds and changes nothing.
  std::vector<Handle::Range> kept;
  for (const auto& r : h->locks) {
    if (r.end <= offset || end <= r.begin) {
      kept.push_back(r);
      continue;
    }
    if (r.begin < offset) kept.push_back({r.begin, offset});
    if (end < r.end) kept.push_back({end, r.end});
  }
  h->locks = std::move(kept);
  return 0;
}

Rc FakeEnv::range_locked(FileHandle file, uint64_t offset, uint64_t length, bool* held) {
  *held = false;
  if (Rc rc = record("locked? " + name_of(file) + " " + range_text(offset, length))) return rc;
  if (lock_error) return lock_error;
  Handle* h = handle(file);
  if (!h) return EBADF;
  *held = conflicts(*h, offset, length);
  return 0;
}

Rc FakeEnv::make_dir(const std::string& name) {
  if (Rc rc = record("mkdir " + name)) return rc;
  if (dirs_.count(name) || files_.count(name)) return EEXIST;
  dirs_[name] = true;
  return 0;
}

bool FakeEnv::has_entries(const std::string& dir) const {
  const std::string prefix = dir + "/";
  // The map is sorted, so the first name not below "DIR/" is an entry of DIR if there is one. The
  // slash keeps "DIR2/A" from counting.
  auto it = files_.lower_bound(prefix);
  return it != files_.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

Rc FakeEnv::remove_dir(const std::string& name) {
  if (Rc rc = record("rmdir " + name)) return rc;
  if (files_.count(name)) return ENOTDIR;
  if (dirs_.count(name) && has_entries(name)) return ENOTEMPTY;
  return dirs_.erase(name) ? 0 : kRcNotFound;
}

Rc FakeEnv::inspect_dir(const std::string& name, DirState* state) {
  *state = DirState::kAbsent;
  if (Rc rc = record("inspect " + name)) return rc;
  if (files_.count(name)) {
    *state = DirState::kOther;
  } else if (dirs_.count(name)) {
    *state = has_entries(name) ? DirState::kNonEmptyDir : DirState::kEmptyDir;
  }
  return 0;
}

// As on POSIX: the name goes, open handles keep the data.
Rc FakeEnv::remove_file(const std::string& name) {
  if (Rc rc = record("delete " + name)) return rc;
  if (dirs_.count(name)) return EISDIR;
  return files_.erase(name) ? 0 : kRcNotFound;
}

Rc FakeEnv::rename(const std::string& from, const std::string& to) {
  if (Rc rc = record("rename " + from + " " + to)) return rc;
  return move_file(from, to);
}

// Only the name moves: open handles, locks and the file's identity stay with the data. A file
// already named `to` loses its name, but handles open on it keep its bytes.
Rc FakeEnv::move_file(const std::string& from, const std::string& to) {
  auto it = files_.find(from);
  if (it == files_.end()) return kRcNotFound;
  if (dirs_.count(to)) return EISDIR;
  // This copy keeps the data alive across the erase. Erasing before inserting also lets a rename
  // of a file to its own name keep the file.
  auto data = it->second;
  files_.erase(it);
  files_[to] = std::move(data);
  return 0;
}

Rc FakeEnv::inspect_name(const std::string& name, PathInfo* info) {
  *info = PathInfo{};
  if (Rc rc = record("inspect_name " + name)) return rc;
  return look(name, info);
}

Rc FakeEnv::inspect_path(const std::string& path, PathInfo* info) {
  *info = PathInfo{};
  if (Rc rc = record("inspect_path " + path)) return rc;
  return look(path, info);
}

Rc FakeEnv::look(const std::string& path, PathInfo* info) const {
  if (dirs_.count(path) || path == ".") {
    info->kind = PathKind::kDirectory;
    info->permissions = 0755;
    return 0;
  }
  auto it = files_.find(path);
  // A missing path is not an error: the result is 0, with *info as the caller reset it.
  if (it == files_.end()) return 0;
  info->kind = PathKind::kRegular;
  // The same value as file_id gives for a handle on this file, so comparing the two tells whether
  // a name still leads to the open file. It holds while the data lives; a later file may get a
  // freed address.
  info->id = {1, reinterpret_cast<uintptr_t>(it->second.get())};
  info->permissions = it->second->permissions;
  return 0;
}

Rc FakeEnv::file_id(FileHandle file, FileId* id) {
  *id = FileId{};
  if (Rc rc = record("file_id " + name_of(file))) return rc;
  Handle* h = handle(file);
  if (!h) return EBADF;
  *id = {1, reinterpret_cast<uintptr_t>(h->data.get())};
  return 0;
}

Rc FakeEnv::create_temp(const std::string& dir, const std::string& prefix, FileHandle* out,
                        std::string* path) {
  *out = kNoFile;
  if (Rc rc = record("create_temp " + dir + " " + prefix)) return rc;
  if (dir != "." && !dirs_.count(dir)) return files_.count(dir) ? ENOTDIR : kRcNotFound;
  std::string name;
  do {
    // The counter is not reset, so a deleted temporary name does not come back. With the counter
    // at 7, directory "LAB" and prefix "T", the name is "LAB/T000007"; in "." it is "T000007", as
    // names at the top carry no directory part.
    std::string number = std::to_string(++temp_counter_);
    name = (dir == "." ? "" : dir + "/") + prefix + std::string(6 - number.size(), '0') + number;
  } while (files_.count(name) || dirs_.count(name));
  auto h = std::make_unique<Handle>();
  h->name = name;
  h->data = std::make_shared<Data>();
  // The name and the handle share one Data, so bytes written through the handle show up under the
  // name.
  files_.emplace(name, h->data);
  *out = next_handle_++;
  handles_.emplace(*out, std::move(h));
  *path = name;
  return 0;
}

Rc FakeEnv::set_permissions(FileHandle file, uint32_t permissions) {
  // Large enough because the mask leaves nine bits, at most three octal digits and the terminator.
  // The bits are stored for inspection; open does not check them.
  char octal[8];
  std::snprintf(octal, sizeof octal, "%o", permissions & 0777);
  if (Rc rc = record("chmod " + name_of(file) + " " + octal)) return rc;
  Handle* h = handle(file);
  if (!h) return EBADF;
  h->data->permissions = permissions & 0777;
  return 0;
}

Rc FakeEnv::flush_dir(const std::string& dir) {
  if (Rc rc = record("flush_dir " + dir)) return rc;
  return dir == "." || dirs_.count(dir) ? 0 : kRcNotFound;
}

Rc FakeEnv::rename_path(const std::string& from, const std::string& to) {
  if (Rc rc = record("rename_path " + from + " " + to)) return rc;
  return move_file(from, to);
}

Rc FakeEnv::remove_path(const std::string& path) {
  if (Rc rc = record("remove_path " + path)) return rc;
  if (dirs_.count(path)) return EISDIR;
  return files_.erase(path) ? 0 : kRcNotFound;
}

void FakeEnv::sleep_ms(uint32_t ms) {
  record("sleep " + std::to_string(ms));
  // Sleeping only moves the clock. slept_ms_ is kept apart because advance_ms, beep and clock
  // reads move the clock too.
  slept_ms_ += ms;
  clock_ms_ += ms;
}

void FakeEnv::advance_ms(int64_t ms) { clock_ms_ += ms; }

namespace {
// Stands in for the hook while it runs: a hook may replace or clear itself safely.
struct RunningHook {
  void operator()(FakeEnv&) const {}
};
}  // namespace

int64_t FakeEnv::now_ns() {
  clock_ms_ += advance_per_read_ms;
  if (on_clock_read) {
    // The hook runs from a local copy, so it can assign on_clock_read without destroying the
    // function that is running. If it calls now_ns itself, it meets the RunningHook, which does
    // nothing, and so does not recurse.
    std::function<void(FakeEnv&)> hook = std::move(on_clock_read);
    on_clock_read = RunningHook{};
    hook(*this);
    // If the marker is still there, the hook left on_clock_read alone and is put back for the next
    // read. Otherwise what it assigned, or the cleared state, stands.
    if (on_clock_read.target<RunningHook>() != nullptr) on_clock_read = std::move(hook);
  }
  // Read after the hook, so time that the hook adds is part of this result.
  return clock_ms_ * 1'000'000;
}

uint64_t FakeEnv::random64() {
  // Planted values do not touch random_state_, so the fixed sequence goes on afterwards as if they
  // had not been drawn.
  if (!random_values.empty()) {
    const uint64_t value = random_values.front();
    random_values.erase(random_values.begin());
    return value;
  }
  random_state_ = random_state_ * 6364136223846793005u + 1442695040888963407u;
  return random_state_;
}

Env::LocalTime FakeEnv::local_time() {
  LocalTime t = local_date;
  // The starting 36,000,000 ms give 36,000 s, which is 10:00:00. Past midnight only the time
  // wraps: 90,000,000 ms give 01:00:00, still on local_date.
  const int64_t seconds = clock_ms_ / 1000 % 86400;
  t.hour = static_cast<int>(seconds / 3600);
  t.minute = static_cast<int>(seconds / 60 % 60);
  t.second = static_cast<int>(seconds % 60);
  return t;
}

void FakeEnv::signal_now(int sig) {
  const ArmedWrite w = armed_write();
  // An empty name means that no write is arranged, so the signal has no effect on the files.
  if (w.name.empty()) return;
  // The POSIX numbers, which the Windows console passes too (its C library names no SIGHUP).
  constexpr int kHangup = 1, kInterrupt = 2;
  const std::string& text = sig == kHangup      ? w.texts.hangup
                            : sig == kInterrupt ? w.texts.interrupt
                                                : w.texts.terminate;
  plant_file(w.temp, std::vector<uint8_t>(text.begin(), text.end()));
  // Planting leaves no record, but this rename does, and it can be made to fail; the planted file
  // then stays under its temporary name.
  rename(w.temp, w.name);
}

void FakeEnv::beep(unsigned hertz, unsigned ms) {
  record("beep " + std::to_string(hertz) + " " + std::to_string(ms));
  // The clock moves by the length of the tone, as if the call had waited for it; slept_ms_ is not
  // changed.
  clock_ms_ += ms;
}

PageBuffer FakeEnv::allocate(size_t size) {
  record("allocate " + std::to_string(size));
  if (allocation_fails) return PageBuffer{};
  return allocate_pages(size);
}

void FakeEnv::plant_file(const std::string& name, std::vector<uint8_t> bytes) {
  auto it = files_.find(name);
  if (it != files_.end()) {
    // Replaced in place, so handles already open on the file see the new bytes, as if another
    // process had written them, and its permissions, locks and identity stay.
    it->second->bytes = std::move(bytes);
    return;
  }
  auto data = std::make_shared<Data>();
  data->bytes = std::move(bytes);
  files_.emplace(name, std::move(data));
}

void FakeEnv::plant_dir(const std::string& name) { dirs_[name] = true; }

std::optional<std::vector<uint8_t>> FakeEnv::file(const std::string& name) const {
  auto it = files_.find(name);
  if (it == files_.end()) return std::nullopt;
  // A copy, so later writes to the file do not change what the test holds.
  return it->second->bytes;
}

uint32_t FakeEnv::permissions(const std::string& name) const {
  auto it = files_.find(name);
  return it == files_.end() ? 0 : it->second->permissions;
}

bool FakeEnv::file_exists(const std::string& name) const { return files_.count(name) > 0; }
bool FakeEnv::dir_exists(const std::string& name) const { return dirs_.count(name) > 0; }

std::vector<std::string> FakeEnv::listing() const {
  std::vector<std::string> out;
  for (const auto& [name, data] : files_) out.push_back(name);
  for (const auto& [name, flag] : dirs_) out.push_back(name + "/");
  // Needed although both maps are sorted, since the directories were appended after all the files.
  std::sort(out.begin(), out.end());
  return out;
}

Rc FakeEnv::plant_foreign_lock(const std::string& name, uint64_t offset, uint64_t length) {
  if (lock_error) return lock_error;
  auto it = files_.find(name);
  if (it == files_.end()) return kRcNotFound;
  auto h = std::make_unique<Handle>();
  h->name = name;
  h->data = it->second;
  if (conflicts(*h, offset, length)) return kRcLockHeld;
  h->locks.push_back({offset, range_end(offset, length)});
  // Drawn from the same counter as open, so the next opened file gets a higher number than it
  // would without the foreign lock.
  const FileHandle id = next_handle_++;
  handles_.emplace(id, std::move(h));
  foreign_.push_back(id);
  return 0;
}

void FakeEnv::release_foreign_locks() {
  // Erasing the hidden handle is what frees its lock, as in close, but without a record.
  for (FileHandle id : foreign_) handles_.erase(id);
  foreign_.clear();
}

}  // namespace platform
