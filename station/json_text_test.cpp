// Tests of the JSON text writer and its decimals.
#include "station/json_text.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace station {
namespace {

// The expected text has a comma between neighbours but none before a closing bracket, keeps an
// empty container on one line, and ends in a line feed once the outermost object has ended.
TEST(JsonText, NestsIndentsAndSeparates) {
  JsonText j;
  j.begin_object();
  j.key("a");
  j.number(int64_t{-7});
  j.key("list");
  j.begin_array();
  // Above INT64_MAX, so number(int64_t) could not carry it.
  j.unsigned_number(UINT64_MAX);
  j.boolean(true);
  j.null();
  j.begin_object();
  j.end_object();
  j.end_array();
  j.key("empty");
  j.begin_array();
  j.end_array();
  j.end_object();
  EXPECT_EQ(j.text(),
            "{\n"
            "  \"a\": -7,\n"
            "  \"list\": [\n"
            "    18446744073709551615,\n"
            "    true,\n"
            "    null,\n"
            "    {}\n"
            "  ],\n"
            "  \"empty\": []\n"
            "}\n");
}

// Host names and messages are outside text: whatever their bytes, the record stays valid JSON
// in printable ASCII.
TEST(JsonText, StringsEscapeEverythingOutsidePrintableAscii) {
  struct Case {
    const char* name;
    // A std::string, because a C string would end at its first NUL; the NUL row passes its length,
    // 3, for that reason.
    std::string text;
    const char* json;
  };
  const Case cases[] = {
      {"plain", "pc-1.lab", "\"pc-1.lab\""},
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line feed and tab", "x\ny\tz", "\"x\\u000ay\\u0009z\""},
      {"NUL inside", std::string("a\0b", 3), "\"a\\u0000b\""},
      {"DEL and Latin-1", "\x7f\xe4", "\"\\u007f\\u00e4\""},
      {"slash needs nothing", "a/b", "\"a/b\""},
  };
  for (const Case& c : cases) {
    // A new writer per case, since text() returns everything written so far. Outside a container
    // the string gets no indent and no line feed.
    JsonText j;
    j.string(c.text);
    EXPECT_EQ(j.text(), c.json) << c.name;
  }
}

TEST(JsonText, FixedDecimalsAreExact) {
  struct Case {
    int64_t units;
    int decimals;
    const char* text;
  };
  // 41152 with 3 decimals splits into 41 and 152, while 5 must be padded to 005. INT64_MIN has no
  // positive counterpart in int64_t, so plain negation would overflow.
  const Case cases[] = {
      {41152, 3, "41.152"},
      {5, 3, "0.005"},
      {-1234, 3, "-1.234"},
      {-5, 3, "-0.005"},  // the sign survives a zero whole part
      {0, 3, "0.000"},
      {873, 1, "87.3"},
      {1000, 1, "100.0"},
      {42, 0, "42"},
      {INT64_MAX, 3, "9223372036854775.807"},
      {INT64_MIN, 3, "-9223372036854775.808"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fixed_decimal(c.units, c.decimals), c.text) << c.units << " " << c.decimals;
  }
}

}  // namespace
}  // namespace station
