// The record's figures for the PNG and the wide chart: what a small record of two passes gives,
// how missing figures are said, and the records that give nothing, each named by the fault it
// catches.
#include "viewer/run_record.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "viewer/json_reader.h"
#include "viewer/memory_source.h"

namespace viewer {
namespace {

// Two passes of two stations; the second pass's common window is below 100 and its second
// station read nothing in its window; the first station's drive is its PC's memory, and its
// reads of the second pass went through the cache.
const char kRecord[] = R"({
  "schema": 1, "program": "TALVORIX", "version": "1.61",
  "start": "2026-12-21T15:49:28+01:00", "end": null, "ended": "complete", "message": null,
  "parameters": {"graph_name": "LAB2", "test_seconds": 12, "start_size": 1024,
                 "stop_size": 2048, "step_size": 1024, "stations_in_test": 2,
                 "cache_bypass": true},
  "time_scale": 20,
  "stations": [{"number": 1, "host": "pc1", "local_drive": true, "file_system": "tmpfs"},
               {"number": 2, "host": null, "local_drive": false, "file_system": null}],
  "passes": [
    {"size": 2048, "aggregate_kbps": 310.250,
     "common_window": {"percent": 100.0, "outside": []},
     "stations": [{"number": 1, "kbps": 155.125, "cache_bypass": true,
                   "latency_us": {"min": 1.5, "p50": 2.0, "p99": 812.5, "max": 900.0}},
                  {"number": 2, "cache_bypass": true, "latency_us": {"p99": 1500.25}}]},
    {"size": 1024, "aggregate_kbps": 150.000, "common_window": {"percent": 87.3, "outside": [2]},
     "stations": [{"number": 1, "cache_bypass": false, "latency_us": {"p99": 2000}},
                  {"number": 2, "cache_bypass": true, "latency_us": null}]}
  ]
}
)";

const GraphFacts kLab2{"LAB2", 12, 1024, {2048, 1024}, {310'250, 150'000}};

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

std::optional<RecordFigures> figures_of(const std::string& doc, const GraphFacts& graph = kLab2) {
  MemorySource source(reinterpret_cast<const uint8_t*>(doc.data()), doc.size());
  return read_record(source, graph);
}

// The value of the chunk `keyword`, or "(none)".
std::string chunk(const RecordFigures& f, const std::string& keyword) {
  for (const gfx::PngText& t : f.texts) {
    if (t.first == keyword) return t.second;
  }
  return "(none)";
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
    const auto figures = figures_of(c.doc);
    ASSERT_TRUE(figures) << c.doc;
    const std::vector<gfx::PngText> expected{
        {"Smallest common window", c.window},
        {"Largest p99 latency", c.latency},
        {"Time scale", c.scale},
        {"Local drive", "tmpfs on station 1: this PC's memory, not a network drive"},
        {"Read through the cache", "1024 bytes"}};
    EXPECT_EQ(figures->texts, expected) << c.doc;
  }
}

