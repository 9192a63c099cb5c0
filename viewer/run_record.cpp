// The record's three figures: a visitor of the strict JSON reader that checks the type and range
// of every value it uses and folds the passes and their stations as they stream past.
#include "viewer/run_record.h"

#include <cmath>
#include <string_view>

#include "viewer/json_reader.h"

namespace viewer {
namespace {

// One bit for each kind, so that a path can allow several kinds in a single mask.
constexpr unsigned bit(JsonKind k) { return 1u << static_cast<unsigned>(k); }
constexpr unsigned kNumber = bit(JsonKind::kNumber), kNull = bit(JsonKind::kNull);
constexpr unsigned kString = bit(JsonKind::kString), kObject = bit(JsonKind::kObject);
constexpr unsigned kArray = bit(JsonKind::kArray);

// Every path that the viewer reads, with the kinds of value allowed there; the record may hold
// others, which a later schema adds.
struct Known {
  std::string_view path;
  unsigned kinds;
};
// The empty path is the document itself, and [] stands for any element of an array. The containers
// are listed too: were "passes" an object, the paths inside it would match no entry and pass
// unchecked, so the wrong kind has to be refused at "passes" itself.
constexpr Known kKnown[] = {
    {"", kObject},
    {"schema", kNumber},
    {"program", kString},
    {"parameters", kObject},
    {"parameters.graph_name", kString},
    {"parameters.test_seconds", kNumber},
    {"parameters.step_size", kNumber},
    {"time_scale", kNumber | kNull},
    {"passes", kArray},
    {"passes[]", kObject},
    {"passes[].size", kNumber},
    {"passes[].common_window", kObject},
    {"passes[].common_window.percent", kNumber | kNull},
    {"passes[].stations", kArray},
    {"passes[].stations[]", kObject},
    {"passes[].stations[].number", kNumber},
    {"passes[].stations[].latency_us", kObject | kNull},
    {"passes[].stations[].latency_us.p99", kNumber},
};

// A path that is not in the table is accepted with any kind of value. A listed one needs its bit:
// "time_scale" takes a number or null, but the string "20" is refused.
bool allowed(std::string_view path, JsonKind kind) {
  for (const Known& k : kKnown) {
    if (k.path == path) return (k.kinds & bit(kind)) != 0;
  }
  return true;
}

// Both comparisons are false for NaN, so it is refused like a number out of range. A fraction
// fails the floor test: 12.5 has the floor 12.
bool whole_in(const JsonScalar& v, double low, double high) {
  return v.number >= low && v.number <= high && std::floor(v.number) == v.number;
}

// A figure as the record writes it, with where it stands.
struct Figure {
  std::optional<JsonScalar> value;
  int64_t size = 0;     // the pass's transfer size
  int64_t station = 0;  // the station's number, for a latency
};

// Keeps `candidate` in *best when it is the first figure or beyond *best in the direction
// `larger`.
void keep(const Figure& candidate, bool larger, Figure* best) {
  // A missing figure never displaces one already kept. The comparison below is strict, so of equal
  // figures the earliest stays.
  if (!candidate.value) return;
  const double c = candidate.value->number;
  if (!best->value || (larger ? c > best->value->number : c < best->value->number)) {
    *best = candidate;
  }
}

// Folds the record in constant space: a station's values are gathered between its open and close,
// then folded into its pass, and the pass into the record. The folding waits for close because
// JSON members may come in any order, such as a size after the stations. A callback that returns
// false refuses the whole record.
class RecordVisitor : public JsonVisitor {
 public:
  bool scalar(std::string_view path, const JsonScalar& v) override {
    if (!allowed(path, v.kind)) return false;
    // The assignment is also the answer: a wrong schema refuses the record at once, while an
    // absent one leaves the flag false for facts() to find.
    if (path == "schema") return schema_ = v.number == 1;
    if (path == "program") return program_ = v.text == "TALVORIX";
    if (path == "parameters.graph_name") graph_name_ = v.text;
    if (path == "parameters.test_seconds") return take(&test_seconds_, v, 1, 65535);
    if (path == "parameters.step_size") return take(&step_size_, v, 1, 65535);
    if (path == "time_scale") return time_scale(v);
    if (path == "passes[].size") return take(&pass_size_, v, 1, 65535);
    if (path == "passes[].common_window.percent") return percent(v);
    if (path == "passes[].stations[].number") return take(&station_number_, v, 1, 65535);
    if (path == "passes[].stations[].latency_us.p99") {
      // Negated so that NaN is refused along with negative numbers.
      if (!(v.number >= 0)) return false;
      station_p99_ = v;
    }
    return true;
  }

  bool open(std::string_view path, JsonKind kind) override {
    if (!allowed(path, kind)) return false;
    if (path == "passes") passes_seen_ = true;
    if (path == "passes[]") start_pass();
    if (path == "passes[].stations[]") {
      // Without this reset a station lacking a number or a p99 would inherit that of the station
      // before it.
      station_number_.reset();
      station_p99_.reset();
    }
    return true;
  }

  bool close(std::string_view path, JsonKind) override {
    if (path == "passes[].stations[]") return end_station();
    if (path == "passes[]") return end_pass();
    return true;
  }

