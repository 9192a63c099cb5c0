// A strict JSON reader of our own, for a record that any machine may have written: the JSON
// grammar exactly (no comments, trailing commas, NaN, leading zeros or byte order mark; strings
// of valid UTF-8 without raw control characters; no member name twice in one object), a limit
// on nesting and on a string's length. It hands every value to a visitor as it is read, with
// the path that leads to it, so that memory stays small however long the record is.
#pragma once

#include <string>
#include <string_view>

#include "viewer/graph_file.h"

namespace viewer {

enum class JsonKind { kNull, kFalse, kTrue, kNumber, kString, kObject, kArray };

// A scalar as read: for a number its text as written and its value; for a string its decoded
// UTF-8 text.
struct JsonScalar {
  JsonKind kind = JsonKind::kNull;
  std::string text;
  double number = 0;
};

// Receives the document in reading order. A path names the way from the top: member names
// joined by '.', "[]" for an element of an array, e.g. "passes[].stations[].kbps"; the top value
// has the path "". A member name of anything but letters, digits and '_' stands as "?" in a
// path, so that no name can pose as a path of several steps. Returning false from any call ends
// the reading as a fault.
class JsonVisitor {
 public:
  virtual ~JsonVisitor() = default;
  virtual bool scalar(std::string_view path, const JsonScalar& value) = 0;
  // An object or array (`kind`) begins or ends at `path`.
  virtual bool open(std::string_view path, JsonKind kind) = 0;
  virtual bool close(std::string_view path, JsonKind kind) = 0;
};

inline constexpr int kJsonMaxDepth = 32;
inline constexpr size_t kJsonMaxString = 65536;  // bytes of a decoded string or member name

// Reads one JSON document from source to its end, with nothing but white space after it.
// Returns true when the whole source is valid JSON within the limits and every visitor call
// returned true; false at the first fault, after which the visitor's state is of no use.
bool read_json(ByteSource& source, JsonVisitor& visitor);

}  // namespace viewer
