// The test's parameters: the command line's numbers, the checks and their messages, the sizes
// of the passes, the test file's pattern.
#include "station/parameters.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace station {
namespace {

// Checks the path from argument text to the sizes of the passes, one table of cases per function.
// The number conversion comes first, since the parameter checks build on its wrapping and on its 0
// for text without digits. The tables for the checks then compare both the corrected values and
// the messages, and the later tests cover the fill pattern, the pass sizes and the limits for
// values read from a file. The functions keep no state, so the rows are independent of each other.
TEST(ConvertNumber, BlanksSignDigitsAndWrapping) {
  struct Case {
    const char* text;
    uint32_t value;
  };
  // The rows near 2^32 show the wrap: 4294967296 gives 0, and 99999999999 leaves 1215752191 after
  // 23 full turns. Negating 2147483648 gives the same bits again, 0x80000000.
  const Case cases[] = {
      {"12", 12},
      {"  \t 40", 40},
      {"+7", 7},
      {"-5", 0xFFFFFFFBu},
      {"70000", 70000},
      {"12abc", 12},
      {"x", 0},
      {"", 0},
      {"-", 0},
      {"+-3", 0},
      {" - 3", 0},  // the sign must touch the digits
      {"\n5", 0},   // only blanks and tabs are skipped
      {"4294967296", 0},
      {"4294967297", 1},
      {"99999999999", 99999999999ull % 4294967296ull},
      {"-2147483648", 0x80000000u},
  };
  for (const Case& c : cases) EXPECT_EQ(convert_number(c.text), c.value) << "'" << c.text << "'";
  // The test time takes the low 16 bits, the sizes the whole value as signed 32 bits.
  EXPECT_EQ(static_cast<uint16_t>(convert_number("-5")), 65531);
  // 70000 - 65536 = 4464.
  EXPECT_EQ(static_cast<uint16_t>(convert_number("70000")), 4464);
  EXPECT_EQ(static_cast<int32_t>(convert_number("-5")), -5);
}

// Faults in one argument must not disturb the others, so each row compares all four parameters and
// the full list of corrections, where an empty list means that nothing was reported.
TEST(CheckParameters, EachCheckInOrder) {
  const std::string kMinT = "Using minimum of 12.  Hit any key to continue...\n";
  const std::string kStart1 = "Using 1 as Start Size.  Hit any key to continue...\n";
  struct Case {
    std::vector<std::string> args;
    TestParameters expected;
    std::vector<std::string> used;  // the second message of each pair, in order
  };
  // The expected values stand in the order test time, start, stop, step. Where no step is given it
  // follows from the corrected sizes: 1 to 4096 gives 4096 / 128 = 32, and 1 to 65535 gives 511. A
  // stop size of 70000 is first set to 0 and then raised to the start size, which leaves a range
  // of 1 and so a step of 1.
  const std::vector<Case> cases = {
      {{"g"}, {12, 1, 4096, 32}, {}},
      {{"g", "5"}, {12, 1, 4096, 32}, {kMinT}},
      {{"g", "0"}, {12, 1, 4096, 32}, {kMinT}},
      {{"g", "x"}, {12, 1, 4096, 32}, {kMinT}},
      {{"g", "-5"}, {65531, 1, 4096, 32}, {}},
      {{"g", "70000"}, {4464, 1, 4096, 32}, {}},
      {{"g", "65548"}, {12, 1, 4096, 32}, {}},       // low 16 bits are 12: no message
      {{"g", "65547"}, {12, 1, 4096, 32}, {kMinT}},  // low 16 bits are 11
      {{"g", "12", "0"}, {12, 1, 4096, 32}, {kStart1}},
      {{"g", "12", "-5"}, {12, 1, 4096, 32}, {kStart1}},
      {{"g", "12", "70000"}, {12, 1, 4096, 32}, {kStart1}},
      {{"g", "12", "65535"},
       {12, 65535, 65535, 1},
       {"Using 65535 as End Size.  Hit any key to continue...\n"}},
      {{"g", "12", "1", "70000"},
       {12, 1, 1, 1},
       {"Using 1 as End Size.  Hit any key to continue...\n"}},
      {{"g", "12", "2048", "1024"},
       {12, 2048, 2048, 1},
       {"Using 2048 as End Size.  Hit any key to continue...\n"}},
      {{"g", "12", "1", "4096", "0"},
       {12, 1, 4096, 8},
       {"Using minimum of 8.  Hit any key to continue...\n"}},
      {{"g", "12", "1", "4096", "3"},
       {12, 1, 4096, 8},
       {"Using minimum of 8.  Hit any key to continue...\n"}},
      {{"g", "12", "1", "100", "0"},
       {12, 1, 100, 1},
       {"Using minimum of 1.  Hit any key to continue...\n"}},
      {{"g", "12", "1", "4096", "5000"},
       {12, 1, 4096, 4096},
       {"Using maximum of 4096.  Hit any key to continue...\n"}},
      {{"g", "12", "1", "4096", "8"}, {12, 1, 4096, 8}, {}},
      {{"g", "12", "1", "4096", "4096"}, {12, 1, 4096, 4096}, {}},
      {{"g", "12", "1", "100"}, {12, 1, 100, 1}, {}},  // default step 100/128 = 0 becomes 1
      {{"g", "12", "1", "65535"}, {12, 1, 65535, 511}, {}},
      // Several faults: each pair in the order of the checks.
      {{"g", "3", "0", "-1", "-9"},
       {12, 1, 1, 1},
       {kMinT, kStart1, "Using 1 as End Size.  Hit any key to continue...\n",
        "Using minimum of 1.  Hit any key to continue...\n"}},
  };
  for (const Case& c : cases) {
    // The joined arguments name the failing row in the test output.
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    TestParameters p;
    std::vector<Correction> got = check_parameters(c.args, &p);
    EXPECT_EQ(p.test_seconds, c.expected.test_seconds) << label;
    EXPECT_EQ(p.start_size, c.expected.start_size) << label;
    EXPECT_EQ(p.stop_size, c.expected.stop_size) << label;
    EXPECT_EQ(p.step_size, c.expected.step_size) << label;
    std::vector<std::string> used;
    // Only the second message of each pair is compared here; the fault texts have their own test
    // below.
    for (const auto& g : got) used.push_back(g.used);
    EXPECT_EQ(used, c.used) << label;
  }
}

TEST(CheckParameters, FaultMessages) {
  TestParameters p;
  // Each of the four numbers is wrong, so each check reports once. 99999 as start size becomes 1,
  // the stop size 0 is raised to 1, and the range of 1 then cuts the step of 99999 down to 1.
  auto got = check_parameters(std::vector<std::string>{"g", "1", "99999", "0", "99999"}, &p);
  // ASSERT, because the lines below index four entries and would read past the end of a shorter
  // list.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].fault, "Test Time Seconds must be 12 or larger.\n");
  EXPECT_EQ(got[1].fault, "Start Size must be greater than 0.\n");
  EXPECT_EQ(got[2].fault, "End Size must be greater than or equal to Start Size.\n");
  EXPECT_EQ(got[3].fault,
            "File step must be between (EndSize-StartSize+1)/512 and (EndSize-StartSize+1).\n");
  EXPECT_EQ(got[3].used, "Using maximum of 1.  Hit any key to continue...\n");
}

TEST(TestPattern, FixedAndNotZeros) {
  std::vector<uint8_t> a(4096), b(4096);
  fill_test_pattern(a);
  fill_test_pattern(b);
  EXPECT_EQ(a, b);
  // Evenly spread bytes would hold about 4096 / 256 = 16 zeros, so 64 leaves ample room and still
  // fails for a buffer left mostly unfilled.
  EXPECT_LT(std::count(a.begin(), a.end(), 0), 64);
}

TEST(PassSizes, FromTheStopSizeDownByTheStep) {
  struct Case {
    TestParameters params;
    std::vector<uint16_t> first_three;
    size_t count;
    uint16_t last;
  };
  // The count and the last size together show where the loop stops. From 65535 by 511, 128 steps
  // lead down to 127, which makes 129 sizes, and the next would be negative.
  const Case cases[] = {
      {{12, 1, 4096, 32}, {4096, 4064, 4032}, 128, 32},  // the defaults: the start size is not met
      {{12, 2048, 2048, 1}, {2048}, 1, 2048},
      {{12, 1, 100, 1}, {100, 99, 98}, 100, 1},
      {{12, 65535, 65535, 1}, {65535}, 1, 65535},
      {{12, 1, 65535, 511}, {65535, 65024, 64513}, 129, 127},
  };
  for (const Case& c : cases) {
    const std::vector<uint16_t> sizes = pass_sizes(c.params);
    // Must hold before the next two lines, which read from the front of the list and take its last
    // element.
    ASSERT_EQ(sizes.size(), c.count) << c.params.stop_size << " by " << c.params.step_size;
    EXPECT_TRUE(std::equal(c.first_three.begin(), c.first_three.end(), sizes.begin()));
    EXPECT_EQ(sizes.back(), c.last);
  }
}

TEST(ValidParameters, RangesACoordinatorCanPublish) {
  struct Case {
    int32_t start, stop, step;
    uint16_t count;
    bool valid;
  };
  // The valid rows touch the limits: a step equal to the whole range of 65535, and 65534 stations.
  // Among the others, a step of 4097 is one more than the range of 1 to 4096. The row with
  // INT32_MIN and INT32_MAX has to fail on its start size before stop - start + 1 is computed, as
  // that would overflow.
  const Case cases[] = {
      {1, 4096, 32, 1, true},  {1, 65535, 65535, 65534, true}, {2048, 2048, 1, 3, true},
      {0, 4096, 32, 1, false}, {-5, 4096, 32, 1, false},       {1, 0, 1, 1, false},
      {1, -1, 1, 1, false},    {10, 5, 1, 1, false},           {1, 65536, 32, 1, false},
      {1, 4096, 0, 1, false},  {1, 4096, -32, 1, false},       {1, 4096, 4097, 1, false},
      {1, 4096, 32, 0, false}, {1, 4096, 32, 65535, false},    {INT32_MIN, INT32_MAX, 1, 1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(valid_parameters(c.start, c.stop, c.step, c.count), c.valid)
        << c.start << " " << c.stop << " " << c.step << " " << c.count;
  }
  // 11 and 12 are the two sides of the limit, the same one to which check_parameters raises a
  // shorter time.
  EXPECT_FALSE(valid_test_seconds(11));
  EXPECT_TRUE(valid_test_seconds(12));
}

}  // namespace
}  // namespace station
