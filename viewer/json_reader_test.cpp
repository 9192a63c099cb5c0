// The strict JSON reader: what it hands the visitor for valid documents, with their paths, and a
// table of inputs it refuses, each named by the fault it catches.
#include "viewer/json_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "viewer/memory_source.h"

namespace viewer {
namespace {

// Writes every call as one line: "{ path", "} path", "[ path", "] path", "path = value".
class Log : public JsonVisitor {
 public:
  bool scalar(std::string_view path, const JsonScalar& v) override {
    // Indexed by JsonKind, so the order must match the enum. Five entries are enough because
    // objects and arrays are reported through open() and close(), not here.
    static const char* const kKinds[] = {"null", "false", "true", "number ", "string "};
    text += std::string(path) + " = " + kKinds[static_cast<int>(v.kind)] + v.text;
    // std::to_string writes six decimals, hence 1.25e2 is logged as its text followed by
    // (125.000000).
    if (v.kind == JsonKind::kNumber) text += " (" + std::to_string(v.number) + ")";
    text += "\n";
    // Gives the refusal table a way to make the visitor itself fail: the member "stop" at the top
    // level ends the reading.
    return path != "stop";
  }
  bool open(std::string_view path, JsonKind kind) override {
    text += (kind == JsonKind::kObject ? "{ " : "[ ") + std::string(path) + "\n";
    return true;
  }
  bool close(std::string_view path, JsonKind kind) override {
    text += (kind == JsonKind::kObject ? "} " : "] ") + std::string(path) + "\n";
    return true;
  }
  std::string text;
};

// The source only points at the bytes of `doc`, which is fine because the reading finishes before
// this returns.
bool read(const std::string& doc, Log* log) {
  MemorySource source(reinterpret_cast<const uint8_t*>(doc.data()), doc.size());
  return read_json(source, *log);
}

TEST(JsonReader, HandsEveryValueToTheVisitorWithItsPath) {
  struct Case {
    const char* doc;
    const char* log;
  };
  // The whole log is compared as one string, so the order of opens, values and closes counts as
  // well as their paths. The top value has an empty path, which leaves a bracket, a space and the
  // line end.
  const Case cases[] = {
      {" {\"schema\": 1, \"passes\": [{\"size\": 4096, \"k\": [true, false, null]}, {}]}\r\n",
       "{ \n"
       "schema = number 1 (1.000000)\n"
       "[ passes\n"
       "{ passes[]\n"
       "passes[].size = number 4096 (4096.000000)\n"
       "[ passes[].k\n"
       "passes[].k[] = true\npasses[].k[] = false\npasses[].k[] = null\n"
       "] passes[].k\n"
       "} passes[]\n"
       "{ passes[]\n} passes[]\n"
       "] passes\n"
       "} \n"},
      // Numbers keep their text as written.
      {"[-0, 0.5, 1.25e2, 2E-1, -12.50]",
       "[ \n[] = number -0 (-0.000000)\n[] = number 0.5 (0.500000)\n"
       "[] = number 1.25e2 (125.000000)\n[] = number 2E-1 (0.200000)\n"
       "[] = number -12.50 (-12.500000)\n] \n"},
      // Escapes decode to UTF-8, a surrogate pair to one character; raw UTF-8 stays.
      {R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00)"
       "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"",
       " = string a\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\n"},
      // A name that is not a plain word cannot pose as a path of several steps.
      {"{\"a.b\": 1, \"c[]\": {\"d\": 2}}",
       "{ \n? = number 1 (1.000000)\n{ ?\n?.d = number 2 (2.000000)\n} ?\n} \n"},
      {"\"\"", " = string \n"},
      {"[[]]", "[ \n[ []\n] []\n] \n"},
  };
  for (const Case& c : cases) {
    // The log accumulates, so each document needs its own.
    Log log;
    EXPECT_TRUE(read(c.doc, &log)) << c.doc;
    EXPECT_EQ(log.text, c.log) << c.doc;
  }
}

TEST(JsonReader, RefusesEverythingButStrictJson) {
  // One bracket pair beyond the limit, 33 levels when the limit is 32; the matching closing
  // brackets leave depth as the only reason to refuse it.
  const std::string deep =
      std::string(kJsonMaxDepth + 1, '[') + std::string(kJsonMaxDepth + 1, ']');
  const std::string just_deep_enough =
      std::string(kJsonMaxDepth, '[') + std::string(kJsonMaxDepth, ']');
  // These two documents sit exactly at the limits and must be accepted; otherwise the refusals of
  // the deeper and longer ones below would prove little. Both write to the same log, whose content
  // is not looked at.
  Log fine;
  ASSERT_TRUE(read(just_deep_enough, &fine));
  ASSERT_TRUE(read("\"" + std::string(kJsonMaxString, 'x') + "\"", &fine));
  // `doc` is a std::string rather than a literal because the deep and the overlong documents are
  // built at run time.
  struct Case {
    std::string doc;
    const char* fault;
  };
  // Apart from the fault they name, the rows are kept close to valid JSON, so that a reader that
  // missed the fault would tend to accept them. The last row is valid JSON and is refused only
  // through the visitor.
  const Case cases[] = {
      {"", "no value"},
      {"   ", "only white space"},
      {"{\"a\": 1} x", "something after the value"},
      {"1 2", "two values"},
      {"\xef\xbb\xbf{}", "a byte order mark"},
      {"{\"a\": 1,}", "a trailing comma in an object"},
      {"[1,]", "a trailing comma in an array"},
      {"[1 2]", "no comma between elements"},
      {"{\"a\" 1}", "no colon"},
      {"{a: 1}", "an unquoted name"},
      {"{'a': 1}", "single quotes"},
      {"{\"a\": 1, \"a\": 2}", "a name twice in one object"},
      {"{\"a\": 1", "an unclosed object"},
      {"[1", "an unclosed array"},
      {"[1}", "a mismatched bracket"},
      {"// c\n{}", "a comment"},
      {"[01]", "a leading zero"},
      {"[+1]", "a plus sign"},
      {"[.5]", "no digit before the point"},
      {"[1.]", "no digit after the point"},
      {"[1e]", "no digit in the exponent"},
      {"[-]", "a lone minus"},
      {"[NaN]", "NaN"},
      {"[Infinity]", "Infinity"},
      {"[1e999]", "a number beyond double"},
      {"[tru]", "a cut literal"},
      {"[True]", "a literal in capitals"},
      {"\"abc", "an unclosed string"},
      {"\"a\tb\"", "a raw control character in a string"},
      {"\"\\x41\"", "an unknown escape"},
      {"\"\\u12G4\"", "a bad hex digit"},
      {"\"\\ud83d\"", "a high surrogate alone"},
      {"\"\\ud83dx\"", "a high surrogate not followed by an escape"},
      {"\"\\ud83d\\u0041\"", "a high surrogate followed by no low one"},
      {"\"\\ude00\"", "a low surrogate alone"},
      {"\"\x80\"", "a continuation byte as a lead"},
      {"\"\xc0\xaf\"", "an overlong form"},
      {"\"\xe0\x80\xaf\"", "an overlong three-byte form"},
      {"\"\xed\xa0\x80\"", "a surrogate in UTF-8"},
      {"\"\xf4\x90\x80\x80\"", "beyond U+10FFFF"},
      {"\"\xc3\"", "a cut sequence"},
      {"\"\xe2\x82x\"", "a sequence broken by ASCII"},
      {"\xff", "a byte that leads nothing"},
      {deep, "nesting deeper than the limit"},
      {"\"" + std::string(kJsonMaxString + 2, 'x') + "\"", "a string beyond the limit"},
      {"{\"stop\": 1}", "a value that the visitor refuses"},
  };
  for (const Case& c : cases) {
    // Only the result is checked. The visitor may have received values before the fault was found:
    // for {"a": 1} x the whole object is logged before the x is seen.
    Log log;
    EXPECT_FALSE(read(c.doc, &log)) << c.fault;
  }
}

}  // namespace
}  // namespace viewer
