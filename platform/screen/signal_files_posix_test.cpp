// A real signal to a real process: a child that opened the console and armed both signal-time
// files, as a station does during a run, is sent the signal and must leave the interrupted
// record in place of the running one and its own file with the signal's text, and exit with
// 128 + the signal's number.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/screen/console.h"
#include "platform/screen/signal_files.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

void put(const std::string& name, const std::string& text) {
  std::ofstream(name, std::ios::binary) << text;
}
std::string get(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return "<absent>";
  return {std::istreambuf_iterator<char>(in), {}};
}

// The child: arms the files, opens the console (which installs the handlers), says so on
// `ready`, and waits for the signal.
[[noreturn]] void run_armed_child(int ready) {
  put("LAB2.JSON", "{\"ended\": \"running\"}\n");
  put("LAB2.JS!", "{\"ended\": \"interrupted\"}\n");
  rename_at_signal("LAB2.JS!", "LAB2.JSON");
  write_at_signal("TALVORIX.T01", "TALVORIX.S01", {"hangup\n", "interrupt\n", "terminate\n"});
  std::string error;
  if (!open_console(&error)) _exit(90);
  if (write(ready, "r", 1) != 1) _exit(91);
  for (;;) pause();
}

TEST(SignalFilesPosix, ASignalRenamesTheInterruptedRecordAndWritesTheStationsFile) {
  struct Case {
    int sig;
    const char* text;
  };
  const Case cases[] = {{SIGHUP, "hangup\n"}, {SIGINT, "interrupt\n"}, {SIGTERM, "terminate\n"}};
  std::string dir = (fs::temp_directory_path() / "signalfiles.XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const fs::path old = fs::current_path();
  fs::current_path(dir);
  for (const Case& c : cases) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      run_armed_child(ready[1]);
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the child never armed";
    close(ready[0]);
    ASSERT_EQ(kill(child, c.sig), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << c.sig;
    EXPECT_EQ(WEXITSTATUS(status), 128 + c.sig);
    EXPECT_EQ(get("LAB2.JSON"), "{\"ended\": \"interrupted\"}\n") << c.sig;
    EXPECT_EQ(get("LAB2.JS!"), "<absent>") << c.sig;
    EXPECT_EQ(get("TALVORIX.S01"), c.text) << c.sig;
    EXPECT_EQ(get("TALVORIX.T01"), "<absent>") << c.sig;
    fs::remove("TALVORIX.S01");
  }
  fs::current_path(old);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace platform
