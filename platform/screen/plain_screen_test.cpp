#include "platform/screen/plain_screen.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace platform {
namespace {

// Renders into a pipe and returns every byte that came out.
class PlainScreenTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pipe2(fds_, O_NONBLOCK), 0); }
  void TearDown() override {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  std::string output() {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds_[0], buf, sizeof buf)) > 0;) out.append(buf, n);
    return out;
  }
  int fds_[2];
};

TEST_F(PlainScreenTest, PositionedTextsBecomeLinesOnlyWhenTheyChange) {
  PlainScreen s(fds_[1]);
  s.write_at(1, 22, "LAN Throughput Test   ", kAttrNormal);
  s.write_at(3, 2, "Stations in test: 1", kAttrNormal);
  s.write_at(3, 2, "Stations in test: 1", kAttrNormal);  // heartbeat, same text
  s.write_at(3, 2, "Stations in test: 2", kAttrNormal);
  s.write_at(2, 2, std::string(52, ' '), kAttrNormal);  // blanks: nothing
  s.write_at(1, 22, "LAN", kAttrNormal);                // the same text as already there
  s.scroll_up(6, 0, 23, 79, 1, Cell{});
  s.set_cursor(25, 0);
  EXPECT_EQ(output(), "LAN Throughput Test\nStations in test: 1\nStations in test: 2\n");
  EXPECT_EQ(s.model().row_trimmed(1), std::string(22, ' ') + "LAN Throughput Test");
}

TEST_F(PlainScreenTest, MessagesPassThroughAndLinesStartOnTheirOwnLine) {
  PlainScreen s(fds_[1]);
  s.print("\nTimed out waiting for other stations.");
  s.write_at(23, 0, "Hit any key to continue...", kAttrNormal);
  s.print("Using minimum of 12.  Hit any key to continue...\n");
  s.write_at(5, 0, "  Size   KBps", kAttrNormal);
  EXPECT_EQ(output(),
            "\nTimed out waiting for other stations.\nHit any key to continue...\n"
            "Using minimum of 12.  Hit any key to continue...\n  Size   KBps\n");
}

TEST_F(PlainScreenTest, TextPastTheScreenIsClippedAndRepaintAfterClearPrintsAgain) {
  PlainScreen s(fds_[1]);
  s.write_at(24, 75, "abcdefgh", kAttrNormal);  // only "abcde" fits
  s.write_at(25, 0, "off screen", kAttrNormal);
  s.write_at(6, 0, "   512    100", kAttrNormal);
  s.scroll_up(6, 0, 23, 79, 0xFFFF, Cell{});
  s.write_at(6, 0, "   512    100", kAttrNormal);  // the place was cleared: shown again
  EXPECT_EQ(output(), "abcde\n   512    100\n   512    100\n");
}

}  // namespace
}  // namespace platform
