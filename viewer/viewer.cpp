// The viewer's run: the command line, the graph file with its header and version, the canvas,
// the font check, the display or the PNG's target, then the chart, then the window or the PNG
// with the figures of the run's record when one stands beside the graph file.
#include "viewer/viewer.h"

#include <cinttypes>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gfx/display.h"
#include "platform/gfx/font.h"
#include "platform/gfx/painter.h"
#include "platform/gfx/png_writer.h"
#include "platform/os/env.h"
#include "platform/os/paths.h"
#include "viewer/chart.h"
#include "viewer/graph_file.h"
#include "viewer/options.h"
#include "viewer/output_file.h"
#include "viewer/run_record.h"
#include "viewer/series_chart.h"
#include "viewer/views.h"

namespace viewer {
namespace {

void print_usage(std::FILE* out) {
  std::fprintf(out, "\nMIRALTO    version %d.%d.\n", kVersionMajor, kVersionMinor);
  std::fprintf(out, "\nSyntax is: MIRALTO <graph file name>\n");
}

// Every view option given, one at most being allowed.
int views_given(const Options& o) { return int{o.stations} + int{o.latency} + int{o.scaling}; }

void print_help(std::FILE* out) {
  print_usage(out);
  std::fprintf(out,
               "\nOptions:\n"
               "  --png FILE     draw the chart into FILE, a 640 x 480 PNG image, and end\n"
               "  --stations     every station's KBps of the run, from its record NAME.JSON\n"
               "  --latency      the run's p50 and p99 read times per size, from its record\n"
               "  --scaling      ALONE ALL: how far the run of all PCs scales over the run of one\n"
               "  --help, -h     show this text\n"
               "  --version, -V  show the version\n"
               "\nSeveral graph names draw each run's aggregate as its own line. In the window,\n"
               "c, s, l and v switch to the chart, the stations, the latency and the verdict.\n"
               "\nA graph name that starts with - and a letter goes after --.\n");
}

// A file that still holds the provisional header: the run stopped before its final header, and
// its passes so far stand in the report and the CSV beside the graph file at `path`.
void report_unfinished(const char* name, const std::string& path, std::FILE* out) {
  std::fprintf(out,
               "\nThe %s file is from a run that did not finish: it has no final header to draw "
               "it by.\nThe run's report %s and CSV %s hold the passes that did.\n",
               name, sibling_path(path, ".TXT").c_str(), sibling_path(path, ".CSV").c_str());
}

// The messages of a refused header of the file at `path`; false when the header is fine.
bool report_header(HeaderStatus status, const LoadedHeader& in, const char* name,
                   const std::string& path, std::FILE* out) {
  const graph::GraphHeader& h = in.header;
  switch (status) {
    case HeaderStatus::kOk:
      return false;
    case HeaderStatus::kShort:
      std::fprintf(out, "\nSomethings wrong with %s file!", name);
      break;
    case HeaderStatus::kUnfinished:
      report_unfinished(name, path, out);
      break;
    case HeaderStatus::kWrongVersion:
      std::fprintf(out, "\nWrong version of MIRALTO to display this %s file!", name);
      std::fprintf(out, "\nThis is for version %d.%d of TALVORIX.", kVersionMajor, kVersionMinor);
      std::fprintf(out, "\nYou need version %d.%d of MIRALTO.\n", h.version_major, h.version_minor);
      break;
    case HeaderStatus::kNoPoints:
      std::fprintf(out, "\nThe %s file holds no points (point count %d).\n", name, h.point_count);
      break;
    case HeaderStatus::kTooManyPoints:
      std::fprintf(out, "\nThe %s file holds %d points; at most %d can be drawn.\n", name,
                   h.point_count, kMaxPoints);
      break;
    case HeaderStatus::kBadDivisions:
      std::fprintf(out, "\nThe %s file has %d scale divisions; 1 to %d can be drawn.\n", name,
                   h.y_divisions, kMaxDivisions);
      break;
    case HeaderStatus::kEmptyRange:
      std::fprintf(out,
                   "\nThe %s file has a scale top of %" PRId64 ", not above its bottom of %" PRId64
                   ".\n",
                   name, h.y_max, h.y_min);
      break;
    case HeaderStatus::kNoStep:
      std::fprintf(out, "\nThe %s file has a scale step of %" PRId64 "; at least 1 is needed.\n",
                   name, h.y_step);
      break;
  }
  return true;
}

// The directory where the graph file of `argument` was looked for: the current directory, or the
// argument's directory part below it, as a whole path.
std::string looked_in(std::string_view argument) {
  std::error_code error;
  std::filesystem::path dir = std::filesystem::current_path(error);
  if (error) dir = ".";
  const size_t slash = argument.rfind('/');
  if (slash != std::string_view::npos) {
    dir /= std::filesystem::path(std::string(argument.substr(0, slash + 1)));
  }
  std::string text = dir.lexically_normal().string();
  while (text.size() > 1 && (text.back() == '/' || text.back() == '\\') &&
         text[text.size() - 2] != ':') {
    text.pop_back();
  }
  return text;
}

void report_not_opened(const std::string& name, std::string_view argument, std::FILE* out) {
  std::fprintf(out, "\nCannot open %s file.\nLooked in %s.\n", name.c_str(),
               looked_in(argument).c_str());
}

// Detection and opening of the window; prints the reason on failure.
bool open_display(gfx::Display& display, std::FILE* out) {
  switch (display.detect()) {
    case gfx::Detected::kNoDisplay:
      std::fprintf(out, "No graphics hardware detected!\n");
      std::fprintf(out, "Use --png FILE to write the chart to a file.\n");
      return false;
    case gfx::Detected::kTooSmall:
      std::fprintf(out, "A 640 x 480 screen is needed! \n");
      return false;
    case gfx::Detected::kUsable:
      break;
  }
  std::string error;
  if (!display.open(&error)) {
    std::fprintf(out, "Initializing graph error: .%s..\n", error.c_str());
    return false;
  }
  return true;
}

// The scale labels as drawn, bottom to top, and their unit: "0, 5, 10, 15 MiB/s". A scale of more
// labels than any station writes (10 steps) is cut after the first 32.
std::string scale_text(const ChartSummary& s) {
  constexpr size_t kMaxListed = 32;
  std::string text;
  for (size_t i = 0; i < s.scale_labels.size() && i < kMaxListed; ++i) {
    text += (i == 0 ? "" : ", ") + s.scale_labels[i];
  }
  if (s.scale_labels.size() > kMaxListed) text += ", ...";
  return text + " " + s.unit.name;
}

std::vector<gfx::PngText> png_texts(const graph::GraphHeader& h, const ChartSummary& s) {
  return {
      {"Software",
       "MIRALTO " + std::to_string(kVersionMajor) + "." + std::to_string(kVersionMinor)},
      {"Graph name", h.graph_name},
      {"Stations", h.station_label},
      {"Test seconds", std::to_string(h.test_seconds)},
      {"Step size", std::to_string(h.step_size)},
      {"First size", std::to_string(s.first_size)},
      {"Last size", std::to_string(s.last_size)},
      {"Scale", scale_text(s)},
  };
}

// The sizes and aggregates of the points of the graph file, read from just behind its header,
// which the file is then read from again; false when a point is missing or the file cannot be
// read again.
bool point_sizes(FileSource& graph, const LoadedHeader& in, std::vector<int64_t>* sizes,
                 std::vector<int64_t>* aggregates) {
  for (int i = 0; i < in.header.point_count; ++i) {
    graph::GraphPoint point;
    if (!read_point(graph, in.layout, &point)) break;
    sizes->push_back(point.file_size);
    aggregates->push_back(point.kbps_milli);
  }
  return graph.seek(graph::point_offset(in.layout, 0)) == 0 &&
         sizes->size() == static_cast<size_t>(in.header.point_count);
}

// Opens a record's passes file beside the record at record_path, as the record is opened.
PassFileOpener pass_file_opener(platform::Env& env, const std::string& record_path) {
  return [&env, record_path](const std::string& name) -> std::unique_ptr<ByteSource> {
    auto file = std::make_unique<FileSource>(env);
    if (file->open_path(beside_record(record_path, name)) != 0) return nullptr;
    return file;
  };
}

// The run's record beside the graph file, when it is there and is the graph file's (an absent or
// faulty record gives nothing).
std::optional<RecordFigures> matching_record(FileSource& graph, const LoadedHeader& in,
                                             platform::Env& env) {
  const graph::GraphHeader& h = in.header;
  FileSource record(env);
  const std::string path = record_path(graph.path());
  if (record.open_path(path) != 0) return std::nullopt;
  GraphFacts facts{h.graph_name, h.test_seconds, h.step_size, {}, {}};
  if (!point_sizes(graph, in, &facts.sizes, &facts.aggregates_milli)) return std::nullopt;
  return read_record(record, facts, pass_file_opener(env, path));
}

const char* special_kind(platform::PathKind kind) {
  switch (kind) {
    case platform::PathKind::kFifo:
      return "FIFO";
    case platform::PathKind::kDevice:
      return "device";
    default:
      return "socket";
  }
}

// The PNG's target, checked before anything is drawn; prints the refusal.
bool png_target_usable(const std::string& png, FileSource& graph, platform::Paths& paths,
                       std::FILE* out) {
  platform::FileId graph_id;
  TargetCheck check;
  check.rc = graph.file_id(paths, &graph_id);
  if (check.rc == 0) {
    check = check_target(paths, png, graph_id);
  } else {
    check.problem = TargetProblem::kLookFailed;
  }
  const char* path = png.c_str();
  switch (check.problem) {
    case TargetProblem::kNone:
      return true;
    case TargetProblem::kDirectory:
      std::fprintf(out, "\nCannot write the chart to %s: it is a directory; name a file.\n", path);
      break;
    case TargetProblem::kSpecial:
      std::fprintf(out, "\nCannot write the chart to %s: it is a %s, not a file; name a file.\n",
                   path, special_kind(check.kind));
      break;
    case TargetProblem::kGraphFile:
      std::fprintf(out,
                   "\nCannot write the chart to %s: it is the graph file %s; name another file.\n",
                   path, graph.path().c_str());
      break;
    case TargetProblem::kLookFailed:
      std::fprintf(out, "\nCannot write the chart to %s: %s\n", path,
                   platform::error_text(check.rc).c_str());
      break;
  }
  return false;
}

// Encodes the chart and puts it in place of the target; prints the failure.
bool write_chart(const gfx::Canvas& canvas, const std::string& png,
                 const std::vector<gfx::PngText>& texts, platform::Env& env, platform::Paths& paths,
                 std::FILE* out) {
  std::vector<uint8_t> bytes;
  std::string err;
  platform::Rc rc = gfx::encode_png(canvas, texts, &bytes, &err);
  if (rc == 0) {
    rc = replace_file(env, paths, png, bytes);
    if (rc != 0) err = platform::error_text(rc);
  }
  if (rc == 0) return true;
  std::fprintf(out, "\nCannot write the chart to %s: %s\n", png.c_str(), err.c_str());
  return false;
}

struct Run {
  Run(platform::Env& env, platform::Paths& paths, gfx::CanvasFactory make_canvas)
      : env(env), paths(paths), make_canvas(make_canvas), file(env) {}
  platform::Env& env;
  platform::Paths& paths;
  gfx::CanvasFactory make_canvas;
  Options options;
  std::string name;  // the graph file name as messages give it
  FileSource file;
  LoadedHeader loaded;
  std::unique_ptr<gfx::Canvas> canvas;
};

// The start-up up to the checked header, the canvas and the font; returns false after printing
// the failure.
bool load(Run& run, std::FILE* out) {
  run.name = graph_file_name(run.options.graph_name);
  if (run.file.open(run.options.graph_name) != 0) {
    report_not_opened(run.name, run.options.graph_name, out);
    return false;
  }
  HeaderStatus status = read_header(run.file, &run.loaded);
  if (report_header(status, run.loaded, run.name.c_str(), run.file.path(), out)) {
    run.file.close();
    return false;
  }
  // The canvas is the one resource that a graphics driver stands for here.
  run.canvas = run.make_canvas(gfx::kScreenWidth, gfx::kScreenHeight);
  if (!run.canvas) {
    std::fprintf(out, "\nCan't register EGA driver.  ");
    return false;
  }
  if (!gfx::triplex_font_usable()) {
    std::fprintf(out, "\nCan't register font.  ");
    return false;
  }
  return true;
}

void show_in_window(gfx::Display& display, Run& run, View first, std::vector<LoadedRun> runs = {});

int draw_and_show(Run& run, std::FILE* out) {
  std::unique_ptr<gfx::Display> display;
  if (!run.options.png) {
    display = gfx::make_display("MIRALTO - " + run.name);
    if (!open_display(*display, out)) return 1;
  } else if (!png_target_usable(run.options.png_path, run.file, run.paths, out)) {
    return 1;
  }
  // Read before the chart, whose wide layout shows some of it.
  const std::optional<RecordFigures> record = matching_record(run.file, run.loaded, run.env);
  ChartMarks marks;
  if (record) marks = {record->caption, record->through_cache};
  gfx::Painter painter(*run.canvas);
  ChartSummary summary;
  if (!draw_chart(painter, run.loaded, run.file, &summary, &marks)) {
    if (display) display->close();
    std::fprintf(out, "\nSomethings wrong with %s file!", run.name.c_str());
    run.file.close();
    return 1;
  }
  run.file.close();
  if (display) {
    show_in_window(*display, run, View::kChart);
    return 0;
  }
  std::vector<gfx::PngText> texts = png_texts(run.loaded.header, summary);
  if (record) texts.insert(texts.end(), record->texts.begin(), record->texts.end());
  return write_chart(*run.canvas, run.options.png_path, texts, run.env, run.paths, out) ? 0 : 1;
}

// A graph file read whole, with its record when it is the file's; prints the failure.
bool load_run(platform::Env& env, platform::Paths& paths, const std::string& argument,
              LoadedRun* run, std::FILE* out) {
  run->name = graph_file_name(argument);
  FileSource file(env);
  if (file.open(argument) != 0) {
    report_not_opened(run->name, argument, out);
    return false;
  }
  run->path = file.path();
  LoadedHeader loaded;
  if (report_header(read_header(file, &loaded), loaded, run->name.c_str(), file.path(), out)) {
    return false;
  }
  run->header = loaded.header;
  for (int i = 0; i < loaded.header.point_count; ++i) {
    graph::GraphPoint point;
    if (!read_point(file, loaded.layout, &point)) {
      std::fprintf(out, "\nSomethings wrong with %s file!", run->name.c_str());
      return false;
    }
    run->points.push_back(point);
  }
  if (file.file_id(paths, &run->id) != 0) run->id = platform::FileId{};
  FileSource record(env);
  const std::string path = record_path(file.path());
  if (record.open_path(path) == 0) {
    GraphFacts facts{
        run->header.graph_name, run->header.test_seconds, run->header.step_size, {}, {}};
    for (const graph::GraphPoint& p : run->points) {
      facts.sizes.push_back(p.file_size);
      facts.aggregates_milli.push_back(p.kbps_milli);
    }
    run->record = read_record(record, facts, pass_file_opener(env, path));
  }
  return true;
}

// Runs of different time scales measured per different seconds; a run without a record has no
// known time scale and is not held against the others. Prints the refusal.
bool same_time_scales(const std::vector<LoadedRun>& runs, std::FILE* out) {
  const LoadedRun* first = nullptr;
  for (const LoadedRun& run : runs) {
    if (!run.record) continue;
    if (first == nullptr) {
      first = &run;
      continue;
    }
    const auto& a = first->record->detail.time_scale;
    const auto& b = run.record->detail.time_scale;
    if (a == b) continue;
    const auto scale = [](const std::optional<std::string>& t) {
      return t ? "the time scale " + *t : std::string("no time scale");
    };
    std::fprintf(out,
                 "\n%s ran under %s and %s under %s: runs of different time scales cannot "
                 "share a chart.\n",
                 first->name.c_str(), scale(a).c_str(), run.name.c_str(), scale(b).c_str());
    return false;
  }
  return true;
}

// The view the options ask for, with the runs it takes; prints a refusal.
bool choose_view(const Options& o, View* view, std::FILE* out) {
  const size_t names = o.graph_names.size();
  if (views_given(o) > 1) {
    std::fprintf(out, "\nName one view: --stations, --latency or --scaling.\n");
    return false;
  }
  *view = o.stations  ? View::kStations
          : o.latency ? View::kLatency
          : o.scaling ? View::kScaling
                      : View::kRuns;
  if ((*view == View::kStations || *view == View::kLatency) && names != 1) {
    std::fprintf(out, "\nThe --%s view draws one run: name one graph file.\n", view_name(*view));
    return false;
  }
  if (*view == View::kScaling && names != 2) {
    std::fprintf(out,
                 "\nThe --scaling view compares two runs: name the run of one PC, then the run "
                 "of all.\n");
    return false;
  }
  return true;
}

// The PNG's target, checked against every graph file drawn; prints the refusal.
bool compare_target_usable(const std::string& png, const std::vector<LoadedRun>& runs,
                           platform::Paths& paths, std::FILE* out) {
  for (const LoadedRun& run : runs) {
    const TargetCheck check = check_target(paths, png, run.id);
    if (check.problem == TargetProblem::kGraphFile) {
      std::fprintf(out,
                   "\nCannot write the chart to %s: it is the graph file %s; name another file.\n",
                   png.c_str(), run.path.c_str());
      return false;
    }
  }
  return true;
}

// Draws a comparing view of the runs on canvas.
void draw_view(View view, const std::vector<LoadedRun>& runs, gfx::Canvas& canvas,
               SeriesSummary* summary, std::vector<VerdictBand>* verdict) {
  SeriesChart chart;
  switch (view) {
    case View::kChart:
    case View::kRuns:
      chart = runs_view(runs);
      break;
    case View::kStations:
      chart = stations_view(runs[0]);
      break;
    case View::kLatency:
      chart = latency_view(runs[0]);
      break;
    case View::kScaling:
      *verdict = scaling_verdict(runs[0], runs[1]);
      chart = scaling_view(runs[0], runs[1], *verdict);
      break;
  }
  gfx::Painter painter(canvas);
  draw_series_chart(painter, chart, summary);
}

// The single chart of a graph file drawn again from the file, with its record's marks; false
// when the file no longer reads as it did.
bool redraw_chart(platform::Env& env, const LoadedRun& run, gfx::Canvas& canvas) {
  FileSource file(env);
  LoadedHeader loaded;
  if (file.open_path(run.path) != 0 || read_header(file, &loaded) != HeaderStatus::kOk) {
    return false;
  }
  ChartMarks marks;
  if (run.record) marks = {run.record->caption, run.record->through_cache};
  gfx::Painter painter(canvas);
  ChartSummary summary;
  return draw_chart(painter, loaded, file, &summary, &marks);
}

// The window's views, switched by their keys (miralto(1)): c the chart (one graph file's own
// chart, or the runs compared), s every station and l the latency of one run with its record,
// v the verdict of two runs. Each view is drawn when first asked for and kept. Any other key,
// or a view the runs do not allow, ends the viewer, as does closing the window.
void show_in_window(gfx::Display& display, Run& run, View first, std::vector<LoadedRun> runs) {
  bool loaded = !runs.empty();
  std::map<View, std::unique_ptr<gfx::Canvas>> canvases;
  canvases[first == View::kRuns ? View::kChart : first] = std::move(run.canvas);
  const gfx::Canvas* shown = canvases.begin()->second.get();
  for (;;) {
    const int key = display.show_until_key(*shown);
    if (!loaded) {
      loaded = true;
      // The files were read once already; a failure now (a file changed meanwhile) lets no
      // further view be drawn, and its message goes nowhere.
      std::FILE* sink = std::tmpfile();
      runs.resize(run.options.graph_names.size());
      for (size_t i = 0; i < runs.size(); ++i) {
        if (sink == nullptr ||
            !load_run(run.env, run.paths, run.options.graph_names[i], &runs[i], sink)) {
          runs.clear();
          break;
        }
      }
      if (sink != nullptr) std::fclose(sink);
    }
    std::optional<View> view;
    const bool one = runs.size() == 1, recorded = one && runs[0].record.has_value();
    if (key == 'c' && !runs.empty()) view = View::kChart;
    if (key == 's' && recorded) view = View::kStations;
    if (key == 'l' && recorded) view = View::kLatency;
    if (key == 'v' && runs.size() == 2) view = View::kScaling;
    if (!view) break;
    std::unique_ptr<gfx::Canvas>& canvas = canvases[*view];
    if (!canvas) {
      canvas = run.make_canvas(gfx::kScreenWidth, gfx::kScreenHeight);
      if (!canvas) break;
      SeriesSummary summary;
      std::vector<VerdictBand> verdict;
      if (*view == View::kChart && one) {
        if (!redraw_chart(run.env, runs[0], *canvas)) break;
      } else {
        draw_view(*view, runs, *canvas, &summary, &verdict);
      }
    }
    shown = canvas.get();
  }
  display.close();
}

// The views that compare runs or show a run's stations: several graph names, or a view option.
int compare(Run& run, std::FILE* out) {
  View view = View::kRuns;
  if (!choose_view(run.options, &view, out)) return 1;
  std::vector<LoadedRun> runs(run.options.graph_names.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    if (!load_run(run.env, run.paths, run.options.graph_names[i], &runs[i], out)) return 1;
  }
  if ((view == View::kStations || view == View::kLatency) && !runs[0].record) {
    std::fprintf(out, "\nThe %s view needs the run's record %s beside %s.\n",
                 view == View::kStations ? "per-station" : "latency",
                 record_path(runs[0].path).c_str(), runs[0].path.c_str());
    return 1;
  }
  if (!same_time_scales(runs, out)) return 1;
  run.canvas = run.make_canvas(gfx::kScreenWidth, gfx::kScreenHeight);
  if (!run.canvas) {
    std::fprintf(out, "\nCan't register EGA driver.  ");
    return 1;
  }
  if (!gfx::triplex_font_usable()) {
    std::fprintf(out, "\nCan't register font.  ");
    return 1;
  }
  std::unique_ptr<gfx::Display> display;
  if (!run.options.png) {
    std::string names;
    for (const LoadedRun& r : runs) names += (names.empty() ? "" : ", ") + r.name;
    display = gfx::make_display("MIRALTO - " + names);
    if (!open_display(*display, out)) return 1;
  } else {
    // What stands at the name, as for a single chart, then each graph file's identity.
    FileSource first(run.env);
    if (first.open_path(runs[0].path) != 0 ||
        !png_target_usable(run.options.png_path, first, run.paths, out) ||
        !compare_target_usable(run.options.png_path, runs, run.paths, out)) {
      return 1;
    }
  }
  std::vector<VerdictBand> verdict;
  SeriesSummary summary;
  draw_view(view, runs, *run.canvas, &summary, &verdict);
  if (view == View::kScaling) {
    for (const VerdictBand& b : verdict) std::fprintf(out, "%s\n", b.line.c_str());
    std::fflush(out);
  }
  if (display) {
    show_in_window(*display, run, view, std::move(runs));
    return 0;
  }
  return write_chart(*run.canvas, run.options.png_path, view_texts(view, runs, summary, verdict),
                     run.env, run.paths, out)
             ? 0
             : 1;
}

}  // namespace

int run_viewer(int argc, const char* const* argv, platform::Env& env, platform::Paths& paths,
               std::FILE* out, gfx::CanvasFactory make_canvas) {
  Run run(env, paths, make_canvas);
  run.options = parse_options(argc, argv);
  if (!run.options.error.empty()) {
    std::fprintf(out, "%s\n", run.options.error.c_str());
    print_usage(out);
    return 1;
  }
  if (run.options.help) {
    print_help(out);
    return 0;
  }
  if (run.options.version) {
    std::fprintf(out, "MIRALTO version %d.%d\n", kVersionMajor, kVersionMinor);
    return 0;
  }
  if (!run.options.has_name) {
    print_usage(out);
    return 1;
  }
  // A single graph file with no view option draws the chart as it always has.
  if (run.options.graph_names.size() > 1 || views_given(run.options) > 0) return compare(run, out);
  if (!load(run, out)) return 1;
  return draw_and_show(run, out);
}

}  // namespace viewer