  // The facts of the record read, or nothing when a part that the viewer needs is missing.
  std::optional<GraphFacts> facts() const {
    // A null time scale is valid and leaves time_scale_ empty, so its presence needs a flag of its
    // own.
    if (!schema_ || !program_ || !graph_name_ || !test_seconds_ || !step_size_ ||
        !time_scale_seen_ || !passes_seen_) {
      return std::nullopt;
    }
    return GraphFacts{*graph_name_, *test_seconds_, *step_size_, passes_, first_size_, last_size_};
  }

  std::vector<gfx::PngText> texts() const {
    return {{"Smallest common window", window_text()},
            {"Largest p99 latency", latency_text()},
            {"Time scale", time_scale_ ? time_scale_->text : "none"}};
  }

 private:
  // Converts only after the range check, so the cast is exact and a refused value leaves *out as
  // it was.
  static bool take(std::optional<int64_t>* out, const JsonScalar& v, double low, double high) {
    if (!whole_in(v, low, high)) return false;
    *out = static_cast<int64_t>(v.number);
    return true;
  }

  bool time_scale(const JsonScalar& v) {
    time_scale_seen_ = true;
    if (v.kind == JsonKind::kNull) return true;
    if (!(v.number > 0)) return false;
    time_scale_ = v;
    return true;
  }

  // Null is accepted but leaves pass_percent_ empty, so end_pass counts the pass as one without a
  // figure.
  bool percent(const JsonScalar& v) {
    if (v.kind == JsonKind::kNumber && !(v.number >= 0 && v.number <= 100)) return false;
    if (v.kind == JsonKind::kNumber) pass_percent_ = v;
    return true;
  }

  void start_pass() {
    pass_size_.reset();
    pass_percent_.reset();
    pass_p99_ = Figure{};
  }

  // Counts the station once for each pass it appears in, so two passes of two stations make 4
  // station passes. The figure's size stays 0 here, because the pass's size may not have been read
  // yet; end_pass fills it in.
  bool end_station() {
    if (!station_number_) return false;
    ++station_passes_;
    if (!station_p99_) ++station_passes_without_;
    keep(Figure{station_p99_, 0, *station_number_}, true, &pass_p99_);
    return true;
  }

  bool end_pass() {
    if (!pass_size_) return false;
    // Must come before passes_ is incremented, since a count of 0 marks the first pass.
    if (passes_ == 0) first_size_ = *pass_size_;
    last_size_ = *pass_size_;
    ++passes_;
    if (!pass_percent_) ++passes_without_;
    keep(Figure{pass_percent_, *pass_size_, 0}, false, &smallest_window_);
    // The size is set even when no station had a figure; keep then ignores the candidate. With
    // 1500.25 from a pass of 2048 bytes and 2000 from one of 1024, the second replaces the first.
    pass_p99_.size = *pass_size_;
    keep(pass_p99_, true, &largest_p99_);
    return true;
  }

  std::string window_text() const {
    if (!smallest_window_.value) return "unknown";
    std::string text = smallest_window_.value->text + "%";
    // At a minimum of 100 every pass that has a figure is at 100, so naming one size would say
    // nothing.
    if (smallest_window_.value->number < 100) {
      text += " at " + std::to_string(smallest_window_.size) + " bytes";
    }
    return text + without(passes_without_, passes_, "passes");
  }

  std::string latency_text() const {
    if (!largest_p99_.value) return "unknown";
    return largest_p99_.value->text + " us at " + std::to_string(largest_p99_.size) +
           " bytes, station " + std::to_string(largest_p99_.station) +
           without(station_passes_without_, station_passes_, "station passes");
  }

  // Gives for example "; 1 of 4 station passes without a figure", and nothing when no figure is
  // missing.
  static std::string without(int64_t missing, int64_t all, const char* what) {
    if (missing == 0) return "";
    return "; " + std::to_string(missing) + " of " + std::to_string(all) + " " + what +
           " without a figure";
  }

  bool schema_ = false, program_ = false, time_scale_seen_ = false, passes_seen_ = false;
  std::optional<std::string> graph_name_;
  std::optional<int64_t> test_seconds_, step_size_;
  std::optional<JsonScalar> time_scale_;
  int64_t passes_ = 0, passes_without_ = 0, first_size_ = 0, last_size_ = 0;
  int64_t station_passes_ = 0, station_passes_without_ = 0;
  // State of the pass and station being read; start_pass and the opening of a station clear it.
  // The fields above gather over the whole record.
  std::optional<int64_t> pass_size_, station_number_;
  std::optional<JsonScalar> pass_percent_, station_p99_;
  Figure pass_p99_, smallest_window_, largest_p99_;
};

bool same(const GraphFacts& a, const GraphFacts& b) {
  return a.graph_name == b.graph_name && a.test_seconds == b.test_seconds &&
         a.step_size == b.step_size && a.point_count == b.point_count &&
         a.first_size == b.first_size && a.last_size == b.last_size;
}

}  // namespace

std::string record_path(const std::string& graph_path) { return sibling_path(graph_path, ".JSON"); }

// The figures are used only after the whole document has been read and its facts match the
// graph's, so a fault at the very end still discards all of them.
std::optional<std::vector<gfx::PngText>> record_texts(ByteSource& source, const GraphFacts& graph) {
  RecordVisitor record;
  if (!read_json(source, record)) return std::nullopt;
  const std::optional<GraphFacts> facts = record.facts();
  if (!facts || !same(*facts, graph)) return std::nullopt;
  return record.texts();
}

}  // namespace viewer