// The stations whose shared directory is on their own PC, grouped by file system, and the sizes
// some station read through the cache, with what the wide chart's caption makes of them.
TEST(RunRecord, LocalDrivesCachedSizesAndTheCaption) {
  const std::string none = edited({{"\"local_drive\": true", "\"local_drive\": false"},
                                   {"\"cache_bypass\": false", "\"cache_bypass\": true"},
                                   {"\"time_scale\": 20", "\"time_scale\": null"}});
  // Stations 1 to 4 and 6 on tmpfs, 5 on ext4, 7 not known.
  std::string stations = "\"stations\": [";
  for (int n = 1; n <= 7; ++n) {
    const char* fs = n == 5 ? "ext4" : "tmpfs";
    const char* local = n == 7 ? "null" : "true";
    stations += std::string(n > 1 ? ", " : "") + "{\"number\": " + std::to_string(n) +
                ", \"file_system\": \"" + fs + "\", \"local_drive\": " + local + "}";
  }
  const std::string many = edited({{"\"stations\": [{\"number\": 1, \"host\"",
                                    stations + "], \"x\": [{\"number\": 1, \"host\""}});
  struct Case {
    std::string doc;
    const char *drive, *cache, *caption;
    std::vector<bool> through_cache;
  };
  const Case cases[] = {
      {kRecord,
       "tmpfs on station 1: this PC's memory, not a network drive",
       "1024 bytes",
       "Not a network drive: tmpfs on station 1 (memory). Time scale 20",
       {false, true}},
      {none, "none", "none", "", {false, false}},
      {edited({{"\"time_scale\": 20", "\"time_scale\": 0.5"}, {"\"local_drive\": true, ", ""}}),
       "none; 1 of 2 stations without a figure",
       "1024 bytes",
       "Time scale 0.5: figures per scaled second",
       {false, true}},
      // Without the keys (a record of an earlier coordinator) nothing is known.
      {edited({{"\"local_drive\": true, ", ""},
               {"\"local_drive\": false, ", ""},
               {"\"cache_bypass\": true,", ""},
               {"\"cache_bypass\": true,", ""},
               {"\"cache_bypass\": false,", ""},
               {"\"cache_bypass\": true,", ""}}),
       "unknown",
       "unknown",
       "Time scale 20: figures per scaled second",
       {false, false}},
      {edited({{"\"cache_bypass\": true,", "\"cache_bypass\": false,"},
               {"\"cache_bypass\": true,", "\"cache_bypass\": null,"}}),
       "tmpfs on station 1: this PC's memory, not a network drive",
       "2048, 1024 bytes; 1 of 4 station passes without a figure",
       "Not a network drive: tmpfs on station 1 (memory). Time scale 20",
       {true, true}},
      {many,
       "tmpfs on stations 1-4, 6: this PC's memory, not a network drive; ext4 on station 5: "
       "this PC's own drive, not a network drive; 1 of 7 stations without a figure",
       "1024 bytes",
       "Not a network drive: tmpfs on stations 1-4, 6 (memory); ext4 on station 5. Time scale 20",
       {false, true}},
  };
  for (const Case& c : cases) {
    const auto figures = figures_of(c.doc);
    ASSERT_TRUE(figures) << c.doc;
    EXPECT_EQ(chunk(*figures, "Local drive"), c.drive) << c.doc;
    EXPECT_EQ(chunk(*figures, "Read through the cache"), c.cache) << c.doc;
    EXPECT_EQ(figures->caption, c.caption) << c.doc;
    EXPECT_EQ(figures->through_cache, c.through_cache) << c.doc;
  }
}

// kRecord in schema 2: its head, which counts `count` passes of `bytes` bytes in "LAB2.JSP".
std::string head_of(int64_t count, int64_t bytes, const std::string& name = "LAB2.JSP") {
  std::string head = kRecord;
  head.replace(head.find("\"schema\": 1"), 11, "\"schema\": 2");
  head.erase(head.find("\"passes\": ["));
  return head + "\"pass_file\": {\"name\": \"" + name + "\", \"count\": " + std::to_string(count) +
         ", \"bytes\": " + std::to_string(bytes) + "}\n}\n";
}

// kRecord's passes as the lines of a passes file: each pass's lines joined into one.
std::string pass_lines() {
  const std::string doc = kRecord;
  const size_t from = doc.find("\"passes\": [\n") + 12;
  std::string lines;
  std::string line;
  for (size_t at = from; at < doc.rfind("\n  ]\n}"); at = doc.find('\n', at) + 1) {
    std::string part = doc.substr(at, doc.find('\n', at) - at);
    part.erase(0, part.find_first_not_of(' '));
    if (part.starts_with("{\"size\"") && !line.empty()) {
      lines += line.substr(0, line.size() - 1) + "\n";  // without the comma between passes
      line.clear();
    }
    line += (line.empty() ? "" : " ") + part;
  }
  return lines + line + "\n";
}

// A passes file in memory, by name.
class PassFiles {
 public:
  void put(const std::string& name, std::string text) { files_[name] = std::move(text); }
  PassFileOpener opener() {
    return [this](const std::string& name) -> std::unique_ptr<ByteSource> {
      const auto file = files_.find(name);
      if (file == files_.end()) return nullptr;
      const auto* data = reinterpret_cast<const uint8_t*>(file->second.data());
      return std::make_unique<MemorySource>(data, file->second.size());
    };
  }

 private:
  std::map<std::string, std::string> files_;
};

std::optional<RecordFigures> figures_of(const std::string& head, PassFiles& files) {
  MemorySource source(reinterpret_cast<const uint8_t*>(head.data()), head.size());
  return read_record(source, kLab2, files.opener());
}

