// An in-memory Env for tests, and the Paths on its handles: files and directories in memory, a
// fake clock that moves at once when code sleeps, byte-range locks per handle, and a record of
// every call of either a test can assert on.
//
// Single-threaded: one test drives it from one thread (the station runs one thread).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/env.h"
#include "platform/os/paths.h"

namespace platform {

class FakeEnv : public Env, public Paths {
 public:
  // The clock starts at 10:00:00.000 unless set_clock_ms says otherwise.
  FakeEnv();
  ~FakeEnv() override;

  Rc open(const std::string& name, OpenFlags flags, uint32_t initial_size,
          const OpenOptions& options, FileHandle* out) override;
  Rc close(FileHandle file) override;
  Rc read(FileHandle file, void* buffer, uint32_t count, uint32_t* transferred) override;
  Rc write(FileHandle file, const void* buffer, uint32_t count, uint32_t* transferred) override;
  Rc read_at(FileHandle file, void* buffer, uint32_t count, uint64_t offset,
             uint32_t* transferred) override;
  Rc write_at(FileHandle file, const void* buffer, uint32_t count, uint64_t offset,
              uint32_t* transferred) override;
  Rc seek(FileHandle file, int64_t offset) override;
  Rc flush(FileHandle file) override;
  Rc set_size(FileHandle file, uint64_t length) override;
  Rc lock_range(FileHandle file, uint64_t offset, uint64_t length) override;
  Rc unlock_range(FileHandle file, uint64_t offset, uint64_t length) override;
  Rc range_locked(FileHandle file, uint64_t offset, uint64_t length, bool* held) override;
  Rc make_dir(const std::string& name) override;
  Rc remove_dir(const std::string& name) override;
  Rc remove_file(const std::string& name) override;
  Rc rename(const std::string& from, const std::string& to) override;
  // A file planted under "DIR/name" is an entry of directory DIR (see plant_file).
  Rc inspect_dir(const std::string& name, DirState* state) override;
  // As inspect_path, recorded as "inspect_name NAME".
  Rc inspect_name(const std::string& name, PathInfo* info) override;
  // Paths are names as the fake keeps them ("DIR/name" for a file in a planted directory DIR;
  // "." is the top). Only files and directories exist here: no links, FIFOs or devices. Every
  // file is its own (no hard links); a new file's permissions are 0644 (as under umask 022).
  Rc inspect_path(const std::string& path, PathInfo* info) override;
  Rc file_id(FileHandle file, FileId* id) override;
  // The name is `prefix` and a six-digit counter; `dir` must be "." or a planted directory.
  Rc create_temp(const std::string& dir, const std::string& prefix, FileHandle* out,
                 std::string* path) override;
  Rc set_permissions(FileHandle file, uint32_t permissions) override;
  Rc flush_dir(const std::string& dir) override;
  Rc rename_path(const std::string& from, const std::string& to) override;
  Rc remove_path(const std::string& path) override;
  void sleep_ms(uint32_t ms) override;
  int64_t now_ns() override;
  // Deterministic: the next value of a fixed sequence, unless random_values holds one to give.
  uint64_t random64() override;
  // The day of `local_date` at the fake clock's time of day (modulo a day), with its offset.
  LocalTime local_time() override;
  // Plays a signal's part of the file that platform::write_at_signal arranged (the process-wide
  // arrangement, see platform/screen/signal_files.h) on the fake files: planted, then renamed.
  void signal_now(int sig);
  void beep(unsigned hertz, unsigned ms) override;
  PageBuffer allocate(size_t size) override;
  // The facts below, fixed; not recorded as calls, since they touch no shared object.
  std::string host_name() override { return host; }
  std::string os_release() override { return system; }
  FileSystem file_system(const std::string&) override { return drive; }
  std::string host = "fake-host";
  std::string system = "Fake-1.0";
  FileSystem drive{"fakefs", Locality::kElsewhere};

  // --- The record. One string per call, in call order, e.g.
  //   "open TALVORIX.SYN open-or-create 24" (flags "existing", "open-or-create" or "replace";
  //   " read-only", " direct", " fresh" appended when asked), "close TALVORIX.SYN",
  //   "read TALVORIX.SYN 24@0", "write TALVORIX.SYN 24@0" (count@offset, for both the
  //   positioned and the file-position forms), "seek TALVORIX.SYN 0", "flush TALVORIX.SYN",
  //   "set_size TALVORIX.SYN 32", "lock TALVORIX.SYN 1000000+1",
  //   "unlock ...", "locked? ...",
  //   "mkdir TALVORIX.$$$", "rmdir TALVORIX.$$$", "inspect TALVORIX.$$$", "delete TALVORIX.DAT",
  //   "rename A B", "inspect_name LAB2.JSON", "sleep 101", "beep 440 100", "allocate 4096"; for
  //   paths "inspect_path P",
  //   "file_id P", "create_temp DIR PREFIX", "chmod P 644" (octal), "flush_dir DIR",
  //   "rename_path A B", "remove_path P".
  // Clock reads are never recorded. Reads and writes are recorded unless record_transfers is
  // false (a long measurement loop would fill memory).
  std::vector<std::string> calls;
  bool record_transfers = true;
  // The entries of `calls` that start with `prefix`, e.g. calls_starting("sleep").
  std::vector<std::string> calls_starting(const std::string& prefix) const;
  // How many entries of `calls` equal `call` exactly.
  int count_calls(const std::string& call) const;

