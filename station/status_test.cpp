// The status line: its text from its parts, and when it is written (never over a scrolled
// screen, once a second only on a live screen).
#include "station/status.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/screen/plain_screen.h"
#include "station/station_testing.h"
#include "station/sync.h"

namespace station {
namespace {

TEST(StatusLine, TextFromItsParts) {
  struct Case {
    StatusLine line;
    std::string text;
  };
  const Case cases[] = {
      {{.who = "Coordinator",
        .doing = "waiting for the start key",
        .waited_seconds = 75,
        .passes = 128,
        .pass_end = {},
        .run_end = {},
        .run_seconds = 3010,
        .note = {}},
       "Coordinator | waiting for the start key, 75 s | 128 passes, about 50 min"},
      {{.who = "Station 2",
        .doing = "warm-up/measuring/tail",
        .waited_seconds = {},
        .pass = 3,
        .passes = 128,
        .size = 4032,
        .pass_end = 3600 * 17 + 60 * 40 + 12,
        .run_end = 3600 * 18 + 60 * 31 + 5,
        .run_seconds = {},
        .note = {}},
       "Station 2 | pass 3/128, 4032 B | warm-up/measuring/tail to 17:40:12 | end 18:31"},
      {{.who = "Station 2",
        .doing = "waiting for the go signal",
        .waited_seconds = 2 * 3600 + 125,
        .pass = 3,
        .passes = 128,
        .size = 4032,
        .pass_end = {},
        .run_end = 3600 * 23,
        .run_seconds = {},
        .note = {}},
       "Station 2 | pass 3/128, 4032 B | waiting for the go signal, 122 min | end 23:00"},
      // A note stands right after the phase, whatever else there is.
      {{.who = "Coordinator",
        .doing = "waiting for the other stations",
        .waited_seconds = 30,
        .pass = 3,
        .passes = 128,
        .size = 4032,
        .pass_end = {},
        .run_end = 0,
        .run_seconds = {},
        .note = "station 3 silent 40 s (+2)"},
       "Coordinator | waiting for the other stations | station 3 silent 40 s (+2)"},
      {{.who = "Coordinator",
        .doing = "done, wrote",
        .waited_seconds = {},
        .passes = 4,
        .pass_end = {},
        .run_end = {},
        .run_seconds = {},
        .note = "LAB2.TXT LAB2.OUT LAB2.CSV LAB2.JSON"},
       "Coordinator | done, wrote | LAB2.TXT LAB2.OUT LAB2.CSV LAB2.JSON"},
      // The time of day wraps at midnight; the line never passes 80 columns: the time waited
      // goes first, then the measurement's parts become "measuring", then the word "pass".
      {{.who = "Station 1295",
        .doing = "warm-up/measuring/tail",
        .waited_seconds = {},
        .pass = 65535,
        .passes = 65535,
        .size = 65535,
        .pass_end = 86400 + 61,
        .run_end = 86399,
        .run_seconds = {},
        .note = {}},
       "Station 1295 | pass 65535/65535, 65535 B | measuring to 00:01:01 | end 23:59"},
      {{.who = "Coordinator",
        .doing = "waiting for the other stations",
        .waited_seconds = 3600,
        .pass = 100,
        .passes = 128,
        .size = 65535,
        .pass_end = {},
        .run_end = 3600 * 23,
        .run_seconds = {},
        .note = {}},
       "Coordinator | pass 100/128, 65535 B | waiting for the other stations | end 23:00"},
      {{.who = "Station 1295",
        .doing = "waiting for the other stations",
        .waited_seconds = 3600,
        .pass = 65535,
        .passes = 65535,
        .size = 65535,
        .pass_end = {},
        .run_end = 3600 * 23,
        .run_seconds = {},
        .note = {}},
       "Station 1295 | 65535/65535, 65535 B | waiting for the other stations | end 23:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(status_text(c.line), c.text);
}

// A wait longer than the estimate moves the run's end on: it is never in the past.
TEST(StatusLine, TheRunsEndStaysAhead) {
  StationRig rig;
  rig.st.role = Role::kJoining;
  rig.st.station_index = 1;
  rig.st.params = TestParameters{12, 1024, 4096, 1024};  // 4 passes
  set_status_phase(rig.st, StatusPhase::kWaitingForStart);
  status_at_go(rig.st, 1, 4096, rig.env.now_ns());
  const std::optional<int64_t> estimate = rig.st.status.run_end;
  ASSERT_TRUE(estimate);
  set_status_phase(rig.st, StatusPhase::kWaitingForGo);
  EXPECT_EQ(rig.st.status.run_end, estimate) << "on time: the estimate stands";
  rig.env.advance_ms(3'600'000);  // an hour's wait for the go signal
  set_status_phase(rig.st, StatusPhase::kWaitingForGo);
  ASSERT_TRUE(rig.st.status.run_end);
  // An hour on, with the three passes after the first still to come (23 s each).
  EXPECT_EQ(*rig.st.status.run_end, *estimate - 92 + 3600 + int64_t{69});
}

// Written at each change of phase on row 0; a message that scrolled the screen takes row 0 for
// good, until the screen is blanked whole.
TEST(StatusLine, NeverOverAScrolledScreen) {
  StationRig rig;
  rig.st.role = Role::kCoordinator;
  rig.st.params = TestParameters{12, 1024, 4096, 1024};
  set_status_phase(rig.st, StatusPhase::kWaitingForStart);
  EXPECT_EQ(rig.screen.row_trimmed(0).substr(0, 40), "Coordinator | waiting for the start key ");
  rig.screen.set_cursor(24, 0);
  rig.screen.print("\nTimed out.");
  const std::string scrolled = rig.screen.row_text(0);
  set_status_phase(rig.st, StatusPhase::kWritingResults);
  EXPECT_EQ(rig.screen.row_text(0), scrolled);
  rig.screen.scroll_up(0, 0, 0xFFFF, 0xFFFF, 0xFFFF, platform::Cell{});
  set_status_phase(rig.st, StatusPhase::kWritingResults);
  EXPECT_EQ(rig.screen.row_trimmed(0), "Coordinator | writing results");
}

// The waits' turns rewrite a live line about once a second of real time (the pauses counted at
// the time scale), and a plain log gets no line from them.
TEST(StatusLine, OnceASecondOnALiveScreenNeverInALog) {
  // A temporary file as the log, which every system's C library has (a pipe with a reader
  // that never blocks is POSIX only).
  std::FILE* log = std::tmpfile();
  ASSERT_NE(log, nullptr);
  platform::PlainScreen plain(fileno(log));
  for (bool live : {true, false}) {
    StationRig rig;
    Station st(rig.hooks, live ? static_cast<platform::Screen&>(rig.screen) : plain, rig.keys);
    st.role = Role::kJoining;
    st.station_index = 1;
    st.options.time_scale = 2;
    set_status_phase(st, StatusPhase::kWaitingForGo);
    const WaitRule rule{10, "\nTimed out.", false};
    std::vector<std::string> lines;
    for (int poll = 0; poll < 40; ++poll) {
      st.env.sleep_ms(kPollPauseMs);
      EXPECT_EQ(wait_turn(st, rule, kPollPauseMs), std::nullopt);
      const std::string row = live ? rig.screen.row_trimmed(0) : plain.model().row_trimmed(0);
      if (lines.empty() || lines.back() != row) lines.push_back(row);
    }
    if (live) {
      // 40 pauses of 111 ms at twice the speed: 2.2 s, so two turns after the first line.
      EXPECT_EQ(lines, (std::vector<std::string>{"Station 2 | waiting for the go signal",
                                                 "Station 2 | waiting for the go signal, 1 s",
                                                 "Station 2 | waiting for the go signal, 2 s"}));
    } else {
      EXPECT_EQ(lines, std::vector<std::string>{"Station 2 | waiting for the go signal"});
    }
  }
  char buf[4096];
  lseek(fileno(log), 0, SEEK_SET);
  const int n = static_cast<int>(::read(fileno(log), buf, sizeof buf));
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0),
            "Station 2 | waiting for the go signal\n");
  std::fclose(log);
}

// On a slow drive the polls' reads take longer than their pauses: the turns come less often
// than once a second, and from the second turn on the seconds shown are the clock's, reads
// included (the first can only count the pauses).
TEST(StatusLine, TheSecondsWaitedAreTheClocks) {
  StationRig rig;
  rig.st.role = Role::kJoining;
  rig.st.station_index = 1;
  set_status_phase(rig.st, StatusPhase::kWaitingForGo);
  const WaitRule rule{100, "\nTimed out.", false};
  std::vector<std::string> lines;
  for (int poll = 0; poll < 20; ++poll) {  // 111 ms of pause and 300 ms of read each
    rig.env.sleep_ms(kPollPauseMs);
    rig.env.set_clock_ms(rig.env.clock_ms() + 300);
    EXPECT_EQ(wait_turn(rig.st, rule, kPollPauseMs), std::nullopt);
    const std::string row = rig.screen.row_trimmed(0);
    if (lines.empty() || lines.back() != row) lines.push_back(row);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"Station 2 | waiting for the go signal",
                                             "Station 2 | waiting for the go signal, 1 s",
                                             "Station 2 | waiting for the go signal, 5 s"}));
}

}  // namespace
}  // namespace station