// Everything a view takes from the figures, as text.
std::string everything(const RecordFigures& f) {
  std::string text = f.caption + "\n" + f.detail.start + "\n" + f.detail.time_scale.value_or("-") +
                     "\n" + f.detail.drive + "\n" + std::to_string(f.detail.stations_in_test) +
                     "\n";
  for (const gfx::PngText& t : f.texts) text += t.first + ": " + t.second + "\n";
  for (bool b : f.through_cache) text += b ? "cached " : "bypassed ";
  const auto figure = [](const std::optional<double>& v) {
    return v ? std::to_string(*v) + " " : std::string("- ");
  };
  for (const PassFigures& p : f.detail.passes) {
    text += "\n" + figure(p.p50) + figure(p.p99) + figure(p.kbps_min) + figure(p.kbps_median) +
            figure(p.kbps_max);
  }
  for (const StationLine& s : f.detail.stations) {
    text += "\nstation " + std::to_string(s.number) + " " + s.host + " " +
            std::to_string(s.passes_low) + " " + std::to_string(s.passes_high) + ": ";
    for (const std::optional<double>& k : s.kbps) text += figure(k);
  }
  return text;
}

// A record of schema 2 gives what the same record in schema 1 gives, from the passes its head
// counts; bytes past them (a write that a crash cut) are no part of it. A passes file that does
// not hold what the head counts gives nothing, as does a name that leads out of the directory.
TEST(RunRecord, PassesFromTheirOwnFile) {
  const std::string lines = pass_lines();
  const auto size = static_cast<int64_t>(lines.size());
  const std::optional<RecordFigures> expected = figures_of(kRecord);
  ASSERT_TRUE(expected);
  PassFiles files;
  files.put("LAB2.JSP", lines + "{\"size\": 5");
  const std::optional<RecordFigures> split = figures_of(head_of(2, size), files);
  ASSERT_TRUE(split) << lines;
  EXPECT_EQ(everything(*split), everything(*expected));

  const size_t first = lines.find('\n') + 1;
  struct Case {
    std::string head, passes;
    const char* fault;
  };
  const Case cases[] = {
      {head_of(2, size), "", "no passes file"},
      {head_of(2, size), lines.substr(0, lines.size() - 1), "a passes file shorter than counted"},
      {head_of(2, size - 1), lines, "the last line without its line feed"},
      {head_of(1, size), lines, "more lines than counted"},
      {head_of(3, size), lines, "fewer lines than counted"},
      {head_of(1, static_cast<int64_t>(first)), lines.substr(0, first),
       "fewer passes than the graph file's points"},
      {head_of(2, size), lines.substr(0, first) + "\n" + lines.substr(first), "an empty line"},
      {head_of(2, size), lines.substr(0, first - 1) + " " + lines.substr(first), "one line"},
      {head_of(0, size), lines, "bytes without a count"},
      {head_of(2, size, "../LAB2.JSP"), lines, "a name with a path"},
      {head_of(2, size) + "{}", lines, "a second document in the head"},
      {head_of(2, size).replace(head_of(2, size).find("\"pass_file\""), 11, "\"x\""), lines,
       "no passes file named"},
  };
  for (const Case& c : cases) {
    PassFiles faulty;
    if (!c.passes.empty()) {
      faulty.put("LAB2.JSP", c.passes);
      faulty.put("../LAB2.JSP", c.passes);
    }
    EXPECT_FALSE(figures_of(c.head, faulty)) << c.fault;
  }
  EXPECT_FALSE(figures_of(head_of(2, size))) << "no opener";
  // No pass counted, no passes file needed: a record of no pass, which no graph file matches.
  PassFiles none;
  const std::string no_pass = head_of(0, 0);
  MemorySource source(reinterpret_cast<const uint8_t*>(no_pass.data()), no_pass.size());
  EXPECT_TRUE(read_record(source, GraphFacts{"LAB2", 12, 1024, {}, {}}, none.opener()));
  EXPECT_EQ(beside_record("runs/LAB2.JSON", "LAB2.JSP"), "runs/LAB2.JSP");
  EXPECT_EQ(beside_record("LAB2.JSON", "LAB2.JSP"), "LAB2.JSP");
}

