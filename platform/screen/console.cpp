// The console: standard descriptors, signals, the choice between terminal and plain mode, and
// the one exit path that gives the terminal back. See console.h.
#include "platform/screen/console.h"

#include <curses.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/keys/keys_fd.h"
#include "platform/os/bell.h"
#include "platform/screen/plain_screen.h"
#include "platform/screen/signal_files.h"
#include "platform/screen/station_console.h"
#include "platform/screen/term_screen.h"

namespace platform {

namespace {

// What has to be given back at exit, kept in plain globals so that the signal handler can
// reach it without allocating or locking.
struct SavedTerminal {
  bool valid = false;
  termios mode{};
};
SavedTerminal g_stdin_mode, g_stdout_mode;
bool g_curses = false;
bool g_reprint = false;                // the terminal had an alternate screen
const ScreenModel* g_model = nullptr;  // what the station showed, for the reprint
char g_leave[256];                     // attributes off, cursor on, alternate screen off
size_t g_leave_length = 0;
volatile sig_atomic_t g_exiting = 0;

void write_all(const char* data, size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    length -= static_cast<size_t>(n);
  }
}

// The station's screen written again on the normal screen once the alternate one is gone, so
// that the last messages stay readable: every row from the top down to the last one that is not
// blank, each trimmed, so that the picture keeps its rows and the shell's prompt comes below it.
// Only write(2): safe in a signal handler.
void reprint_model() {
  if (!g_reprint || g_model == nullptr) return;
  for (int r = 0, rows = g_model->printed_rows(); r < rows; ++r) {
    char line[kScreenCols + 1];
    int length = g_model->printable_row(r, line);
    line[length++] = '\n';
    write_all(line, static_cast<size_t>(length));
  }
}

void restore_modes() {
  if (g_stdout_mode.valid) tcsetattr(STDOUT_FILENO, TCSANOW, &g_stdout_mode.mode);
  if (g_stdin_mode.valid) tcsetattr(STDIN_FILENO, TCSANOW, &g_stdin_mode.mode);
}

// SIGHUP (the terminal closed), SIGINT, SIGTERM: give the terminal back with async-signal-safe
// calls only (no endwin, no stdio) and end as an early stop does: every shared object stays as
// it is. A closed terminal refuses the restore's writes, which changes nothing.
void on_signal(int sig) {
  if (!g_exiting) {
    g_exiting = 1;
    if (g_curses) {
      write_all(g_leave, g_leave_length);
      reprint_model();
    }
    restore_modes();
    rename_at_signal_now();    // a record made ready beforehand says the run was interrupted
    write_at_signal_now(sig);  // the station's own file says that it left, and why
  }
  _exit(128 + sig);
}

// A descriptor 0, 1 or 2 that is closed would be handed out by the next open, and a shared
// file could become the keyboard or the screen: fill the gaps with /dev/null first.
void reopen_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0 && null_fd != fd) {
      dup2(null_fd, fd);
      ::close(null_fd);
    }
  }
}

// A reader that goes away must not end the station: writes then fail with EPIPE, which the
// renderers ignore, and the exit code stays the protocol's.
void ignore_broken_pipes() { signal(SIGPIPE, SIG_IGN); }

// Both run before main, so that even the texts printed before the console is open (--help, a
// refused command line) cannot die of SIGPIPE, and no open can take a closed descriptor 0 to 2.
// open_console runs them again, which costs nothing.
[[maybe_unused]] const bool g_prepared = [] {
  reopen_standard_descriptors();
  ignore_broken_pipes();
  return true;
}();

