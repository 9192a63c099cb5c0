// File names: see names.h.
#include "station/names.h"

#include <algorithm>

#include "common/ascii.h"

namespace station {
namespace {

// The printable characters that no file name on the PCs of a mixed LAN can hold: the result
// files must open on every one of them, whichever system the coordinator runs.
constexpr std::string_view kReservedChars = "/\\:*?\"<>|";

// The names that Windows takes for devices, whatever extension follows and whatever blanks end
// them: a result file called so would open the device on a Windows PC. The digits of COM and LPT
// include the superscripts 1 to 3, which Windows counts as digits there.
bool names_a_device(std::string_view stem) {
  stem = stem.substr(0, stem.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  const std::string base = ascii::upper(stem);
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
  if (base.size() < 4 || (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0)) {
    return false;
  }
  const std::string_view digit = std::string_view(base).substr(3);
  if (digit.size() == 1) return digit[0] >= '1' && digit[0] <= '9';
  return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

// The length of the longest start of `text` no longer than `limit` bytes that does not cut a
// UTF-8 character: continuation bytes (10xxxxxx) at the cut go with the character they belong
// to. Text that is not UTF-8 is cut at `limit`, as far as that rule allows.
size_t boundary_before(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text.size();
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80 && limit - cut < 3) {
    --cut;
  }
  return (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80 ? limit : cut;
}

std::string stem_with(std::string_view graph_name, std::string_view extension) {
  std::string name(graph_name.substr(0, boundary_before(graph_name, kFileStemLength)));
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
  const std::string_view name = argument.substr(0, boundary_before(argument, kGraphNameLength));
  if (std::any_of(name.begin(), name.end(), is_control)) return {GraphNameFault::kControl};
  const std::string_view stem = name.substr(0, boundary_before(name, kFileStemLength));
  const size_t at = stem.find_first_of(kReservedChars);
  if (at != std::string_view::npos) return {GraphNameFault::kReserved, stem[at]};
  if (names_a_device(stem)) return {GraphNameFault::kDevice};
  return {};
}

std::string graph_name_from(std::string_view argument) {
  return ascii::upper(argument.substr(0, boundary_before(argument, kGraphNameLength)));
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
