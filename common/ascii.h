// ASCII text rules shared by the station and the viewer, so that both derive the same file name
// from the same graph name.
#pragma once

#include <string>
#include <string_view>

namespace ascii {

// A letter a to z or A to Z; bytes of other code pages are none.
inline bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// `text` with the letters a to z upper-cased. Every other byte stays as it is: the graph name
// may hold bytes of any code page, and only plain ASCII letters have a case that all agree on.
inline std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace ascii
