// File names: see names.h.
#include "station/names.h"

#include <algorithm>

#include "common/ascii.h"
#include "platform/os/file_name_chars.h"

namespace station {
namespace {

// Turns a command-line argument into the graph name and builds the result file names from it. The
// check works on the raw argument, while the file name functions expect the name already cut and
// upper-cased by graph_name_from. They share this helper, so the names of one graph have the same
// stem and differ in the extension alone: "LONGGRAPHNAME" gives "LONGGRAP.OUT" and "LONGGRAP.JS$".
std::string stem_with(std::string_view graph_name, std::string_view extension) {
  std::string name(graph_name.substr(0, kFileStemLength));
  name += extension;
  return name;
}

bool is_control(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

}  // namespace

GraphNameCheck check_graph_name(std::string_view argument) {
  if (argument.empty()) return {GraphNameFault::kEmpty};
  const std::string_view name = argument.substr(0, kGraphNameLength);
  // This runs before the search for reserved characters, so "..\x01/x" reports the control
  // character although its stem also holds a '/'.
  if (std::any_of(name.begin(), name.end(), is_control)) return {GraphNameFault::kControl};
  const std::string_view stem = name.substr(0, kFileStemLength);
  // Searches the stem alone, because later characters reach no file name: the '/' in "lab23456/x"
  // is at index 8 and passes.
  const size_t at = stem.find_first_of(platform::reserved_file_name_chars());
  if (at != std::string_view::npos) return {GraphNameFault::kReserved, stem[at]};
  return {};
}

std::string graph_name_from(std::string_view argument) {
  return ascii::upper(argument.substr(0, kGraphNameLength));
}

std::string graph_file_name(std::string_view graph_name) { return stem_with(graph_name, ".OUT"); }
std::string report_file_name(std::string_view graph_name) { return stem_with(graph_name, ".TXT"); }
std::string csv_file_name(std::string_view graph_name) { return stem_with(graph_name, ".CSV"); }
std::string temporary_graph_file_name(std::string_view graph_name) {
  return stem_with(graph_name, ".OU$");
}
std::string json_file_name(std::string_view graph_name) { return stem_with(graph_name, ".JSON"); }
std::string temporary_json_file_name(std::string_view graph_name) {
  return stem_with(graph_name, ".JS$");
}
std::string interrupted_json_file_name(std::string_view graph_name) {
  return stem_with(graph_name, ".JS!");
}

}  // namespace station
