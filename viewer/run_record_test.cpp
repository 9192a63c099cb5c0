// The record's three figures for the PNG: what a small record of two passes gives, how missing
// figures are said, and the records that give no chunks, each named by the fault it catches.
#include "viewer/run_record.h"

#include <gtest/gtest.h>

#include <string>

#include "viewer/json_reader.h"
#include "viewer/memory_source.h"

namespace viewer {
namespace {

// Two passes of two stations; the second pass's common window is below 100 and its second
// station read nothing in its window.
const char kRecord[] = R"({
  "schema": 1, "program": "TALVORIX", "version": "1.61",
  "start": "2026-12-21T15:49:28+01:00", "end": null, "ended": "complete", "message": null,
  "parameters": {"graph_name": "LAB2", "test_seconds": 12, "start_size": 1024,
                 "stop_size": 2048, "step_size": 1024, "stations_in_test": 2,
                 "cache_bypass": true},
  "time_scale": 20,
  "stations": [{"number": 1, "host": "pc1", "os": null, "file_system": "tmpfs"},
               {"number": 2, "host": null, "os": null, "file_system": null}],
  "passes": [
    {"size": 2048, "aggregate_kbps": 310.250,
     "common_window": {"percent": 100.0, "outside": []},
     "stations": [{"number": 1, "kbps": 155.125,
                   "latency_us": {"min": 1.5, "p50": 2.0, "p99": 812.5, "max": 900.0}},
                  {"number": 2, "latency_us": {"p99": 1500.25}}]},
    {"size": 1024, "common_window": {"percent": 87.3, "outside": [2]},
     "stations": [{"number": 1, "latency_us": {"p99": 2000}},
                  {"number": 2, "latency_us": null}]}
  ]
}
)";

// The facts that kRecord itself gives: two passes, the first of 2048 bytes and the last of 1024.
// Cases that edit the record keep these, so that only the edit can cause a refusal.
const GraphFacts kLab2{"LAB2", 12, 1024, 2, 2048, 1024};

// kRecord with each `from` replaced by its `to`, in order; each must be there.
std::string edited(std::initializer_list<std::pair<std::string, std::string>> edits) {
  // Each edit changes only the first match in the text as the earlier edits left it. The quotes in
  // `from` matter: "size": 2048 with its opening quote finds the first pass, not the "stop_size"
  // that stands before it.
  std::string doc = kRecord;
  for (const auto& [from, to] : edits) {
    const size_t at = doc.find(from);
    // A fatal ASSERT cannot be used in a function that returns a value, so a missing `from` is
    // recorded as a failure and the edit is skipped.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) doc.replace(at, from.size(), to);
  }
  return doc;
}

// The source gets only the address and length of the text, and doc outlives it.
std::optional<std::vector<gfx::PngText>> texts_of(const std::string& doc,
                                                  const GraphFacts& graph = kLab2) {
  MemorySource source(reinterpret_cast<const uint8_t*>(doc.data()), doc.size());
  return record_texts(source, graph);
}

// Only the ending changes; a directory before the name stays.
TEST(RunRecord, TheRecordsName) {
  EXPECT_EQ(record_path("LAB2.OUT"), "LAB2.JSON");
  EXPECT_EQ(record_path("runs/LONGGRAP.OUT"), "runs/LONGGRAP.JSON");
}

TEST(RunRecord, FiguresAndHowMissingOnesAreSaid) {
  struct Case {
    std::string doc;
    const char *window, *latency, *scale;
  };
  // In the unedited record 87.3 is the smaller share and, being below 100, names its size of 1024.
  // The p99 of 2000 beats 1500.25 and 812.5, and the null latency is the one missing of four. In
  // the second case the null share leaves 100.0 as the smallest, which names no size, and 2000.5
  // from station 2 just beats 2000. In the last case no figure is left at all, so the text is
  // "unknown" without a count. Its first station keeps a latency object that merely lacks p99,
  // which counts as missing too.
  const Case cases[] = {
      {kRecord, "87.3% at 1024 bytes",
       "2000 us at 1024 bytes, station 1; 1 of 4 station passes without a figure", "20"},
      {edited({{"\"percent\": 87.3", "\"percent\": null"},
               {"\"latency_us\": null", "\"latency_us\": {\"p99\": 2000.5}"},
               {"\"time_scale\": 20", "\"time_scale\": null"}}),
       "100.0%; 1 of 2 passes without a figure", "2000.5 us at 1024 bytes, station 2", "none"},
      // A pass without the object counts as one without a figure; the largest p99 of the
      // first pass wins over a smaller one later.
      {edited({{"\"common_window\": {\"percent\": 100.0, \"outside\": []},", ""},
               {"\"p99\": 2000}", "\"p99\": 3}"}}),
       "87.3% at 1024 bytes; 1 of 2 passes without a figure",
       "1500.25 us at 2048 bytes, station 2; 1 of 4 station passes without a figure", "20"},
      {edited({{"\"percent\": 100.0", "\"percent\": null"},
               {"\"percent\": 87.3", "\"percent\": null"},
               {"\"p99\": 812.5, ", ""},
               {"{\"p99\": 1500.25}", "null"},
               {"{\"p99\": 2000}", "null"}}),
       "unknown", "unknown", "20"},
  };
  for (const Case& c : cases) {
    const auto texts = texts_of(c.doc);
    // Fatal, because the vector is dereferenced below.
    ASSERT_TRUE(texts) << c.doc;
    const std::vector<gfx::PngText> expected{{"Smallest common window", c.window},
                                             {"Largest p99 latency", c.latency},
                                             {"Time scale", c.scale}};
    // Compares the whole vector, so the order of the chunks and their keywords are checked as well
    // as the figures. The numbers must come out as the record spells them: 100.0, not 100.
    EXPECT_EQ(*texts, expected) << c.doc;
  }
}

