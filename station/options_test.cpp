// Tests of the command-line options and the time scale.
#include "station/options.h"

#include <gtest/gtest.h>

#include <vector>

namespace station {
namespace {

// Runs argument lists through parse_command_line and checks what comes back: the success flag, the
// parsed line and the error text. parse() gathers the three in one Parsed per call, so the cases
// share no state and can stand in any order. The tests go from accepted mixtures of options and
// names, through arguments that begin with a sign, to refusals with their exact messages and the
// accepted forms of the time scale. The scale is handed over as plain text, so no test has to set
// an environment variable.
struct Parsed {
  bool ok;
  ParsedCommandLine line;
  std::string error;
};

// Takes the arguments by value because the program name is inserted in front of them as argv[0];
// the callers therefore list only what a user would type. With an empty list the parser still gets
// one argument. A null scale stands for none given.
Parsed parse(std::vector<const char*> args, const char* scale = nullptr) {
  args.insert(args.begin(), "talvorix");
  Parsed p;
  p.ok = parse_command_line(static_cast<int>(args.size()), args.data(), scale, &p.line, &p.error);
  return p;
}

TEST(Options, OptionsAnywhereAreNoPositionals) {
  Parsed p =
      parse({"--stations", "3", "lab", "--no-direct", "12", "--join", "-5", "--patient"}, "20");
  ASSERT_TRUE(p.ok) << p.error;
  // The 3 is consumed by --stations and so is missing here, while -5 stays a positional although
  // it follows --join, which takes no value. The positionals keep their order.
  EXPECT_EQ(p.line.positional, (std::vector<std::string>{"lab", "12", "-5"}));
  EXPECT_EQ(p.line.options.auto_start_stations, 3);
  // --no-direct turns off a setting that is on by default, as the empty command line further down
  // shows.
  EXPECT_FALSE(p.line.options.cache_bypass);
  EXPECT_TRUE(p.line.options.join);
  EXPECT_TRUE(p.line.options.patient);
  EXPECT_EQ(p.line.options.time_scale, 20.0);

  // A bare "--" ends the options and is itself dropped. After it even --x, which would be refused
  // as unknown before it, is kept as a name.
  Parsed ended = parse({"lab", "--", "--help", "--x"});
  ASSERT_TRUE(ended.ok);
  EXPECT_FALSE(ended.line.options.help);
  EXPECT_EQ(ended.line.positional, (std::vector<std::string>{"lab", "--help", "--x"}));

  Parsed flags = parse({"--help", "--version"});
  EXPECT_TRUE(flags.line.options.help);
  EXPECT_TRUE(flags.line.options.version);
  EXPECT_TRUE(parse({}).line.options.cache_bypass);
  // A lone "-" has no letter after it, so it counts as a name.
  EXPECT_EQ(parse({"-"}).line.positional, std::vector<std::string>{"-"});
}

// "-" and a letter is an option, whatever it stands beside; "-" and a digit or another sign is a
// number or a name, which the positional conversion and the corrections then handle.
TEST(Options, ShortFormsAndNumbersWithASign) {
  // The short forms depend on case: -V is taken here, while -H is refused in the table of the next
  // test.
  Parsed shorts = parse({"-h", "lab", "-V"});
  ASSERT_TRUE(shorts.ok) << shorts.error;
  EXPECT_TRUE(shorts.line.options.help);
  EXPECT_TRUE(shorts.line.options.version);
  EXPECT_EQ(shorts.line.positional, std::vector<std::string>{"lab"});

  Parsed numbers = parse({"lab", "-5", "-0", "-.5", "+7"});
  ASSERT_TRUE(numbers.ok) << numbers.error;
  EXPECT_FALSE(numbers.line.options.help);
  EXPECT_EQ(numbers.line.positional, (std::vector<std::string>{"lab", "-5", "-0", "-.5", "+7"}));

  // Without the leading "--", -lab would be refused as an unknown option, just as -lab2 is below.
  Parsed ended = parse({"--", "-lab", "-h"});
  ASSERT_TRUE(ended.ok) << ended.error;
  EXPECT_FALSE(ended.line.options.help);
  EXPECT_EQ(ended.line.positional, (std::vector<std::string>{"-lab", "-h"}));
}

// The whole message is compared, so a change of wording in the parser has to be made here too. An
// unknown option is named without its value: --bogus=1 is reported as --bogus.
TEST(Options, RefusedWithALineNamingIt) {
  struct Case {
    std::vector<const char*> args;
    const char* scale;
    const char* error;
  };
  // The rows sit at the edges of each rule. For --stations, 0 and 65536 lie one outside the range,
  // and a missing value has another message than an empty one after '='. A single dash before a
  // long name, as in -help, is an unknown option. The device name com1 is found in lower case and
  // with an extension behind it.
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
      {{"lab", "-x"}, nullptr, "talvorix: unknown option -x"},
      {{"-H"}, nullptr, "talvorix: unknown option -H"},
      {{"-help"}, nullptr, "talvorix: unknown option -help"},
      {{"-lab2", "12"}, nullptr, "talvorix: unknown option -lab2"},
      {{"-h=1"}, nullptr, "talvorix: option -h takes no value"},
      {{"lab\x1b[2J"},
       nullptr,
       "talvorix: the graph name holds a control character; use printable ones only"},
      {{"--stations", "1", "a\tb", "12"},
       nullptr,
       "talvorix: the graph name holds a control character; use printable ones only"},
      {{"lab\x7f"},
       nullptr,
       "talvorix: the graph name holds a control character; use printable ones only"},
      {{"", "12"}, nullptr, "talvorix: the graph name is empty; give one such as lab2"},
      {{"--", ""}, nullptr, "talvorix: the graph name is empty; give one such as lab2"},
      {{"/nonexistent/lab2"},
       nullptr,
       "talvorix: the graph name holds '/' in its first 8 characters, which name the result "
       "files in the current directory; give a plain name such as lab2"},
      {{"lab:2"},
       nullptr,
       "talvorix: the graph name holds ':' in its first 8 characters, which name the result "
       "files in the current directory; give a plain name such as lab2"},
      {{"com1.lab"},
       nullptr,
       "talvorix: the graph name's first 8 characters name a Windows device (CON, PRN, AUX, NUL, "
       "COM1 to COM9, LPT1 to LPT9), which no result file can be on a Windows PC; give a plain "
       "name such as lab2"},
      // Given twice, by one name or two: which value was meant cannot be told.
      {{"--stations", "3", "lab", "--stations=4"},
       nullptr,
       "talvorix: option --stations is given twice"},
      {{"--no-direct", "lab", "--no-direct"},
       nullptr,
       "talvorix: option --no-direct is given twice"},
      {{"--help", "-h"}, nullptr, "talvorix: option -h is given twice"},
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.args, c.scale);
    // EXPECT rather than ASSERT, so that one wrong row does not hide the rows after it.
    EXPECT_FALSE(p.ok) << c.error;
    EXPECT_EQ(p.error, c.error);
  }
  // The largest count accepted, one below the 65536 refused in the table.
  EXPECT_EQ(parse({"--stations", "65535"}).line.options.auto_start_stations, 65535);
  // Printable bytes beyond ASCII (a UTF-8 name) and controls after the graph name are no fault.
  EXPECT_TRUE(parse({"l\u00e4b", "x\ty"}).ok);
}

