// The files that the console's exit on Ctrl-C, Ctrl-Break, a closed console, a logoff or a
// shutdown leaves, on Windows: see signal_files.h.
#include <windows.h>
// windows.h first: the headers below need its types.
#include <atomic>
#include <cstring>
#include <cwchar>

#include "platform/os/plain_name.h"
#include "platform/os/wide_text.h"
#include "platform/screen/signal_files.h"

namespace platform {
namespace {

// Every open shares read, write and delete, as the Env's do.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The rename of the exit. The console's handler runs on a thread of its own, so the names are
// complete before the flag is set and the flag is read before them.
struct SignalRename {
  wchar_t from[64] = {};
  wchar_t to[64] = {};
  std::atomic<bool> armed{false};
};
SignalRename g_signal_rename;

// The file that the same exit writes: one text per cause, complete before the flag arms them.
struct SignalWrite {
  static constexpr size_t kMaxText = 1024;
  wchar_t temp[64] = {};
  wchar_t name[64] = {};
  char texts[3][kMaxText] = {};
  size_t lengths[3] = {};
  std::atomic<bool> armed{false};
};
SignalWrite g_signal_write;

}  // namespace

// The names are copied while the arrangement is disarmed, so that the console's handler never
// reads a half-copied name; a name too long for the buffer arranges nothing.
void rename_at_signal(const std::string& from, const std::string& to) {
  g_signal_rename.armed.store(false);
  const std::wstring f = wide(from), t = wide(to);
  const size_t room = std::size(g_signal_rename.from);
  if (from.empty() || f.size() >= room || t.size() >= room) return;
  std::wmemcpy(g_signal_rename.from, f.c_str(), f.size() + 1);
  std::wmemcpy(g_signal_rename.to, t.c_str(), t.size() + 1);
  g_signal_rename.armed.store(true);
}

void write_at_signal(const std::string& temp, const std::string& name, const SignalTexts& texts) {
  SignalWrite& w = g_signal_write;
  w.armed.store(false);
  const std::string* by_cause[3] = {&texts.hangup, &texts.interrupt, &texts.terminate};
  const std::wstring t = wide(temp), n = wide(name);
  if (name.empty() || !plain_name(name) || !plain_name(temp) || n.size() >= std::size(w.name) ||
      t.size() >= std::size(w.temp)) {
    return;
  }
  for (const std::string* text : by_cause) {
    if (text->size() > SignalWrite::kMaxText) return;
  }
  std::wmemcpy(w.temp, t.c_str(), t.size() + 1);
  std::wmemcpy(w.name, n.c_str(), n.size() + 1);
  for (size_t i = 0; i < 3; ++i) {
    std::memcpy(w.texts[i], by_cause[i]->data(), by_cause[i]->size());
    w.lengths[i] = by_cause[i]->size();
  }
  w.armed.store(true);
}

void rename_at_signal_now() {
  if (g_signal_rename.armed.load()) {
    MoveFileExW(g_signal_rename.from, g_signal_rename.to,
                MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  }
}

// The console's exit passes the number of the POSIX signal of the same cause: 1 a closed
// console, 2 Ctrl-C or Ctrl-Break, 15 a logoff or shutdown.
void write_at_signal_now(int sig) {
  SignalWrite& w = g_signal_write;
  if (!w.armed.load()) return;
  const size_t which = sig == 1 ? 0 : sig == 2 ? 1 : 2;
  HANDLE h = CreateFileW(w.temp, GENERIC_WRITE, kShareAll, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  const bool whole =
      WriteFile(h, w.texts[which], static_cast<DWORD>(w.lengths[which]), &written, nullptr) &&
      written == w.lengths[which];
  CloseHandle(h);
  if (whole) {
    MoveFileExW(w.temp, w.name, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  } else {
    DeleteFileW(w.temp);
  }
}

std::pair<std::string, std::string> armed_rename() {
  if (!g_signal_rename.armed.load()) return {};
  return {narrow(g_signal_rename.from), narrow(g_signal_rename.to)};
}

ArmedWrite armed_write() {
  const SignalWrite& w = g_signal_write;
  if (!w.armed.load()) return {};
  ArmedWrite armed{narrow(w.temp), narrow(w.name), {}};
  std::string* texts[3] = {&armed.texts.hangup, &armed.texts.interrupt, &armed.texts.terminate};
  for (size_t i = 0; i < 3; ++i) texts[i]->assign(w.texts[i], w.lengths[i]);
  return armed;
}

}  // namespace platform
