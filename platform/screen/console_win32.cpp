// The console on Windows: standard handles, the console's control events, the choice between
// console and plain mode, and the one exit path that gives the console back. See console.h; the
// Windows forms of its steps are these. Closed standard handles get the NUL device, standard
// output and error are binary (LF stays LF, so plain mode is byte for byte the Linux output).
// Console mode draws into a screen buffer of its own, as a terminal's alternate screen, and the
// console's own buffer gets the last picture as plain lines at the end. Ctrl-C and Ctrl-Break
// end the station with 130, a closed console with 129 and a logoff or shutdown with 143, as
// SIGINT, SIGHUP and SIGTERM do on Linux, each after the console is given back.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/keys/keys_fd.h"
#include "platform/screen/console.h"
#include "platform/screen/plain_screen.h"
#include "platform/screen/signal_files.h"
#include "platform/screen/station_console.h"
#include "platform/screen/term_screen.h"

namespace platform {

namespace {

// What has to be given back at exit. The control handler runs on a thread of its own while the
// station goes on, so it only switches back to the console's own buffer (the station's later
// paints then go to the hidden one), restores the modes and ends the process.
struct SavedConsole {
  HANDLE output = INVALID_HANDLE_VALUE;  // the console's own screen buffer
  HANDLE station = nullptr;              // the station's buffer, while it is shown
  HANDLE input = INVALID_HANDLE_VALUE;
  DWORD input_mode = 0;
  bool input_mode_valid = false;
};
SavedConsole g_saved;
const ScreenModel* g_model = nullptr;  // what the station showed, for the reprint
std::atomic<bool> g_exiting{false};
std::atomic<bool> g_left{false};

// The station's screen written again into the console's own buffer once the station's is gone,
// so that the last messages stay readable: every row from the top down to the last one that is
// not blank, each trimmed.
void reprint_model() {
  if (g_model == nullptr) return;
  for (int r = 0, rows = g_model->printed_rows(); r < rows; ++r) {
    char line[kScreenCols + 2];
    int length = g_model->printable_row(r, line);
    line[length++] = '\r';
    line[length++] = '\n';
    DWORD written = 0;
    WriteConsoleA(g_saved.output, line, static_cast<DWORD>(length), &written, nullptr);
  }
}

// Shows the console's own buffer again with the last picture, gives back the input mode; once.
void leave_console() {
  if (g_left.exchange(true)) return;
  if (g_saved.station != nullptr) {
    SetConsoleActiveScreenBuffer(g_saved.output);
    SetStdHandle(STD_OUTPUT_HANDLE, g_saved.output);
    reprint_model();
  }
  if (g_saved.input_mode_valid) SetConsoleMode(g_saved.input, g_saved.input_mode);
}

// The number of the POSIX signal of the same cause, so that the exit code (128 + it) and the
// station's word are those of a Linux station.
int signal_of(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      return 2;  // SIGINT
    case CTRL_CLOSE_EVENT:
      return 1;  // SIGHUP
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      return 15;  // SIGTERM
    default:
      return 0;
  }
}

BOOL WINAPI on_control(DWORD event) {
  const int sig = signal_of(event);
  if (sig == 0) return FALSE;
  if (!g_exiting.exchange(true)) {
    leave_console();
    rename_at_signal_now();    // a record made ready beforehand says the run was interrupted
    write_at_signal_now(sig);  // the station's own file says that it left, and why
  }
  ExitProcess(static_cast<UINT>(128 + sig));
}

// A standard handle that is missing would let a shared file become the keyboard or the screen
// through the C runtime's descriptors 0 to 2: give those the NUL device first. Output is binary,
// so that a line ends in LF alone, as on Linux.
void prepare_standard_handles() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (_get_osfhandle(fd) != -1 && _get_osfhandle(fd) != -2) continue;
    const int null_fd = _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
    if (null_fd >= 0 && null_fd != fd) {
      _dup2(null_fd, fd);
      _close(null_fd);
    }
  }
  _setmode(1, _O_BINARY);
  _setmode(2, _O_BINARY);
}

// Before main, so that the texts printed before the console is open (--help, a refused command
// line) are binary too; open_console runs it again, which costs nothing.
[[maybe_unused]] const bool g_prepared = [] {
  prepare_standard_handles();
  return true;
}();

HANDLE std_handle(int fd) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));  // NOLINT(performance-no-int-to-ptr)
}

bool is_console_input(HANDLE h) {
  DWORD mode = 0;
  return GetConsoleMode(h, &mode) != 0;
}

std::string too_small(int rows, int cols) {
  return "The station screen needs a terminal of at least 80 x 25 characters; this one is " +
         std::to_string(cols) + " x " + std::to_string(rows) + ".";
}

// Single key presses without echo or line editing; processed input stays on, so Ctrl-C remains
// a control event, not a key. Quick edit goes off: a click would otherwise stop the station's
// output until the next key.
void set_key_mode() {
  g_saved.input = std_handle(0);
  g_saved.input_mode_valid = GetConsoleMode(g_saved.input, &g_saved.input_mode) != 0;
  if (!g_saved.input_mode_valid) return;
  SetConsoleMode(g_saved.input, ENABLE_PROCESSED_INPUT | ENABLE_EXTENDED_FLAGS);
}

// The station's own 80 x 25 buffer, shown in place of the console's; null where the console
// makes none, and the station then draws into the console's own buffer.
HANDLE make_station_buffer() {
  HANDLE buffer =
      CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
  if (buffer == INVALID_HANDLE_VALUE) return nullptr;
  if (!SetConsoleActiveScreenBuffer(buffer)) {
    CloseHandle(buffer);
    return nullptr;
  }
  SetStdHandle(STD_OUTPUT_HANDLE, buffer);
  return buffer;
}

std::unique_ptr<Screen> make_screen(std::string* error) {
  const HANDLE output = std_handle(1);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(output, &info)) {
    return std::make_unique<PlainScreen>(1);
  }
  const int cols = info.srWindow.Right - info.srWindow.Left + 1;
  const int rows = info.srWindow.Bottom - info.srWindow.Top + 1;
  if (rows < kScreenRows || cols < kScreenCols) {
    *error = too_small(rows, cols);
    return nullptr;
  }
  g_saved.output = output;
  g_saved.station = make_station_buffer();
  if (g_saved.station == nullptr) SetStdHandle(STD_OUTPUT_HANDLE, output);
  auto screen = std::make_unique<TermScreen>();
  g_model = &screen->model();
  return screen;
}

}  // namespace

std::unique_ptr<Console> open_console(std::string* error) {
  error->clear();
  prepare_standard_handles();
  SetConsoleCtrlHandler(on_control, TRUE);
  std::unique_ptr<Screen> screen = make_screen(error);
  if (!screen) return nullptr;
  const bool console_input = is_console_input(std_handle(0));
  if (console_input) set_key_mode();
  return std::make_unique<StationConsole>(std::move(screen), make_fd_keys(0, console_input),
                                          leave_console);
}

void exit_process(int code) {
  // No control event may run the restore a second time while this one is under way.
  g_exiting.store(true);
  std::fflush(stdout);
  leave_console();
  std::exit(code);
}

}  // namespace platform
