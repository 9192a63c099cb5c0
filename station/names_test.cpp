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
    const char* csv;
  };
  const Case cases[] = {
      {"results", "RESULTS", "RESULTS.OUT", "RESULTS.TXT", "RESULTS.CSV"},
      {"LongGraphName", "LONGGRAPHNAME", "LONGGRAP.OUT", "LONGGRAP.TXT", "LONGGRAP.CSV"},
      {"my.grf", "MY.GRF", "MY.GRF.OUT", "MY.GRF.TXT", "MY.GRF.CSV"},  // nothing removed or checked
      {"abcdefghijklmnopqrstuvwxyz", "ABCDEFGHIJKLMNOPQRSTUVWX", "ABCDEFGH.OUT", "ABCDEFGH.TXT",
       "ABCDEFGH.CSV"},
      {"\xe4x-1_z", "\xe4X-1_Z", "\xe4X-1_Z.OUT", "\xe4X-1_Z.TXT", "\xe4X-1_Z.CSV"},  // a to z only
      {"", "", ".OUT", ".TXT", ".CSV"},
      // The 8- and 24-byte cuts never split a UTF-8 character: it goes whole, or not at all.
      {"lab\u00e4\u00e4\u00e4x", "LAB\u00e4\u00e4\u00e4X", "LAB\u00e4\u00e4.OUT",
       "LAB\u00e4\u00e4.TXT", "LAB\u00e4\u00e4.CSV"},
      {"abcdefghijklmnopqrstuvw\u00e4", "ABCDEFGHIJKLMNOPQRSTUVW", "ABCDEFGH.OUT", "ABCDEFGH.TXT",
       "ABCDEFGH.CSV"},
  };
  for (const Case& c : cases) {
    std::string graph = graph_name_from(c.argument);
    EXPECT_EQ(graph, c.graph) << c.argument;
    EXPECT_EQ(graph_file_name(graph), c.out) << c.argument;
    EXPECT_EQ(report_file_name(graph), c.txt) << c.argument;
    EXPECT_EQ(csv_file_name(graph), c.csv) << c.argument;
  }
  EXPECT_EQ(temporary_graph_file_name("LONGGRAPHNAME"), "LONGGRAP.OU$");
  EXPECT_EQ(json_file_name("LONGGRAPHNAME"), "LONGGRAP.JSON");  // the same 8-character stem
  EXPECT_EQ(temporary_json_file_name("LONGGRAPHNAME"), "LONGGRAP.JS$");
  EXPECT_EQ(interrupted_json_file_name("LONGGRAPHNAME"), "LONGGRAP.JS!");
}

// The name is refused for what would break a file name or the screen, and only where it is used:
// file names take the first 8 characters, the header and the chart the first 24.
TEST(Names, GraphNameFaults) {
  struct Case {
    const char* argument;
    GraphNameFault fault;
    char reserved;
  };
  const Case cases[] = {
      {"lab2", GraphNameFault::kNone, 0},
      {"-", GraphNameFault::kNone, 0},
      {"my.grf", GraphNameFault::kNone, 0},
      {"lab23456/x", GraphNameFault::kNone, 0},  // the '/' is the 9th character: no file name
      {"\xe4"
       "b",
       GraphNameFault::kNone, 0},
      {"abcdefghijklmnopqrstuvwx\x1b", GraphNameFault::kNone, 0},  // past the 24 that are kept
      {"", GraphNameFault::kEmpty, 0},
      {"/nonexistent/lab2", GraphNameFault::kReserved, '/'},
      // The characters and the devices that a Windows PC of the LAN refuses, on every system.
      {"c:lab", GraphNameFault::kReserved, ':'},
      {"lab\\2", GraphNameFault::kReserved, '\\'},
      {"lab|2", GraphNameFault::kReserved, '|'},
      {"a\"b", GraphNameFault::kReserved, '"'},
      {"con", GraphNameFault::kDevice, 0},
      {"NUL.x", GraphNameFault::kDevice, 0},
      {"aux  .x", GraphNameFault::kDevice, 0},
      {"com9", GraphNameFault::kDevice, 0},
      {"lpt\u00b9", GraphNameFault::kDevice, 0},
      {"com\u00b3.a", GraphNameFault::kDevice, 0},
      {"com0", GraphNameFault::kNone, 0},
      {"com10", GraphNameFault::kNone, 0},
      {"console", GraphNameFault::kNone, 0},
      {"lpt\u00b4", GraphNameFault::kNone, 0},
      {"abcdefghcon", GraphNameFault::kNone, 0},
      {"lab2/", GraphNameFault::kReserved, '/'},
      {"..\x01/x", GraphNameFault::kControl, 0},  // the control character is named first
      {"lab2\n", GraphNameFault::kControl, 0},
      {"abcdefghijklmnopqrstuvw\x7f", GraphNameFault::kControl, 0},
  };
  for (const Case& c : cases) {
    const GraphNameCheck check = check_graph_name(c.argument);
    EXPECT_EQ(check.fault, c.fault) << c.argument;
    EXPECT_EQ(check.reserved, c.reserved) << c.argument;
  }
}

}  // namespace
}  // namespace station
