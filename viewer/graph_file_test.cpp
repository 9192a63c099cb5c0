// The file name rule, the file opened through the Env, the command line, and the header checks
// over a table of damaged inputs.
#include "viewer/graph_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "platform/os/env_fake.h"
#include "viewer/memory_source.h"
#include "viewer/options.h"

namespace viewer {
namespace {

// Table-driven tests of the way from a command-line word to a checked header: the names derived
// from an argument, the file found and read under them, the parsing of argv, and the judging of
// header bytes. File access goes through platform::FakeEnv, which holds planted files, injects
// failures and logs calls, so a test can compare which opens happened and in what order. Header
// tests build their bytes with v161_header, let a callback change fields, and feed the result to
// read_header through a MemorySource. In the table loops the argument or fault labels a failed
// expectation.
TEST(GraphFileName, MessageNameAndCandidates) {
  struct Case {
    const char* argument;
    const char* message_name;
    std::vector<std::string> paths;
  };
  // The message name is the whole argument in capitals plus .OUT, while the paths keep the
  // directory as typed and capitalise only the last component. A second path appears when that
  // component has more than eight characters: LongGraphName (13) also gives LONGGRAP.OUT, but
  // exactly8 gives one path. A typed extension is not recognised, so lab2.out becomes
  // LAB2.OUT.OUT.
  const Case cases[] = {
      {"lab2", "LAB2.OUT", {"LAB2.OUT"}},
      {"lab2.out", "LAB2.OUT.OUT", {"LAB2.OUT.OUT"}},
      {"runs/lab2", "RUNS/LAB2.OUT", {"runs/LAB2.OUT"}},
      {"/mnt/Share/q3", "/MNT/SHARE/Q3.OUT", {"/mnt/Share/Q3.OUT"}},
      {"LongGraphName", "LONGGRAPHNAME.OUT", {"LONGGRAPHNAME.OUT", "LONGGRAP.OUT"}},
      {"a/b/exactly8", "A/B/EXACTLY8.OUT", {"a/b/EXACTLY8.OUT"}},
      {"d/ninechars", "D/NINECHARS.OUT", {"d/NINECHARS.OUT", "d/NINECHAR.OUT"}},
      {"caf\xe9", "CAF\xe9.OUT", {"CAF\xe9.OUT"}},  // bytes above 127 unchanged
      {"a-very-long-argument-of-forty-characters",
       "A-VERY-LONG-ARGUMENT-OF-FORTY-CHARACTERS.OUT",
       {"A-VERY-LONG-ARGUMENT-OF-FORTY-CHARACTERS.OUT", "A-VERY-L.OUT"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(graph_file_name(c.argument), c.message_name) << c.argument;
    EXPECT_EQ(candidate_paths(c.argument), c.paths) << c.argument;
  }
}

// The open tries the candidates in order, read-only; only an absent file lets the next one be
// tried, and whatever ends the search leaves the source closed.
TEST(GraphFileSource, OpensTheFirstCandidateThatExists) {
  struct Case {
    const char* fault;
    const char* plant_file;  // nullptr: none
    const char* plant_dir;   // nullptr: none
    const char* fail_open;   // an open that fails with EACCES, or nullptr
    int want;
    std::vector<std::string> opens;
  };
  // These are the log lines of the two opens. Comparing the full list shows both the order and
  // where the search ended: a case that expects long_name alone proves that the short name was not
  // tried.
  const std::string long_name = "open LONGGRAPHNAME.OUT existing 0 read-only";
  const std::string short_name = "open LONGGRAP.OUT existing 0 read-only";
  const Case cases[] = {
      {"full name", "LONGGRAPHNAME.OUT", nullptr, nullptr, 0, {long_name}},
      {"station's short name", "LONGGRAP.OUT", nullptr, nullptr, 0, {long_name, short_name}},
      {"neither", nullptr, nullptr, nullptr, ENOENT, {long_name, short_name}},
      {"a directory stops the search",
       "LONGGRAP.OUT",
       "LONGGRAPHNAME.OUT",
       nullptr,
       EISDIR,
       {long_name}},
      {"a refused open stops the search",
       "LONGGRAP.OUT",
       nullptr,
       "open LONGGRAPHNAME.OUT",
       EACCES,
       {long_name}},
  };
  for (const Case& c : cases) {
    // A new environment for each case, so that neither planted files nor logged calls carry over
    // to the next.
    platform::FakeEnv env;
    if (c.plant_file) env.plant_file(c.plant_file, {1, 2, 3});
    if (c.plant_dir) env.plant_dir(c.plant_dir);
    if (c.fail_open) env.fail(c.fail_open, EACCES);
    FileSource file(env);
    EXPECT_EQ(file.open("LongGraphName"), c.want) << c.fault;
    EXPECT_EQ(env.calls_starting("open"), c.opens) << c.fault;
    // `file` is still alive here, so a successful open holds one handle.
    EXPECT_EQ(env.open_handle_count(), c.want == 0 ? 1 : 0) << c.fault;
    // Four bytes are asked for and three were planted, so an opened file yields 3. After a failed
    // open the source must still accept a read and give 0.
    uint8_t bytes[4] = {};
    EXPECT_EQ(file.read(bytes, 4), c.want == 0 ? 3u : 0u) << c.fault;
  }
}

// A read comes short at the end of the file and at a failed read; the file is closed with the
// source.
TEST(GraphFileSource, ReadsUntilTheEndOrAFailure) {
  platform::FakeEnv env;
  env.plant_file("LAB2.OUT", std::vector<uint8_t>(10, 7));
  {
    FileSource file(env);
    ASSERT_EQ(file.open("lab2"), 0);
    uint8_t bytes[16] = {};
    EXPECT_EQ(file.read(bytes, 4), 4u);
    // The injected EIO hits the second read only. The first read took 4 of the 10 bytes and the
    // failed one must not move the position, so the request for 16 gets the remaining 6 and the
    // one after it 0.
    env.fail("read LAB2.OUT", EIO);
    EXPECT_EQ(file.read(bytes, 4), 0u);
    EXPECT_EQ(file.read(bytes, 16), 6u);
    EXPECT_EQ(file.read(bytes, 1), 0u);
  }
  // Counted outside the inner block, after the FileSource has been destroyed.
  EXPECT_EQ(env.open_handle_count(), 0);
}

TEST(ViewerOptions, GraphNameAndOptions) {
  struct Case {
    std::vector<const char*> args;
    const char* name;  // nullptr: no graph name
    const char* png;   // nullptr: no --png
    const char* error;
  };
  // A lone -- makes the next word a name even if it looks like an option. A missing value is
  // refused both when --png is the last word and when nothing follows the sign in --png=.
  const Case cases[] = {
      {{}, nullptr, nullptr, ""},
      {{"lab2", "extra"}, "lab2", nullptr, ""},
      {{"--png", "out.png", "lab2"}, "lab2", "out.png", ""},
      {{"lab2", "--png=c.png"}, "lab2", "c.png", ""},
      {{"--", "--png"}, "--png", nullptr, ""},
      {{"-x"}, nullptr, nullptr, "Unknown option: -x"},
      {{"lab2", "-png", "c.png"}, nullptr, nullptr, "Unknown option: -png"},
      {{"--", "-x"}, "-x", nullptr, ""},
      {{"-5", "-"}, "-5", nullptr, ""},
      {{"-"}, "-", nullptr, ""},
      {{"lab2", "--png"}, "lab2", nullptr, "Option --png needs a file name."},
      {{"lab2", "--png="}, "lab2", nullptr, "Option --png needs a file name."},
      {{"--colour", "lab2"}, nullptr, nullptr, "Unknown option: --colour"},
  };
  for (const Case& c : cases) {
    // parse_options starts at argv[1], so the program name has to fill slot 0.
    std::vector<const char*> argv{"miralto"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Options o = parse_options(static_cast<int>(argv.size()), argv.data());
    std::string label = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(o.error, c.error) << label;
    // Parsing stops at the first error and leaves the other fields half set, so name and png are
    // compared for accepted lines only.
    if (!o.error.empty()) continue;
    EXPECT_EQ(o.has_name, c.name != nullptr) << label;
    if (c.name) {
      EXPECT_EQ(o.graph_name, c.name) << label;
    }
    EXPECT_EQ(o.png, c.png != nullptr) << label;
    if (c.png) {
      EXPECT_EQ(o.png_path, c.png) << label;
    }
  }
  // Neither option ends the parsing: --help followed by -V sets both flags in one pass.
  const char* help[] = {"miralto", "--help", "-V"};
  EXPECT_TRUE(parse_options(3, help).help);
  EXPECT_TRUE(parse_options(3, help).version);
  const char* shorts[] = {"miralto", "-h"};
  EXPECT_TRUE(parse_options(2, shorts).help);
}

// Encodes a header that passes the checks once `edit` has changed it. The edit runs before the
// layout is chosen, so a case that sets version 2.0 gets bytes in the layout and size for that
// version.
std::vector<uint8_t> v161_header(void (*edit)(graph::GraphHeader&)) {
  graph::GraphHeader h;
  h.version_major = 1;
  h.version_minor = 61;
  h.graph_name = "LAB2";
  h.y_max = 400;
  h.y_step = 40;
  h.y_divisions = 10;
  h.point_count = 2;
  edit(h);
  graph::Layout layout = graph::Layout::kV161;
  graph::layout_for_version(h.version_major, h.version_minor, &layout);
  std::vector<uint8_t> bytes(graph::header_size(layout));
  graph::encode_header(h, layout, bytes);
  return bytes;
}

TEST(GraphHeaderCheck, AcceptsAndRefuses) {
  struct Case {
    const char* fault;
    void (*edit)(graph::GraphHeader&);
    size_t cut;  // bytes removed from the end
    HeaderStatus want;
  };
  // The limits are tested from both sides: 1023 points pass and 1024 fail, 2405 divisions pass and
  // 2406 fail. Version 0.0 counts as unfinished, while 0.61 and 1.0, with just one number zero,
  // are wrong versions.
  const Case cases[] = {
      {"valid 1.61", [](graph::GraphHeader&) {}, 0, HeaderStatus::kOk},
      {"valid wide", [](graph::GraphHeader& h) { h.version_major = 2, h.version_minor = 0; }, 0,
       HeaderStatus::kOk},
      {"1023 points", [](graph::GraphHeader& h) { h.point_count = 1023; }, 0, HeaderStatus::kOk},
      {"145 bytes", [](graph::GraphHeader&) {}, 1, HeaderStatus::kShort},
      {"wide header cut", [](graph::GraphHeader& h) { h.version_major = 2, h.version_minor = 0; },
       1, HeaderStatus::kShort},
      {"version 1.60", [](graph::GraphHeader& h) { h.version_minor = 60; }, 0,
       HeaderStatus::kWrongVersion},
      {"provisional header",
       [](graph::GraphHeader& h) { h.version_major = 0, h.version_minor = 0; }, 0,
       HeaderStatus::kUnfinished},
      {"version 0.61", [](graph::GraphHeader& h) { h.version_major = 0; }, 0,
       HeaderStatus::kWrongVersion},
      {"version 1.0", [](graph::GraphHeader& h) { h.version_minor = 0; }, 0,
       HeaderStatus::kWrongVersion},
      {"version -1.61", [](graph::GraphHeader& h) { h.version_major = -1; }, 0,
       HeaderStatus::kWrongVersion},
      {"no points", [](graph::GraphHeader& h) { h.point_count = 0; }, 0, HeaderStatus::kNoPoints},
      {"negative points", [](graph::GraphHeader& h) { h.point_count = -3; }, 0,
       HeaderStatus::kNoPoints},
      {"1024 points", [](graph::GraphHeader& h) { h.point_count = 1024; }, 0,
       HeaderStatus::kTooManyPoints},
      {"no divisions", [](graph::GraphHeader& h) { h.y_divisions = 0; }, 0,
       HeaderStatus::kBadDivisions},
      {"2405 divisions", [](graph::GraphHeader& h) { h.y_divisions = 2405; }, 0, HeaderStatus::kOk},
      {"2406 divisions", [](graph::GraphHeader& h) { h.y_divisions = 2406; }, 0,
       HeaderStatus::kBadDivisions},
      {"top at bottom", [](graph::GraphHeader& h) { h.y_max = 0; }, 0, HeaderStatus::kEmptyRange},
      {"top below bottom", [](graph::GraphHeader& h) { h.y_min = 500; }, 0,
       HeaderStatus::kEmptyRange},
      {"no step", [](graph::GraphHeader& h) { h.y_step = 0; }, 0, HeaderStatus::kNoStep},
      {"negative step", [](graph::GraphHeader& h) { h.y_step = -40; }, 0, HeaderStatus::kNoStep},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = v161_header(c.edit);
    // Cutting one byte off a 1.61 header leaves 145 of its 146 bytes, like a file that ends early.
    bytes.resize(bytes.size() - c.cut);
    MemorySource source(bytes.data(), bytes.size());
    LoadedHeader loaded;
    EXPECT_EQ(read_header(source, &loaded), c.want) << c.fault;
  }
}

TEST(GraphHeaderCheck, TextsWithoutNulStayWithinTheirField) {
  std::vector<uint8_t> bytes = v161_header([](graph::GraphHeader&) {});
  for (size_t i = 29; i < 54; ++i) bytes[i] = 'N';  // graph_name without a NUL
  MemorySource source(bytes.data(), bytes.size());
  LoadedHeader loaded;
  ASSERT_EQ(read_header(source, &loaded), HeaderStatus::kOk);
  // Bytes 29 to 53 are 25 characters, which fill the field with no room for a terminator. The text
  // must have exactly that length, and the label checked next must stay empty.
  EXPECT_EQ(loaded.header.graph_name, std::string(25, 'N'));
  EXPECT_EQ(loaded.header.y_axis_label, "");
}

}  // namespace
}  // namespace viewer
