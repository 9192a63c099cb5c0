// What the signal-time files take as an arrangement: the handler only reads what was complete
// when it was armed, so whatever does not fit its buffers arranges nothing.
#include "platform/screen/signal_files.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

// Arms the process-wide write and rename arrangements and reads them back through armed_write and
// armed_rename; no signal is raised. Each refused call follows one that armed the same
// arrangement, so an empty result shows that a refusal also drops what stood before.
TEST(SignalFiles, AnArrangementThatDoesNotFitArrangesNothing) {
  const SignalTexts texts{"hangup\n", "interrupt\n", "terminate\n"};
  write_at_signal("TALVORIX.T01", "TALVORIX.S01", texts);
  ArmedWrite armed = armed_write();
  EXPECT_EQ(armed.temp, "TALVORIX.T01");
  EXPECT_EQ(armed.name, "TALVORIX.S01");
  EXPECT_EQ(armed.texts.interrupt, "interrupt\n");
  struct Case {
    const char* why;
    std::string temp, name;
    SignalTexts texts;
  };
  // With its terminating zero this needs 65 places in a buffer of 64, so it is the shortest name
  // refused for its length.
  const std::string long_name(64, 'N');
  const Case refused[] = {
      {"cancelled", "TALVORIX.T01", "", texts},
      {"a name of 64 bytes", "TALVORIX.T01", long_name, texts},
      {"a temporary of 64 bytes", long_name, "TALVORIX.S01", texts},
      {"a name elsewhere", "TALVORIX.T01", "../TALVORIX.S01", texts},
      {"a temporary elsewhere", "sub/TALVORIX.T01", "TALVORIX.S01", texts},
      {"a text over 1024 bytes",
       "TALVORIX.T01",
       "TALVORIX.S01",
       {"hangup\n", std::string(1025, 'x'), "terminate\n"}},
  };
  for (const Case& c : refused) {
    // Armed afresh for each case: after the first refusal nothing would be armed, and later cases
    // would pass whatever the call did.
    write_at_signal("TALVORIX.T01", "TALVORIX.S01", texts);
    write_at_signal(c.temp, c.name, c.texts);
    EXPECT_EQ(armed_write().name, "") << c.why;
  }
  // A name of 63 and its terminating zero fill the buffer; a text is kept with its length, so all
  // 1024 bytes are usable.
  write_at_signal("T", std::string(63, 'N'), {"", "", std::string(1024, 'x')});
  EXPECT_EQ(armed_write().texts.terminate.size(), 1024u) << "the largest that fits";

  rename_at_signal("LAB2.JS!", "LAB2.JSON");
  EXPECT_EQ(armed_rename(), (std::pair<std::string, std::string>{"LAB2.JS!", "LAB2.JSON"}));
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"", ""},
                                 {"LAB2.JS!", long_name},
                                 {long_name, "LAB2.JSON"}}) {
    rename_at_signal("LAB2.JS!", "LAB2.JSON");
    rename_at_signal(from, to);
    EXPECT_EQ(armed_rename(), (std::pair<std::string, std::string>{})) << from << " " << to;
  }
}

}  // namespace
}  // namespace platform
