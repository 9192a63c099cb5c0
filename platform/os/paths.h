// The viewer's seam for replacing its output file safely: unlike the Env, whose calls take a name
// in the current directory, these take any path, and they never follow a link at the last
// component nor open what they look at. The handles are those of the Env the Paths was made for
// (a temporary is written and closed through the Env), so the real Paths comes from the real Env;
// the fake Env (env_fake.h) is its own Paths, with one record of the calls of both.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/os/env.h"

namespace platform {

class Paths {
 public:
  virtual ~Paths() = default;

  // What stands at `path`, in *info, never following a symbolic link at its last component and
  // never opening the object (so a FIFO cannot block). 0 with kAbsent when nothing is there
  // (ENOENT), otherwise the code of the look that failed (e.g. ENOTDIR, EACCES).
  virtual Rc inspect_path(const std::string& path, PathInfo* info) = 0;
  // The identity of the file open on `file`, in *id.
  virtual Rc file_id(FileHandle file, FileId* id) = 0;
  // Creates a new empty file for writing in directory `dir` ("." is the current one), named
  // `prefix` and a suffix chosen so that the name was unused: it never opens an existing object
  // and never follows a link. The permissions are those of any new file (read and write for
  // all, less the umask). On success *out is a new handle and *path the file's path (`dir`, a
  // slash and the name; the bare name for "."); the caller removes the file if it does not keep
  // it.
  virtual Rc create_temp(const std::string& dir, const std::string& prefix, FileHandle* out,
                         std::string* path) = 0;
  // Sets the read, write and execute bits (mask 0777) of the open file.
  virtual Rc set_permissions(FileHandle file, uint32_t permissions) = 0;
  // Makes the changes of directory `dir`'s entries (a rename into it) durable. 0 also where the
  // file system cannot sync a directory, since there nothing more can be done.
  virtual Rc flush_dir(const std::string& dir) = 0;
  // Atomically makes `to` name the file that `from` names, replacing what `to` named: a symbolic
  // link at `to` is replaced itself, its target untouched. Both on one file system.
  virtual Rc rename_path(const std::string& from, const std::string& to) = 0;
  // Removes the name `path` of a file or link (a link itself, never its target).
  virtual Rc remove_path(const std::string& path) = 0;
};

// The real system's paths on the handles of `env`, which must come from make_system_env (or
// make_posix_env) and outlive the result.
std::unique_ptr<Paths> make_system_paths(Env& env);

}  // namespace platform
