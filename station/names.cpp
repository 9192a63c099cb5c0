// File names: see names.h.
#include "station/names.h"

#include "common/ascii.h"

namespace station {
namespace {

std::string stem_with(std::string_view graph_name, std::string_view extension) {
  std::string name(graph_name.substr(0, kFileStemLength));
  name += extension;
  return name;
}

}  // namespace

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