  // --- Failure injection. The next `times` calls whose record string starts with `prefix`
  // fail with `rc` and change nothing (transfers report 0). E.g. fail("mkdir", EACCES),
  // fail("write TALVORIX.SYN", EIO, 3). The failing call is still recorded.
  void fail(const std::string& prefix, Rc rc, int times = 1);
  // The next `times` reads or writes whose record string starts with `prefix` transfer at most
  // `count` bytes and return 0 (a short transfer), e.g. shorten("read TALVORIX.SYN 24@0", 2).
  void shorten(const std::string& prefix, uint32_t count, int times = 1);
  // With false, open with OpenOptions::direct fails with EINVAL (as local ext4 may).
  bool direct_supported = true;
  // Non-zero: a transfer on a handle opened with OpenOptions::direct whose count or offset is
  // not a multiple of this fails with EINVAL (GlusterFS and local disks take only sectors).
  uint32_t direct_alignment = 0;
  // Non-zero: lock_range, unlock_range and range_locked return it (a file system without
  // byte-range locks: ENOLCK or EOPNOTSUPP).
  Rc lock_error = 0;
  // With true, allocate returns no memory.
  bool allocation_fails = false;

  // --- The clock, in whole milliseconds on the time line of now_ns().
  void set_clock_ms(int64_t ms) { clock_ms_ = ms; }
  void advance_ms(int64_t ms);
  int64_t clock_ms() const { return clock_ms_; }
  // Every now_ns() first advances the clock by this much, then calls the hook
  // (if any), then reads. A measurement loop on the fake thus terminates.
  int64_t advance_per_read_ms = 0;
  std::function<void(FakeEnv&)> on_clock_read;
  // The date and UTC offset that local_time gives; its time of day is the clock's.
  LocalTime local_date{2026, 1, 15, 0, 0, 0, 3600};
  // Values random64 gives first, in order (a test that needs a repeated draw plants it here).
  std::vector<uint64_t> random_values;
  // The sum of all sleep_ms arguments so far.
  int64_t slept_ms() const { return slept_ms_; }

  // --- Inspecting and planting the directory.
  // Creates or replaces a file with these bytes (not recorded). A name "DIR/name" makes the file
  // an entry of directory DIR: inspect_dir sees it, and remove_dir of DIR fails with ENOTEMPTY.
  void plant_file(const std::string& name, std::vector<uint8_t> bytes);
  void plant_dir(const std::string& name);
  // The bytes of a file, or nothing when no file has that name.
  std::optional<std::vector<uint8_t>> file(const std::string& name) const;
  bool file_exists(const std::string& name) const;
  bool dir_exists(const std::string& name) const;
  // The permission bits of a file (0 when there is none).
  uint32_t permissions(const std::string& name) const;
  // The names of all files and directories, sorted (directories end with '/').
  std::vector<std::string> listing() const;
  // Handles not yet closed (foreign lock holders excluded).
  int open_handle_count() const { return static_cast<int>(handles_.size() - foreign_.size()); }
  // Takes a byte-range lock on `name` as another machine would: through a hidden handle of its
  // own that stays open until release_foreign_locks. Fails like lock_range.
  Rc plant_foreign_lock(const std::string& name, uint64_t offset, uint64_t length);
  void release_foreign_locks();

 private:
  struct Data;
  struct Handle;
  struct Failure {
    std::string prefix;
    Rc rc;
    int times;
  };
  Rc record(std::string call);  // appends; returns the injected failure code or 0
  // Records a read or write; may lower *count for an injected short transfer.
  Rc note_transfer(std::string call, uint32_t* count);
  Handle* handle(FileHandle file);
  Rc open_data(const std::string& name, OpenFlags flags, uint32_t initial_size,
               std::shared_ptr<Data>* out);
  bool conflicts(const Handle& self, uint64_t offset, uint64_t length) const;
  bool has_entries(const std::string& dir) const;  // a file planted as "dir/..." exists
  std::string name_of(FileHandle file);
  Rc move_file(const std::string& from, const std::string& to);  // rename's effect
  Rc look(const std::string& path, PathInfo* info) const;        // inspect_path's effect

  std::map<std::string, std::shared_ptr<Data>> files_;
  std::map<std::string, bool> dirs_;
  std::map<FileHandle, std::unique_ptr<Handle>> handles_;
  std::vector<FileHandle> foreign_;
  std::vector<Failure> failures_;
  std::vector<Failure> shortenings_;  // `rc` holds the byte limit
  FileHandle next_handle_ = 3;
  int64_t clock_ms_ = int64_t{10} * 3'600'000;
  int64_t slept_ms_ = 0;
  uint64_t random_state_ = 0x5EED;
  int temp_counter_ = 0;
};

}  // namespace platform