void install_signal_handlers() {
  ignore_broken_pipes();
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigfillset(&sa.sa_mask);
  sigaction(SIGHUP, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

void save_mode(int fd, SavedTerminal* saved) {
  saved->valid = isatty(fd) && tcgetattr(fd, &saved->mode) == 0;
}

// Single key presses without echo; ISIG stays on, so Ctrl-C remains a signal.
void set_key_mode() {
  if (!g_stdin_mode.valid) return;
  termios mode = g_stdin_mode.mode;
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &mode);
}

// What tigetstr gives for a name that is no string capability.
const char* not_a_string() {
  return reinterpret_cast<const char*>(-1);  // NOLINT(performance-no-int-to-ptr)
}

void append_capability(const char* name) {
  const char* s = tigetstr(name);
  if (s == nullptr || s == not_a_string()) return;
  const size_t length = std::strlen(s);
  if (g_leave_length + length > sizeof g_leave) return;
  // g_leave is a byte sequence for write(2), with its length beside it: no terminator.
  std::memcpy(g_leave + g_leave_length, s, length);  // NOLINT(bugprone-not-null-terminated-result)
  g_leave_length += length;
}

bool has_capability(const char* name) {
  const char* s = tigetstr(name);
  return s != nullptr && s != not_a_string() && *s != '\0';
}

void curses_bell() { ::beep(); }

// The terminal size as the kernel knows it; false when it cannot say.
bool window_size(int* rows, int* cols) {
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) {
    return false;
  }
  *rows = ws.ws_row;
  *cols = ws.ws_col;
  return true;
}

std::string too_small(int rows, int cols) {
  return "The station screen needs a terminal of at least 80 x 25 characters; this one is " +
         std::to_string(cols) + " x " + std::to_string(rows) + ".";
}

// Starts ncurses for the 80 x 25 screen. False when the terminal type is unknown to it (the
// plain renderer serves then); *error set when the terminal is too small.
bool start_curses(std::string* error) {
  if (newterm(nullptr, stdout, stdin) == nullptr) return false;
  if (LINES < kScreenRows || COLS < kScreenCols) {
    *error = too_small(LINES, COLS);
    endwin();
    return false;
  }
  cbreak();
  noecho();
  nonl();
  typeahead(-1);  // never read standard input: the keys own it
  if (has_colors()) start_color();
  append_capability("sgr0");
  append_capability("cnorm");
  append_capability("rmcup");
  g_reprint = has_capability("rmcup");
  g_curses = true;
  set_bell(curses_bell);
  return true;
}

// Leaves the full screen (its picture reprinted) and gives back the terminal modes; once.
void leave_terminal() {
  if (g_curses) {
    endwin();
    reprint_model();
    g_curses = false;
    g_model = nullptr;
    set_bell(nullptr);
  }
  restore_modes();
}

std::unique_ptr<Screen> make_screen(std::string* error) {
  if (!isatty(STDOUT_FILENO)) return std::make_unique<PlainScreen>(STDOUT_FILENO);
  int rows = 0, cols = 0;
  if (window_size(&rows, &cols) && (rows < kScreenRows || cols < kScreenCols)) {
    *error = too_small(rows, cols);
    return nullptr;
  }
  if (!start_curses(error)) {
    if (!error->empty()) return nullptr;
    return std::make_unique<PlainScreen>(STDOUT_FILENO);
  }
  auto screen = std::make_unique<TermScreen>();
  g_model = &screen->model();
  return screen;
}

}  // namespace

std::unique_ptr<Console> open_console(std::string* error) {
  error->clear();
  reopen_standard_descriptors();
  install_signal_handlers();
  save_mode(STDIN_FILENO, &g_stdin_mode);
  save_mode(STDOUT_FILENO, &g_stdout_mode);
  std::unique_ptr<Screen> screen = make_screen(error);
  if (!screen) return nullptr;
  set_key_mode();
  return std::make_unique<StationConsole>(
      std::move(screen), make_fd_keys(STDIN_FILENO, g_stdin_mode.valid), leave_terminal);
}

void exit_process(int code) {
  // No signal may run the restore a second time while this one is under way.
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGHUP);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGTERM);
  sigprocmask(SIG_BLOCK, &block, nullptr);
  g_exiting = 1;
  std::fflush(stdout);
  leave_terminal();
  std::exit(code);
}

}  // namespace platform
