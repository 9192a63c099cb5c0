#include "platform/screen/plain_screen.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace platform {
namespace {

using HeldForm = Screen::HeldForm;

// Renders into a temporary file (binary, so that every byte stays as written) and returns the
// bytes that came out since the last look.
class PlainScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = std::tmpfile();
    ASSERT_NE(file_, nullptr);
    fd_ = fileno(file_);
  }
  void TearDown() override { std::fclose(file_); }
  // The screen writes at the descriptor's position, which is where this read leaves it.
  std::string output() {
    std::string out;
    lseek(fd_, static_cast<off_t>(seen_), SEEK_SET);
    char buf[4096];
    for (int n; (n = static_cast<int>(::read(fd_, buf, sizeof buf))) > 0;) out.append(buf, n);
    seen_ += out.size();
    return out;
  }
  std::FILE* file_ = nullptr;
  int fd_ = -1;
  size_t seen_ = 0;
};

TEST_F(PlainScreenTest, PositionedTextsBecomeLinesOnlyWhenTheyChange) {
  PlainScreen s(fd_);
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
  PlainScreen s(fd_);
  s.print("\nTimed out waiting for other stations.");
  s.write_at(23, 0, "Hit any key to continue...", kAttrNormal);
  s.print("Using minimum of 12.  Hit any key to continue...\n");
  s.write_at(5, 0, "  Size   KBps", kAttrNormal);
  EXPECT_EQ(output(),
            "\nTimed out waiting for other stations.\nHit any key to continue...\n"
            "Using minimum of 12.  Hit any key to continue...\n  Size   KBps\n");
}

TEST_F(PlainScreenTest, TextPastTheScreenIsClippedAndRepaintAfterClearPrintsAgain) {
  PlainScreen s(fd_);
  s.write_at(24, 75, "abcdefgh", kAttrNormal);  // only "abcde" fits
  s.write_at(25, 0, "off screen", kAttrNormal);
  s.write_at(6, 0, "   512    100", kAttrNormal);
  s.scroll_up(6, 0, 23, 79, 0xFFFF, Cell{});
  s.write_at(6, 0, "   512    100", kAttrNormal);  // the place was cleared: shown again
  EXPECT_EQ(output(), "abcde\n   512    100\n   512    100\n");
}

// A held row prints once, in column order, whatever the order of its writes; a message that
// comes while it is held prints what it had first, and the writes after it are lines again.
TEST_F(PlainScreenTest, AHeldRowPrintsAsOneLineInColumnOrder) {
  PlainScreen s(fd_);
  s.hold_line(5, HeldForm::kAsRow);
  s.write_at(5, 52, "Combined Stations", kAttrNormal);
  s.write_at(5, 2, "File Size", kAttrNormal);
  s.write_at(5, 27, "This Station", kAttrNormal);
  s.write_at(5, 2, "File Size", kAttrNormal);  // again: once
  s.end_line(5);
  s.hold_line(23, HeldForm::kJoined);
  s.write_at(23, 0, "  2048 bytes.", kAttrNormal);
  s.write_at(4, 2, "a note", kAttrNormal);  // another row prints at once
  s.write_at(23, 50, "  310.25 Aggregate KBps.", kAttrNormal);
  s.write_at(23, 25, "  160.00 KBps.", kAttrNormal);
  s.end_line(22);  // not the held row: nothing
  s.end_line(23);
  s.end_line(23);  // ended already: nothing
  s.hold_line(23, HeldForm::kJoined);
  s.write_at(23, 0, "  1024 bytes.", kAttrNormal);
  s.print("\nTimed out.");
  s.write_at(23, 25, "  99.00 KBps.", kAttrNormal);
  s.log_line("a line for the log");
  EXPECT_EQ(
      output(),
      "  File Size                This Station             Combined Stations\n"
      "a note\n  2048 bytes.  160.00 KBps.  310.25 Aggregate KBps.\n  1024 bytes.\n\nTimed out.\n"
      "  99.00 KBps.\na line for the log\n");
  // The cells changed at once.
  EXPECT_EQ(s.model().row_text(23).substr(0, 38),
            "  1024 bytes." + std::string(12, ' ') + "  99.00 KBps.");
}

}  // namespace
}  // namespace platform
