// The files a terminating signal leaves, on POSIX: see signal_files.h.
#include "platform/screen/signal_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform/os/plain_name.h"

namespace platform {
namespace {

// The rename a terminating signal makes: plain buffers and a flag of sig_atomic_t, which a
// signal handler may read.
struct SignalRename {
  char from[64] = {};
  char to[64] = {};
  volatile sig_atomic_t armed = 0;
};
SignalRename g_signal_rename;

// The file a terminating signal writes: the same kind of buffers, one text per signal, complete
// before the flag arms them.
struct SignalWrite {
  static constexpr size_t kMaxText = 1024;
  char temp[64] = {};
  char name[64] = {};
  char texts[3][kMaxText] = {};  // SIGHUP, SIGINT, SIGTERM
  size_t lengths[3] = {};
  volatile sig_atomic_t armed = 0;
};
SignalWrite g_signal_write;

}  // namespace

// The names are copied while the arrangement is disarmed, so that the handler never reads a
// half-copied name; a name too long for the buffer arranges nothing.
void rename_at_signal(const std::string& from, const std::string& to) {
  g_signal_rename.armed = 0;
  const size_t room = sizeof g_signal_rename.from;
  if (from.empty() || from.size() >= room || to.size() >= room) return;
  std::memcpy(g_signal_rename.from, from.c_str(), from.size() + 1);
  std::memcpy(g_signal_rename.to, to.c_str(), to.size() + 1);
  g_signal_rename.armed = 1;
}

void write_at_signal(const std::string& temp, const std::string& name, const SignalTexts& texts) {
  SignalWrite& w = g_signal_write;
  w.armed = 0;
  const std::string* by_signal[3] = {&texts.hangup, &texts.interrupt, &texts.terminate};
  if (name.empty() || !plain_name(name) || !plain_name(temp) || name.size() >= sizeof w.name ||
      temp.size() >= sizeof w.temp) {
    return;
  }
  for (const std::string* text : by_signal) {
    if (text->size() > SignalWrite::kMaxText) return;
  }
  std::memcpy(w.temp, temp.c_str(), temp.size() + 1);
  std::memcpy(w.name, name.c_str(), name.size() + 1);
  for (size_t i = 0; i < 3; ++i) {
    std::memcpy(w.texts[i], by_signal[i]->data(), by_signal[i]->size());
    w.lengths[i] = by_signal[i]->size();
  }
  w.armed = 1;
}

void rename_at_signal_now() {
  if (g_signal_rename.armed) ::rename(g_signal_rename.from, g_signal_rename.to);
}

// open(2), write(2), close(2) and rename(2) only: all async-signal-safe.
void write_at_signal_now(int sig) {
  SignalWrite& w = g_signal_write;
  if (!w.armed) return;
  const size_t which = sig == SIGHUP ? 0 : sig == SIGINT ? 1 : 2;
  const int fd = ::open(w.temp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                        S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH);
  if (fd < 0) return;
  const char* at = w.texts[which];
  size_t left = w.lengths[which];
  while (left > 0) {
    const ssize_t n = ::write(fd, at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    at += n;
    left -= static_cast<size_t>(n);
  }
  const bool whole = left == 0;
  ::close(fd);
  if (whole) {
    ::rename(w.temp, w.name);
  } else {
    ::unlink(w.temp);
  }
}

std::pair<std::string, std::string> armed_rename() {
  if (!g_signal_rename.armed) return {};
  return {g_signal_rename.from, g_signal_rename.to};
}

ArmedWrite armed_write() {
  const SignalWrite& w = g_signal_write;
  if (!w.armed) return {};
  ArmedWrite armed{w.temp, w.name, {}};
  std::string* texts[3] = {&armed.texts.hangup, &armed.texts.interrupt, &armed.texts.terminate};
  for (size_t i = 0; i < 3; ++i) texts[i]->assign(w.texts[i], w.lengths[i]);
  return armed;
}

}  // namespace platform
