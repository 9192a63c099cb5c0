// A small writer of JSON text (RFC 8259) for the run's record: objects, arrays, strings with
// every byte outside printable ASCII escaped, and numbers given as decimal text, indented by two
// blanks a level, or all on one line. It checks nothing: the caller nests its calls as the text
// must nest.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace station {

class JsonText {
 public:
  enum class Layout { kIndented, kOneLine };
  // kOneLine: no line break and no blank between the tokens, the text ended by the one line
  // feed; a line of JSON Lines.
  explicit JsonText(Layout layout = Layout::kIndented) : one_line_(layout == Layout::kOneLine) {}

  // A container opens as the value of the key before it (in an object) or as the next element.
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The key of the next value, in an object.
  void key(std::string_view name);
  void string(std::string_view text);
  // A number as decimal text, written as it is (see the decimal helpers below).
  void number(std::string_view decimal);
  void number(int64_t value);
  void unsigned_number(uint64_t value);
  void boolean(bool value);
  void null();
  // The text so far; after the outermost container has ended, the whole text and a line feed.
  const std::string& text() const { return text_; }

 private:
  void begin_value();  // the separator, line break and indent before a key or an element
  void open(char bracket);
  void close(char bracket);

  bool one_line_;
  std::string text_;
  std::vector<bool> empty_;  // per open container: nothing in it yet
  bool after_key_ = false;
};

// `units` of 1 / 10^decimals as a decimal with exactly that many decimals (0 to 9), e.g.
// fixed_decimal(-1234, 3) is "-1.234". Integer arithmetic only: no rounding, no locale.
std::string fixed_decimal(int64_t units, int decimals);

}  // namespace station
