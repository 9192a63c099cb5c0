// The record's figures: a visitor of the strict JSON reader that checks the type and range of
// every value it uses and folds the passes and their stations as they stream past.
#include "viewer/run_record.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string_view>
#include <utility>

#include "viewer/json_reader.h"

namespace viewer {
namespace {

constexpr unsigned bit(JsonKind k) { return 1u << static_cast<unsigned>(k); }
constexpr unsigned kNumber = bit(JsonKind::kNumber), kNull = bit(JsonKind::kNull);
constexpr unsigned kString = bit(JsonKind::kString), kObject = bit(JsonKind::kObject);
constexpr unsigned kArray = bit(JsonKind::kArray);
constexpr unsigned kBoolean = bit(JsonKind::kTrue) | bit(JsonKind::kFalse);

// A station number is 1 to 65535, so a record that lists more stations is no record of ours.
constexpr int64_t kMaxStations = 65535;
// A file system name is kept to this length: a station of ours writes short ones.
constexpr size_t kMaxFileSystemName = 40;
// A host name is kept to this length, the most that a legend line shows.
constexpr size_t kMaxHostName = 24;

// Every path that the viewer reads, with the kinds of value allowed there; the record may hold
// others, which a later schema adds.
struct Known {
  std::string_view path;
  unsigned kinds;
};
constexpr Known kKnown[] = {
    {"", kObject},
    {"schema", kNumber},
    {"program", kString},
    {"start", kString},
    {"parameters", kObject},
    {"parameters.graph_name", kString},
    {"parameters.test_seconds", kNumber},
    {"parameters.step_size", kNumber},
    {"parameters.stations_in_test", kNumber},
    {"time_scale", kNumber | kNull},
    {"stations", kArray},
    {"stations[]", kObject},
    {"stations[].number", kNumber},
    {"stations[].host", kString | kNull},
    {"stations[].file_system", kString | kNull},
    {"stations[].local_drive", kBoolean | kNull},
    {"pass_file", kObject},
    {"pass_file.name", kString},
    {"pass_file.count", kNumber},
    {"pass_file.bytes", kNumber},
    {"passes", kArray},
    {"passes[]", kObject},
    {"passes[].size", kNumber},
    {"passes[].aggregate_kbps", kNumber | kNull},
    {"passes[].common_window", kObject},
    {"passes[].common_window.percent", kNumber | kNull},
    {"passes[].stations", kArray},
    {"passes[].stations[]", kObject},
    {"passes[].stations[].number", kNumber},
    {"passes[].stations[].kbps", kNumber | kNull},
    {"passes[].stations[].latency_us", kObject | kNull},
    {"passes[].stations[].latency_us.p50", kNumber},
    {"passes[].stations[].latency_us.p99", kNumber},
    {"passes[].stations[].cache_bypass", kBoolean | kNull},
};

// A pass's aggregate in GraphFacts read from a record: no such key, or null.
constexpr int64_t kAggregateAbsent = -1;
constexpr int64_t kAggregateNull = -2;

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

// "station 3", "stations 1, 2", "stations 1-4, 7": numbers in order, a run of three or more as
// its ends.
std::string station_list(std::vector<int64_t> numbers) {
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  std::string text = numbers.size() == 1 ? "station " : "stations ";
  for (size_t i = 0; i < numbers.size();) {
    size_t end = i;
    while (end + 1 < numbers.size() && numbers[end + 1] == numbers[end] + 1) ++end;
    if (i > 0) text += ", ";
    text += std::to_string(numbers[i]);
    if (end >= i + 2) {
      text += "-" + std::to_string(numbers[end]);
      i = end + 1;
    } else {
      ++i;
    }
  }
  return text;
}

// The file systems in a PC's memory; any other local one is a drive of the PC.
bool in_memory(std::string_view file_system) {
  return file_system == "tmpfs" || file_system == "ramfs";
}

// The median of values, which must not be empty.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Stations whose shared directory is on the same kind of drive of their own.
struct DriveGroup {
  std::string file_system;
  std::vector<int64_t> stations;
};

// More lines than a passes file of ours holds: a run has at most 1023 passes and one that a
// departure cut short.
constexpr double kMaxPassLines = 1024;

// A name of a file in the record's own directory: no path, no "." or "..", nothing but letters,
// digits and ". _ - $", as the station's names are.
bool bare_name(std::string_view name) {
  if (name.empty() || name.size() > 64 || name == "." || name == "..") return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-' || c == '$';
  });
}

