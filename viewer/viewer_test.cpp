// The viewer's start-up through run_viewer on the fake Env: the canvas is the resource that the
// graphics driver stands for, and its failure has its place between the header checks and the
// font check; a PNG goes through the safe replacement.
#include "viewer/viewer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/graph_testing.h"
#include "platform/os/env_fake.h"

namespace viewer {
namespace {

std::vector<uint8_t> lab2_file(int16_t version_minor) {
  graph::GraphHeader h = graph::lab2_header();
  h.version_minor = version_minor;
  const graph::Layout layout = graph::Layout::kV161;
  std::vector<uint8_t> bytes(graph::point_offset(layout, 2));
  graph::encode_header(h, layout, bytes);
  const graph::GraphPoint points[] = {{2048, 310250}, {1024, 250750}};
  for (size_t i = 0; i < 2; ++i) {
    graph::encode_point(points[i], layout,
                        std::span<uint8_t>(bytes).subspan(graph::point_offset(layout, i)));
  }
  return bytes;
}

struct Outcome {
  int code = -1;
  std::string out;
};

Outcome run(platform::FakeEnv& env, std::vector<const char*> args, gfx::CanvasFactory factory) {
  args.insert(args.begin(), "miralto");
  // A temporary file rather than a memory stream, which not every C library has.
  std::FILE* out = std::tmpfile();
  Outcome o;
  if (out == nullptr) return o;
  o.code = run_viewer(static_cast<int>(args.size()), args.data(), env, env, out, factory);
  std::rewind(out);
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, out)) > 0;) o.out.append(chunk, n);
  std::fclose(out);
  return o;
}

std::unique_ptr<gfx::Canvas> no_canvas(int, int) { return nullptr; }

TEST(ViewerStartUp, ACanvasThatCannotBeHadIsTheDriverFailureInItsPlace) {
  platform::FakeEnv env;
  env.plant_file("LAB2.OUT", lab2_file(61));
  env.plant_file("OLD.OUT", lab2_file(60));
  struct Case {
    std::vector<const char*> args;
    gfx::CanvasFactory factory;
    std::string out;
  };
  const Case cases[] = {
      {{"lab2", "--png", "x.png"}, no_canvas, "\nCan't register EGA driver.  "},
      // Before the display is looked for, and after the header checks.
      {{"lab2"}, no_canvas, "\nCan't register EGA driver.  "},
      {{"old", "--png", "x.png"},
       no_canvas,
       "\nWrong version of MIRALTO to display this OLD.OUT file!"
       "\nThis is for version 1.61 of TALVORIX.\nYou need version 1.60 of MIRALTO.\n"},
  };
  for (const Case& c : cases) {
    Outcome o = run(env, c.args, c.factory);
    EXPECT_EQ(o.out, c.out) << c.args[0];
    EXPECT_EQ(o.code, 1) << c.args[0];
  }
  EXPECT_FALSE(env.file_exists("x.png")) << "nothing is written without a canvas";
  Outcome drawn = run(env, {"lab2", "--png", "x.png"}, gfx::Canvas::make);
  EXPECT_EQ(drawn.out, "");
  EXPECT_EQ(drawn.code, 0);
  EXPECT_EQ(env.listing(), (std::vector<std::string>{"LAB2.OUT", "OLD.OUT", "x.png"}));
  EXPECT_EQ(env.count_calls("rename_path .x.png.000001 x.png"), 1);
}

}  // namespace
}  // namespace viewer
