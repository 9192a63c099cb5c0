// Tests of the command-line options and the time scale.
#include "station/options.h"

#include <gtest/gtest.h>

#include <vector>

namespace station {
namespace {

struct Parsed {
  bool ok;
  ParsedCommandLine line;
  std::string error;
};

Parsed parse(std::vector<const char*> args, const char* scale = nullptr) {
  args.insert(args.begin(), "talvorix");
  Parsed p;
  p.ok = parse_command_line(static_cast<int>(args.size()), args.data(), scale, &p.line, &p.error);
  return p;
}

TEST(Options, OptionsAnywhereAreNoPositionals) {
  Parsed p = parse({"--stations", "3", "lab", "--no-direct", "12", "--stations=4", "-5"}, "20");
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.line.positional, (std::vector<std::string>{"lab", "12", "-5"}));
  EXPECT_EQ(p.line.options.auto_start_stations, 4) << "the last one counts";
  EXPECT_FALSE(p.line.options.cache_bypass);
  EXPECT_EQ(p.line.options.time_scale, 20.0);

  Parsed ended = parse({"lab", "--", "--help", "--x"});
  ASSERT_TRUE(ended.ok);
  EXPECT_FALSE(ended.line.options.help);
  EXPECT_EQ(ended.line.positional, (std::vector<std::string>{"lab", "--help", "--x"}));

  Parsed flags = parse({"--help", "--version"});
  EXPECT_TRUE(flags.line.options.help);
  EXPECT_TRUE(flags.line.options.version);
  EXPECT_TRUE(parse({}).line.options.cache_bypass);
  EXPECT_EQ(parse({"-"}).line.positional, std::vector<std::string>{"-"});
}

TEST(Options, RefusedWithALineNamingIt) {
  struct Case {
    std::vector<const char*> args;
    const char* scale;
    const char* error;
  };
  const std::vector<Case> cases = {
      {{"--bogus"}, nullptr, "talvorix: unknown option --bogus"},
      {{"lab", "--bogus=1"}, nullptr, "talvorix: unknown option --bogus"},
      {{"--stations"}, nullptr, "talvorix: option --stations needs a value"},
      {{"--stations", "0"},
       nullptr,
       "talvorix: bad value for --stations: '0' (a station count from 1 to 65535)"},
      {{"--stations=65536"},
       nullptr,
       "talvorix: bad value for --stations: '65536' (a station count from 1 to 65535)"},
      {{"--stations", "x"},
       nullptr,
       "talvorix: bad value for --stations: 'x' (a station count from 1 to 65535)"},
      {{"--stations=-1"},
       nullptr,
       "talvorix: bad value for --stations: '-1' (a station count from 1 to 65535)"},
      {{"--stations="},
       nullptr,
       "talvorix: bad value for --stations: '' (a station count from 1 to 65535)"},
      {{"--help=yes"}, nullptr, "talvorix: option --help takes no value"},
      {{"lab"}, "0", "talvorix: TALVORIX_TIME_SCALE must be a number above 0, not '0'"},
      {{"lab"}, "-2", "talvorix: TALVORIX_TIME_SCALE must be a number above 0, not '-2'"},
      {{"lab"}, "fast", "talvorix: TALVORIX_TIME_SCALE must be a number above 0, not 'fast'"},
      {{"lab"}, "", "talvorix: TALVORIX_TIME_SCALE must be a number above 0, not ''"},
      {{"lab"}, "20x", "talvorix: TALVORIX_TIME_SCALE must be a number above 0, not '20x'"},
      {{"lab"}, "inf", "talvorix: TALVORIX_TIME_SCALE must be a number above 0, not 'inf'"},
      {{"lab"}, "nan", "talvorix: TALVORIX_TIME_SCALE must be a number above 0, not 'nan'"},
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.args, c.scale);
    EXPECT_FALSE(p.ok) << c.error;
    EXPECT_EQ(p.error, c.error);
  }
  EXPECT_EQ(parse({"--stations", "65535"}).line.options.auto_start_stations, 65535);
  EXPECT_EQ(parse({}, "0.5").line.options.time_scale, 0.5);
}

}  // namespace
}  // namespace station