class RecordVisitor : public JsonVisitor {
 public:
  bool scalar(std::string_view path, const JsonScalar& v) override {
    if (!allowed(path, v.kind)) return false;
    if (path == "schema") {
      schema_ = v.number == 1 || v.number == 2;
      schema_number_ = static_cast<int>(v.number);
      return schema_;
    }
    if (path == "pass_file.name") {
      if (!bare_name(v.text)) return false;
      pass_file_name_ = v.text;
    }
    if (path == "pass_file.count") return take(&pass_file_count_, v, 0, kMaxPassLines);
    if (path == "pass_file.bytes") return take(&pass_file_bytes_, v, 0, 9e15);
    if (path == "program") return program_ = v.text == "TALVORIX";
    if (path == "parameters.graph_name") graph_name_ = v.text;
    if (path == "parameters.test_seconds") return take(&test_seconds_, v, 1, 65535);
    if (path == "parameters.step_size") return take(&step_size_, v, 1, 65535);
    if (path == "time_scale") return time_scale(v);
    if (path == "start") detail_.start = v.text.substr(0, kMaxFileSystemName);
    if (path == "parameters.stations_in_test") {
      return take(&stations_in_test_, v, 1, kMaxStations);
    }
    if (path == "stations[].host" && v.kind == JsonKind::kString) {
      run_station_host_ = v.text.substr(0, kMaxHostName);
    }
    if (path == "stations[].number") return take(&run_station_number_, v, 1, 65535);
    if (path == "stations[].file_system" && v.kind == JsonKind::kString) {
      run_station_file_system_ = v.text.substr(0, kMaxFileSystemName);
    }
    if (path == "stations[].local_drive") {
      if (v.kind != JsonKind::kNull) run_station_local_ = v.kind == JsonKind::kTrue;
    }
    if (path == "passes[].size") return take(&pass_size_, v, 1, 65535);
    if (path == "passes[].aggregate_kbps") return aggregate(v);
    if (path == "passes[].common_window.percent") return percent(v);
    if (path == "passes[].stations[].number") return take(&station_number_, v, 1, 65535);
    if (path == "passes[].stations[].latency_us.p99") {
      if (!(v.number >= 0)) return false;
      station_p99_ = v;
    }
    if (path == "passes[].stations[].latency_us.p50") {
      if (!(v.number >= 0)) return false;
      station_p50_ = v.number;
    }
    if (path == "passes[].stations[].kbps" && v.kind == JsonKind::kNumber) {
      if (!(v.number >= 0)) return false;
      station_kbps_ = v.number;
    }
    if (path == "passes[].stations[].cache_bypass") {
      if (v.kind != JsonKind::kNull) station_bypass_ = v.kind == JsonKind::kTrue;
    }
    return true;
  }

  bool open(std::string_view path, JsonKind kind) override {
    if (!allowed(path, kind)) return false;
    if (path == "passes") passes_seen_ = true;
    if (path == "passes[]") start_pass();
    if (path == "passes[].stations[]") {
      station_number_.reset();
      station_p99_.reset();
      station_bypass_.reset();
      station_p50_.reset();
      station_kbps_.reset();
    }
    if (path == "stations[]") {
      run_station_number_.reset();
      run_station_file_system_.reset();
      run_station_local_.reset();
      run_station_host_.reset();
    }
    return true;
  }

  bool close(std::string_view path, JsonKind) override {
    if (path == "stations[]") return end_run_station();
    if (path == "passes[].stations[]") return end_station();
    if (path == "passes[]") return end_pass();
    return true;
  }