// The time scale is plain decimal within its range: what the tests and the benchmarks use is
// taken, anything that reads as something else, or that would hang every pause, is refused.
TEST(Options, TimeScaleIsStrictDecimalWithinItsRange) {
  struct Accepted {
    const char* text;
    double value;
  };
  // Both ends of the range, 0.01 and 10000, are themselves accepted, and 007 is read as decimal 7.
  // The values are compared exactly, so 0.01 must come out as the same double as the literal.
  const Accepted accepted[] = {{"1", 1.0},       {"20", 20.0},     {"20.0", 20.0},
                               {"0.5", 0.5},     {"1000", 1000.0}, {"0.01", 0.01},
                               {"10000", 10000}, {"007", 7.0},     {"2.25", 2.25}};
  for (const Accepted& a : accepted) {
    Parsed p = parse({"lab"}, a.text);
    ASSERT_TRUE(p.ok) << a.text << ": " << p.error;
    EXPECT_EQ(p.line.options.time_scale, a.value) << a.text;
  }
  // 0.009 and 10000.5 fail on range, but many others fail on form alone: 1e3, +20 and ".5" would
  // all be in range as values. A decimal comma is refused as well.
  const char* const refused[] = {"0",     "0.0", "0.009", "10000.5", "1e3",  "1e-300", "0x10",
                                 " 20",   "20 ", "+20",   "-2",      "20x",  ".5",     "5.",
                                 "1.2.3", "",    "inf",   "nan",     "fast", "2,5"};
  for (const char* text : refused) {
    Parsed p = parse({"lab"}, text);
    EXPECT_FALSE(p.ok) << "'" << text << "'";
    // The message quotes the text unchanged between quotes, which makes the blank in " 20"
    // visible.
    EXPECT_EQ(p.error, std::string("talvorix: TALVORIX_TIME_SCALE must be a decimal number from "
                                   "0.01 to 10000, not '") +
                           text + "'");
  }
}

}  // namespace
}  // namespace station
