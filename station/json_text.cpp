// The JSON text writer: see json_text.h.
#include "station/json_text.h"

#include <cinttypes>

#include "station/text.h"

namespace station {

void JsonText::begin_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (empty_.empty()) return;
  if (!empty_.back()) text_ += ',';
  empty_.back() = false;
  if (one_line_) return;
  text_ += '\n';
  text_.append(2 * empty_.size(), ' ');
}

void JsonText::open(char bracket) {
  begin_value();
  text_ += bracket;
  empty_.push_back(true);
}

void JsonText::close(char bracket) {
  const bool was_empty = empty_.back();
  empty_.pop_back();
  if (!was_empty && !one_line_) {
    text_ += '\n';
    text_.append(2 * empty_.size(), ' ');
  }
  text_ += bracket;
  if (empty_.empty()) text_ += '\n';
}

void JsonText::begin_object() { open('{'); }
void JsonText::end_object() { close('}'); }
void JsonText::begin_array() { open('['); }
void JsonText::end_array() { close(']'); }

void JsonText::key(std::string_view name) {
  string(name);
  text_ += one_line_ ? ":" : ": ";
  after_key_ = true;
}

// Quotes and backslashes are escaped as JSON requires; every byte outside printable ASCII
// (control characters, and bytes of other encodings that a host name may carry) becomes \u00XX,
// so that the text is valid UTF-8 whatever the bytes were.
void JsonText::string(std::string_view s) {
  begin_value();
  text_ += '"';
  for (char c : s) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      text_ += '\\';
      text_ += c;
    } else if (byte < 0x20 || byte > 0x7E) {
      text_ += cformat("\\u%04x", static_cast<unsigned>(byte));
    } else {
      text_ += c;
    }
  }
  text_ += '"';
}

void JsonText::number(std::string_view decimal) {
  begin_value();
  text_ += decimal;
}

void JsonText::number(int64_t value) { number(cformat("%" PRId64, value)); }
void JsonText::unsigned_number(uint64_t value) { number(cformat("%" PRIu64, value)); }

void JsonText::boolean(bool value) { number(value ? "true" : "false"); }

void JsonText::null() { number("null"); }

std::string fixed_decimal(int64_t units, int decimals) {
  uint64_t unit = 1;
  for (int i = 0; i < decimals; ++i) unit *= 10;
  // The magnitude in unsigned arithmetic, so that INT64_MIN is written too.
  const uint64_t magnitude =
      units < 0 ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
  if (decimals == 0) return cformat("%s%" PRIu64, units < 0 ? "-" : "", magnitude);
  return cformat("%s%" PRIu64 ".%0*" PRIu64, units < 0 ? "-" : "", magnitude / unit, decimals,
                 magnitude % unit);
}

}  // namespace station
