// Tests of the file names derived from the graph name.
#include "station/names.h"

#include <gtest/gtest.h>

namespace station {
namespace {

TEST(Names, GraphNameAndResultFiles) {
  struct Case {
    const char* argument;
    const char* graph;
    const char* out;
    const char* txt;
  };
  const Case cases[] = {
      {"results", "RESULTS", "RESULTS.OUT", "RESULTS.TXT"},
      {"LongGraphName", "LONGGRAPHNAME", "LONGGRAP.OUT", "LONGGRAP.TXT"},
      {"my.grf", "MY.GRF", "MY.GRF.OUT", "MY.GRF.TXT"},  // nothing removed or checked
      {"abcdefghijklmnopqrstuvwxyz", "ABCDEFGHIJKLMNOPQRSTUVWX", "ABCDEFGH.OUT", "ABCDEFGH.TXT"},
      {"\xe4x-1_z", "\xe4X-1_Z", "\xe4X-1_Z.OUT", "\xe4X-1_Z.TXT"},  // a to z only
      {"", "", ".OUT", ".TXT"},
  };
  for (const Case& c : cases) {
    std::string graph = graph_name_from(c.argument);
    EXPECT_EQ(graph, c.graph) << c.argument;
    EXPECT_EQ(graph_file_name(graph), c.out) << c.argument;
    EXPECT_EQ(report_file_name(graph), c.txt) << c.argument;
  }
  EXPECT_EQ(temporary_graph_file_name("LONGGRAPHNAME"), "LONGGRAP.OU$");
}

}  // namespace
}  // namespace station