// Takes any JSON: whether a document is JSON at all.
class AnyJson : public JsonVisitor {
 public:
  // With callbacks that refuse nothing, the result of read_json depends on the syntax alone.
  bool scalar(std::string_view, const JsonScalar&) override { return true; }
  bool open(std::string_view, JsonKind) override { return true; }
  bool close(std::string_view, JsonKind) override { return true; }
};

TEST(RunRecord, NoChunksFromARecordThatIsNotTheGraphFilesOrIsFaulty) {
  struct Case {
    std::string doc;
    const char* fault;
    GraphFacts graph = kLab2;
  };
  const Case cases[] = {
      {kRecord, "another graph name", {"LAB3", 12, 1024, {2048, 1024}, {310'250, 150'000}}},
      {kRecord, "another test time", {"LAB2", 30, 1024, {2048, 1024}, {310'250, 150'000}}},
      {kRecord, "another step", {"LAB2", 12, 512, {2048, 1024}, {310'250, 150'000}}},
      {kRecord, "fewer points than passes", {"LAB2", 12, 1024, {2048}, {310'250}}},
      {kRecord,
       "more points than passes",
       {"LAB2", 12, 1024, {2048, 1024, 1024}, {310'250, 150'000, 150'000}}},
      {kRecord, "another first size", {"LAB2", 12, 1024, {4096, 1024}, {310'250, 150'000}}},
      {kRecord, "another last size", {"LAB2", 12, 1024, {2048, 512}, {310'250, 150'000}}},
      // An earlier run's record with the same parameters, left where the new one could not be
      // written: its figures are not the graph file's.
      {kRecord, "another run's aggregate", {"LAB2", 12, 1024, {2048, 1024}, {310'250, 150'001}}},
      {edited({{"\"aggregate_kbps\": 150.000", "\"aggregate_kbps\": null"}}),
       "a pass cut short, which no graph file has as a point"},
      {edited({{"\"aggregate_kbps\": 150.000", "\"aggregate_kbps\": \"150\""}}),
       "an aggregate as a string"},
      {edited({{"\"schema\": 1", "\"schema\": 3"}}), "another schema"},
      {edited({{"\"schema\": 1", "\"schema\": 2"}}), "schema 2 with its passes in the head"},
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
      {edited({{"\"local_drive\": true", "\"local_drive\": 1"}}), "a local drive as a number"},
      {edited({{"\"local_drive\": false", "\"local_drive\": \"no\""}}),
       "a local drive as a string"},
      {edited({{"\"file_system\": \"tmpfs\"", "\"file_system\": 7"}}), "a file system as a number"},
      {edited({{"{\"number\": 1, \"host\": \"pc1\",", "{\"host\": \"pc1\","}}),
       "a station of the run without its number"},
      {edited({{"\"number\": 2, \"host\": null", "\"number\": 0, \"host\": null"}}),
       "a station number of 0"},
      {edited({{"\"cache_bypass\": false", "\"cache_bypass\": 0"}}),
       "a pass's cache bypass as a number"},
      {edited({{"\"stations\": [{\"number\": 1, \"host\"",
                "\"stations\": {\"x\": [{\"number\": 1, \"host\""},
               {"\"file_system\": null}],", "\"file_system\": null}]},"}}),
       "the run's stations as no array"},
      {edited({{"{\"number\": 2, \"cache_bypass\": true, \"latency_us\": null}",
                "{\"cache_bypass\": true, \"latency_us\": null}"}}),
       "a station without its number"},
      {edited({{"\"passes\": [", "\"passes\": {\"x\": ["}, {"]\n}\n", "]}}\n"}}),
       "passes as an object"},
      {edited({{"\"stations\": [{\"number\": 1, \"cache_bypass\": false",
                "\"stations\": {\"x\": [{\"number\": 1, \"cache_bypass\": false"},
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
    EXPECT_FALSE(figures_of(c.doc, c.graph)) << c.fault;
    // Each record but the last three is JSON, so that its own fault is what refuses it.
    MemorySource source(reinterpret_cast<const uint8_t*>(c.doc.data()), c.doc.size());
    AnyJson any;
    EXPECT_EQ(read_json(source, any), &c < std::end(cases) - 3) << c.fault;
  }
}

}  // namespace
}  // namespace viewer
