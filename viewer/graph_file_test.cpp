// The file name rule, the command line, and the header checks over a table of damaged inputs.
#include "viewer/graph_file.h"

#include <gtest/gtest.h>

#include <vector>

#include "viewer/options.h"

namespace viewer {
namespace {

TEST(GraphFileName, ClassicNameAndCandidates) {
  struct Case {
    const char* argument;
    const char* classic;
    std::vector<std::string> paths;
  };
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
    EXPECT_EQ(classic_file_name(c.argument), c.classic) << c.argument;
    EXPECT_EQ(candidate_paths(c.argument), c.paths) << c.argument;
  }
}

TEST(ViewerOptions, GraphNameAndOptions) {
  struct Case {
    std::vector<const char*> args;
    const char* name;  // nullptr: no graph name
    const char* png;   // nullptr: no --png
    const char* error;
  };
  const Case cases[] = {
      {{}, nullptr, nullptr, ""},
      {{"lab2", "extra"}, "lab2", nullptr, ""},
      {{"--png", "out.png", "lab2"}, "lab2", "out.png", ""},
      {{"lab2", "--png=c.png"}, "lab2", "c.png", ""},
      {{"--", "--png"}, "--png", nullptr, ""},
      {{"-x"}, "-x", nullptr, ""},
      {{"lab2", "--png"}, "lab2", nullptr, "Option --png needs a file name."},
      {{"lab2", "--png="}, "lab2", nullptr, "Option --png needs a file name."},
      {{"--colour", "lab2"}, nullptr, nullptr, "Unknown option: --colour"},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv{"miralto"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Options o = parse_options(static_cast<int>(argv.size()), argv.data());
    std::string label = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(o.error, c.error) << label;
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
  const char* help[] = {"miralto", "--help"};
  EXPECT_TRUE(parse_options(2, help).help);
}

std::vector<uint8_t> classic_header(void (*edit)(graph::GraphHeader&)) {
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
  const Case cases[] = {
      {"valid classic", [](graph::GraphHeader&) {}, 0, HeaderStatus::kOk},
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
    std::vector<uint8_t> bytes = classic_header(c.edit);
    bytes.resize(bytes.size() - c.cut);
    MemorySource source(bytes.data(), bytes.size());
    LoadedHeader loaded;
    EXPECT_EQ(read_header(source, &loaded), c.want) << c.fault;
  }
}

TEST(GraphHeaderCheck, TextsWithoutNulStayWithinTheirField) {
  std::vector<uint8_t> bytes = classic_header([](graph::GraphHeader&) {});
  for (size_t i = 29; i < 54; ++i) bytes[i] = 'N';  // graph_name without a NUL
  MemorySource source(bytes.data(), bytes.size());
  LoadedHeader loaded;
  ASSERT_EQ(read_header(source, &loaded), HeaderStatus::kOk);
  EXPECT_EQ(loaded.header.graph_name, std::string(25, 'N'));
  EXPECT_EQ(loaded.header.y_axis_label, "");
}

}  // namespace
}  // namespace viewer
