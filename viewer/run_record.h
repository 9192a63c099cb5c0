// The run's record beside the graph file (<NAME>.JSON, docs/json-format.md) as the viewer uses
// it: three figures for the PNG's text chunks, the smallest common window of the passes, the
// largest p99 latency of any station in any pass, and the time scale. The record is outside
// input: anything wrong with it, or a record of another run than the graph file's, gives no
// chunks at all, never a guessed figure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/gfx/png_writer.h"
#include "viewer/graph_file.h"

namespace viewer {

// The record's name for a graph file's path: its ".OUT" replaced by ".JSON" ("runs/LAB2.OUT"
// gives "runs/LAB2.JSON").
std::string record_path(const std::string& graph_path);

// What a record must agree with to be the graph file's: the header's texts and fields, and the
// sizes of its first and last point.
struct GraphFacts {
  std::string graph_name;
  int64_t test_seconds = 0;
  int64_t step_size = 0;
  int64_t point_count = 0;
  int64_t first_size = 0;
  int64_t last_size = 0;
};

// The three text chunks from the record in source, after the graph's own chunks: "Smallest
// common window", "Largest p99 latency" and "Time scale" (their texts: docs/viewer.md). Nothing
// when the record is no valid JSON, not schema 1 of TALVORIX, holds a value of the wrong type or
// range where one of these is read, or does not agree with `graph`.
std::optional<std::vector<gfx::PngText>> record_texts(ByteSource& source, const GraphFacts& graph);

}  // namespace viewer