  // Schema 2: the passes file's name, the passes it holds for the record and their bytes;
  // nothing for schema 1, and for a head that lacks any of them or holds passes itself.
  struct PassFileRef {
    std::string name;
    int64_t count = 0, bytes = 0;
  };
  bool needs_pass_file() const { return schema_number_ == 2; }
  std::optional<PassFileRef> pass_file() const {
    if (schema_number_ != 2 || passes_seen_ || !pass_file_name_ || !pass_file_count_ ||
        !pass_file_bytes_ || (*pass_file_count_ == 0) != (*pass_file_bytes_ == 0)) {
      return std::nullopt;
    }
    return PassFileRef{*pass_file_name_, *pass_file_count_, *pass_file_bytes_};
  }
  int64_t passes_read() const { return passes_; }

  // The facts of the record read, or nothing when a part that the viewer needs is missing.
  std::optional<GraphFacts> facts() const {
    if (!schema_ || !program_ || !graph_name_ || !test_seconds_ || !step_size_ ||
        !time_scale_seen_ || !passes_seen_ || passes_ > static_cast<int64_t>(sizes_.size())) {
      return std::nullopt;
    }
    return GraphFacts{*graph_name_, *test_seconds_, *step_size_, sizes_, aggregates_};
  }

  RecordFigures figures() const {
    RecordFigures f;
    f.texts = {{"Smallest common window", window_text()},
               {"Largest p99 latency", latency_text()},
               {"Time scale", time_scale_ ? time_scale_->text : "none"},
               {"Local drive", local_drive_text()},
               {"Read through the cache", cache_text()}};
    f.caption = caption();
    f.through_cache = through_cache_;
    f.detail = detail_;
    if (time_scale_) f.detail.time_scale = time_scale_->text;
    f.detail.drive = drive_summary();
    f.detail.stations_in_test = stations_in_test_.value_or(0);
    for (auto& [number, index] : line_of_) {
      StationLine& line = f.detail.stations[index];
      if (auto host = hosts_.find(number); host != hosts_.end()) line.host = host->second;
    }
    std::sort(f.detail.stations.begin(), f.detail.stations.end(),
              [](const StationLine& a, const StationLine& b) { return a.number < b.number; });
    return f;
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

  // KBps with 3 decimals, as x 1000; null (a pass that a departure cut short) matches no point.
  bool aggregate(const JsonScalar& v) {
    if (v.kind == JsonKind::kNull) {
      pass_aggregate_ = kAggregateNull;
      return true;
    }
    if (!(v.number >= 0 && v.number < 9e15)) return false;
    pass_aggregate_ = std::llround(v.number * 1000.0);
    return true;
  }

  void start_pass() {
    pass_aggregate_.reset();
    pass_size_.reset();
    pass_percent_.reset();
    pass_p99_ = Figure{};
    pass_through_cache_ = false;
    pass_p50s_.clear();
    pass_kbps_.clear();
  }

  bool end_run_station() {
    if (!run_station_number_ || ++run_stations_ > kMaxStations) return false;
    if (run_station_host_) hosts_[*run_station_number_] = *run_station_host_;
    if (run_station_file_system_ && std::find(file_systems_.begin(), file_systems_.end(),
                                              *run_station_file_system_) == file_systems_.end()) {
      file_systems_.push_back(*run_station_file_system_);
    }
    if (run_station_local_ == true) any_local_ = true;
    if (!run_station_local_) {
      ++run_stations_without_;
    } else if (*run_station_local_) {
      const std::string name = run_station_file_system_.value_or("a drive");
      auto group = std::find_if(drives_.begin(), drives_.end(),
                                [&](const DriveGroup& g) { return g.file_system == name; });
      if (group == drives_.end()) group = drives_.insert(drives_.end(), DriveGroup{name, {}});
      group->stations.push_back(*run_station_number_);
    }
    return true;
  }

  bool end_station() {
    if (!station_number_) return false;
    ++station_passes_;
    if (!station_p99_) ++station_passes_without_;
    keep(Figure{station_p99_, 0, *station_number_}, true, &pass_p99_);
    if (!station_bypass_) ++station_passes_without_bypass_;
    if (station_bypass_ == false) pass_through_cache_ = true;
    if (station_p50_) pass_p50s_.push_back(*station_p50_);
    // More station entries in a pass than there can be stations: no record of ours.
    if (pass_kbps_.size() >= static_cast<size_t>(kMaxStations)) return false;
    pass_kbps_.emplace_back(*station_number_, station_kbps_);
    return true;
  }

  // The pass's station figures: its spread and latencies, each station's line, and which
  // stations stand far from the pass's median.
  void end_pass_figures() {
    PassFigures figures;
    if (!pass_p50s_.empty()) figures.p50 = median(pass_p50s_);
    if (pass_p99_.value) figures.p99 = pass_p99_.value->number;
    std::vector<double> kbps;
    for (const auto& [number, value] : pass_kbps_) {
      if (value) kbps.push_back(*value);
    }
    if (!kbps.empty()) {
      figures.kbps_min = *std::min_element(kbps.begin(), kbps.end());
      figures.kbps_max = *std::max_element(kbps.begin(), kbps.end());
      figures.kbps_median = median(kbps);
    }
    const size_t pass = detail_.passes.size();
    detail_.passes.push_back(figures);
    for (const auto& [number, value] : pass_kbps_) {
      auto [at, added] = line_of_.try_emplace(number, detail_.stations.size());
      if (added) detail_.stations.push_back(StationLine{number, "", {}, 0, 0});
      StationLine& line = detail_.stations[at->second];
      if (value && figures.kbps_median) {
        if (*value < 0.5 * *figures.kbps_median) ++line.passes_low;
        if (*value > 1.5 * *figures.kbps_median) ++line.passes_high;
      }
      if (detail_.stations.size() <= kMaxStationLines) {
        line.kbps.resize(pass);
        line.kbps.push_back(value);
      }
    }
    if (detail_.stations.size() > kMaxStationLines) {
      for (StationLine& line : detail_.stations) line.kbps.clear();
    } else {
      for (StationLine& line : detail_.stations) line.kbps.resize(pass + 1);
    }
  }

  bool end_pass() {
    if (!pass_size_) return false;
    // More passes than a graph file holds points: no graph file's record, so none is kept.
    if (passes_ < kMaxPoints) {
      sizes_.push_back(*pass_size_);
      aggregates_.push_back(pass_aggregate_.value_or(kAggregateAbsent));
      through_cache_.push_back(pass_through_cache_);
      end_pass_figures();
    }
    ++passes_;
    if (!pass_percent_) ++passes_without_;
    keep(Figure{pass_percent_, *pass_size_, 0}, false, &smallest_window_);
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

  // "tmpfs on stations 1, 2: this PC's memory, not a network drive", one such part per file
  // system, joined by "; "; empty when no station's drive is its own.
  std::string drive_text() const {
    std::string text;
    for (const DriveGroup& g : drives_) {
      if (!text.empty()) text += "; ";
      text += g.file_system + " on " + station_list(g.stations) + ": this PC's " +
              (in_memory(g.file_system) ? "memory" : "own drive") + ", not a network drive";
    }
    return text;
  }

  std::string local_drive_text() const {
    if (run_stations_without_ == run_stations_) return "unknown";
    const std::string drives = drive_text();
    return (drives.empty() ? "none" : drives) +
           without(run_stations_without_, run_stations_, "stations");
  }

  std::string cache_text() const {
    if (station_passes_without_bypass_ == station_passes_) return "unknown";
    std::string sizes;
    for (size_t i = 0; i < through_cache_.size(); ++i) {
      if (!through_cache_[i]) continue;
      sizes += (sizes.empty() ? "" : ", ") + std::to_string(sizes_[i]);
    }
    return (sizes.empty() ? "none" : sizes + " bytes") +
           without(station_passes_without_bypass_, station_passes_, "station passes");
  }

  // The stations' file systems, e.g. "fuse.sshfs" or "tmpfs, this PC's" for one on a station's
  // own drive.
  std::string drive_summary() const {
    std::string text;
    for (size_t i = 0; i < file_systems_.size() && i < 3; ++i) {
      text += (i == 0 ? "" : ", ") + file_systems_[i];
    }
    if (file_systems_.size() > 3) text += ", ...";
    if (any_local_) text += text.empty() ? "local" : " (local)";
    return text;
  }

  // "Not a network drive: tmpfs on stations 1-3 (memory). Time scale 20": short enough that the
  // 8 x 8 line keeps the time scale where a long drive text would push it past the cut.
  std::string caption() const {
    std::string drives;
    for (const DriveGroup& g : drives_) {
      drives += (drives.empty() ? "Not a network drive: " : "; ") + g.file_system + " on " +
                station_list(g.stations) + (in_memory(g.file_system) ? " (memory)" : "");
    }
    if (!time_scale_) return drives;
    if (drives.empty()) return "Time scale " + time_scale_->text + ": figures per scaled second";
    return drives + ". Time scale " + time_scale_->text;
  }

  // Gives for example "; 1 of 4 station passes without a figure", and nothing when no figure is
  // missing.
  static std::string without(int64_t missing, int64_t all, const char* what) {
    if (missing == 0) return "";
    return "; " + std::to_string(missing) + " of " + std::to_string(all) + " " + what +
           " without a figure";
  }

  int schema_number_ = 0;
  std::optional<std::string> pass_file_name_;
  std::optional<int64_t> pass_file_count_, pass_file_bytes_;
  bool schema_ = false, program_ = false, time_scale_seen_ = false, passes_seen_ = false;
  std::optional<std::string> graph_name_;
  std::optional<int64_t> test_seconds_, step_size_;
  std::optional<JsonScalar> time_scale_;
  int64_t passes_ = 0, passes_without_ = 0;
  std::vector<int64_t> sizes_;
  std::vector<int64_t> aggregates_;  // by pass, KBps x 1000, or kAggregateAbsent / kAggregateNull
  std::vector<bool> through_cache_;
  int64_t station_passes_ = 0, station_passes_without_ = 0, station_passes_without_bypass_ = 0;
  std::optional<int64_t> pass_size_, pass_aggregate_, station_number_;
  std::optional<JsonScalar> pass_percent_, station_p99_;
  std::optional<bool> station_bypass_;
  bool pass_through_cache_ = false;
  Figure pass_p99_, smallest_window_, largest_p99_;
  int64_t run_stations_ = 0, run_stations_without_ = 0;
  std::optional<int64_t> run_station_number_;
  std::optional<std::string> run_station_file_system_;
  std::optional<bool> run_station_local_;
  std::vector<DriveGroup> drives_;
  std::optional<std::string> run_station_host_;
  std::map<int64_t, std::string> hosts_;
  std::vector<std::string> file_systems_;
  bool any_local_ = false;
  std::optional<int64_t> stations_in_test_;
  std::optional<double> station_p50_, station_kbps_;
  std::vector<double> pass_p50s_;
  std::vector<std::pair<int64_t, std::optional<double>>> pass_kbps_;
  std::map<int64_t, size_t> line_of_;
  RunDetail detail_;
};

// The record's aggregates (`record`) against the graph file's points (`graph`): each pass's must be
// its point's. A record pass without the key (written before it existed) is not checked, one with
// null (a pass cut short) matches no point; graph facts without aggregates check none.
bool same_aggregates(const GraphFacts& record, const GraphFacts& graph) {
  if (graph.aggregates_milli.empty()) return true;
  if (record.aggregates_milli.size() != graph.aggregates_milli.size()) return false;
  for (size_t i = 0; i < graph.aggregates_milli.size(); ++i) {
    const int64_t r = record.aggregates_milli[i];
    if (r != kAggregateAbsent && r != graph.aggregates_milli[i]) return false;
  }
  return true;
}

bool same(const GraphFacts& a, const GraphFacts& b) {
  return a.graph_name == b.graph_name && a.test_seconds == b.test_seconds &&
         a.step_size == b.step_size && a.sizes == b.sizes && same_aggregates(a, b);
}

// The first `bytes` bytes of a passes file, one JSON text a line, as the one JSON array that
// a record of schema 1 holds under "passes": '[' first, each line feed but the last a comma, the
// last a ']'. Counts the lines; a file shorter than `bytes`, or whose last byte of them is no
// line feed, ends without the ']' and so fails as JSON.
class LinesAsArray : public ByteSource {
 public:
  LinesAsArray(ByteSource& lines, int64_t bytes)
      : lines_(lines), left_(bytes), empty_(bytes == 0) {}

  size_t read(uint8_t* out, size_t n) override {
    size_t given = 0;
    if (given < n && !opened_) {
      out[given++] = '[';
      opened_ = true;
    }
    if (empty_ && given < n && !closed_) {
      out[given++] = ']';
      closed_ = true;
    }
    while (given < n && left_ > 0) {
      const size_t want = static_cast<size_t>(std::min<int64_t>(left_, int64_t(n - given)));
      const size_t got = lines_.read(out + given, want);
      bool line_feed = false;
      for (size_t i = given; i < given + got; ++i) {
        line_feed = out[i] == '\n';
        if (!line_feed) continue;
        ++line_feeds_;
        out[i] = ',';
      }
      left_ -= static_cast<int64_t>(got);
      given += got;
      if (got < want) return given;  // short: the array never closes
      if (left_ == 0) {
        if (!line_feed) return given;  // the last line unended
        out[given - 1] = ']';
        closed_ = true;
      }
    }
    return given;
  }

  int64_t lines() const { return line_feeds_; }

 private:
  ByteSource& lines_;
  int64_t left_;
  bool empty_;
  bool opened_ = false, closed_ = false;
  int64_t line_feeds_ = 0;
};

// Hands the values of the passes file's array to the record's visitor under "passes", where a
// record of schema 1 holds them.
class UnderPasses : public JsonVisitor {
 public:
  explicit UnderPasses(JsonVisitor& record) : record_(record) {}
  bool scalar(std::string_view path, const JsonScalar& value) override {
    return record_.scalar(prefixed(path), value);
  }
  bool open(std::string_view path, JsonKind kind) override {
    return record_.open(prefixed(path), kind);
  }
  bool close(std::string_view path, JsonKind kind) override {
    return record_.close(prefixed(path), kind);
  }

 private:
  std::string_view prefixed(std::string_view path) {
    path_.assign("passes");
    path_.append(path);
    return path_;
  }
  JsonVisitor& record_;
  std::string path_;
};

class NoBytes : public ByteSource {
 public:
  size_t read(uint8_t*, size_t) override { return 0; }
};

// Schema 2: the passes that the head counts, from its passes file, into the record's visitor.
bool read_pass_file(RecordVisitor& record, const PassFileOpener& open_passes) {
  const std::optional<RecordVisitor::PassFileRef> ref = record.pass_file();
  if (!ref) return false;
  // A head that counts no pass needs no passes file, which the first pass creates.
  NoBytes none;
  std::unique_ptr<ByteSource> file;
  if (ref->count > 0) {
    if (!open_passes || !(file = open_passes(ref->name))) return false;
  }
  LinesAsArray lines(file ? *file : none, ref->bytes);
  UnderPasses passes(record);
  return read_json(lines, passes) && lines.lines() == ref->count &&
         record.passes_read() == ref->count;
}

}  // namespace

std::string beside_record(const std::string& record_path, const std::string& name) {
#ifdef _WIN32
  const size_t slash = record_path.find_last_of("/\\");
#else
  const size_t slash = record_path.find_last_of('/');
#endif
  return slash == std::string::npos ? name : record_path.substr(0, slash + 1) + name;
}

std::string record_path(const std::string& graph_path) { return sibling_path(graph_path, ".JSON"); }

std::optional<RecordFigures> read_record(ByteSource& source, const GraphFacts& graph,
                                         const PassFileOpener& open_passes) {
  RecordVisitor record;
  if (!read_json(source, record)) return std::nullopt;
  if (record.needs_pass_file() && !read_pass_file(record, open_passes)) return std::nullopt;
  const std::optional<GraphFacts> facts = record.facts();
  if (!facts || !same(*facts, graph)) return std::nullopt;
  return record.figures();
}

}  // namespace viewer