// Takes any JSON: whether a document is JSON at all.
class AnyJson : public JsonVisitor {
 public:
  // With callbacks that refuse nothing, the result of read_json depends on the syntax alone.
  bool scalar(std::string_view, const JsonScalar&) override { return true; }
  bool open(std::string_view, JsonKind) override { return true; }
  bool close(std::string_view, JsonKind) override { return true; }
};

// Two kinds of mismatch are tried: the plain record against the facts of another graph, and an
// edited record against the facts that fit it.
TEST(RunRecord, NoChunksFromARecordThatIsNotTheGraphFilesOrIsFaulty) {
  struct Case {
    std::string doc;
    const char* fault;
    // The default lets the cases that edit the record leave the graph out.
    GraphFacts graph = kLab2;
  };
  // The graph with one point has 2048 as both first and last size, as a single point must. The
  // cases that turn an array into an object, or an object into an array, also add the closing
  // bracket, so the text stays valid JSON and only the kind is wrong. The last three entries are
  // the ones that are no single JSON document, and the loop below relies on their place: a new
  // case with valid JSON goes before them, and another malformed one needs the 3 there raised.
  const Case cases[] = {
      {kRecord, "another graph name", {"LAB3", 12, 1024, 2, 2048, 1024}},
      {kRecord, "another test time", {"LAB2", 30, 1024, 2, 2048, 1024}},
      {kRecord, "another step", {"LAB2", 12, 512, 2, 2048, 1024}},
      {kRecord, "fewer points than passes", {"LAB2", 12, 1024, 1, 2048, 2048}},
      {kRecord, "another first size", {"LAB2", 12, 1024, 2, 4096, 1024}},
      {kRecord, "another last size", {"LAB2", 12, 1024, 2, 2048, 512}},
      {edited({{"\"schema\": 1", "\"schema\": 2"}}), "another schema"},
      {edited({{"\"schema\": 1,", ""}}), "no schema"},
      {edited({{"\"TALVORIX\"", "\"OTHER\""}}), "another program"},
      {edited({{"\"time_scale\": 20,", ""}}), "no time scale"},
      {edited({{"\"time_scale\": 20", "\"time_scale\": 0"}}), "a time scale of 0"},
      {edited({{"\"time_scale\": 20", "\"time_scale\": \"20\""}}), "a time scale as a string"},
      {edited({{"\"test_seconds\": 12", "\"test_seconds\": 12.5"}}), "a fractional test time"},
      {edited({{"\"graph_name\": \"LAB2\"", "\"graph_name\": null"}}), "a graph name of null"},
      {edited({{"\"size\": 2048", "\"size\": 0"}}), "a size of 0"},
      {edited({{"\"size\": 2048,", ""}}), "a pass without its size"},
      {edited({{"\"percent\": 87.3", "\"percent\": 100.1"}}), "a share above 100"},
      {edited({{"\"percent\": 87.3", "\"percent\": \"87.3\""}}), "a share as a string"},
      {edited({{"\"p99\": 2000", "\"p99\": -1"}}), "a negative latency"},
      {edited({{"\"p99\": 2000", "\"p99\": null"}}), "a p99 of null in a latency object"},
      {edited({{"{\"number\": 2, \"latency_us\": null}", "{\"latency_us\": null}"}}),
       "a station without its number"},
      {edited({{"\"passes\": [", "\"passes\": {\"x\": ["}, {"]\n}\n", "]}}\n"}}),
       "passes as an object"},
      {edited({{"\"stations\": [{\"number\": 1, \"latency_us\": {\"p99\": 2000}}",
                "\"stations\": {\"x\": [{\"number\": 1, \"latency_us\": {\"p99\": 2000}}"},
               {"\"latency_us\": null}]}", "\"latency_us\": null}]}}"}}),
       "a pass's stations as no array"},
      {edited({{"\"parameters\": {", "\"parameters\": [{"},
               {"\"cache_bypass\": true}", "\"cache_bypass\": true}]"}}),
       "parameters as an array"},
      {std::string(kRecord) + "{}", "a second document"},
      {edited({{"\"end\": null,", "\"end\": null,,"}}), "a syntax error elsewhere"},
      {"", "an empty file"},
  };
  for (const Case& c : cases) {
    // The fault is printed instead of the document, since many cases share nearly the same text.
    EXPECT_FALSE(texts_of(c.doc, c.graph)) << c.fault;
    // Each record but the last three is JSON, so that its own fault is what refuses it.
    MemorySource source(reinterpret_cast<const uint8_t*>(c.doc.data()), c.doc.size());
    // Reads the document a second time from a fresh source, now with a visitor that accepts
    // everything.
    AnyJson any;
    // The address of c gives its place in the array, which works only because the loop takes each
    // case by reference; a copy would have an address outside it. Of the 27 cases the first 24
    // must parse and the last 3 must not. Without this check a slip in an edit that broke the
    // syntax would still be refused, and the case would pass without testing its fault.
    EXPECT_EQ(read_json(source, any), &c < std::end(cases) - 3) << c.fault;
  }
}

}  // namespace
}  // namespace viewer
