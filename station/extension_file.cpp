// The files beside the sync file: see extension_file.h.
#include "station/extension_file.h"

#include <cerrno>

namespace station {

// Checks while it reads and leaves *out alone on a refusal, so a caller can keep a default there.
// A lone "0" passes, but "007" and the empty text do not.
bool parse_decimal(std::string_view text, uint64_t max, uint64_t* out) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<uint64_t>(c - '0');
    // Tested before the multiplication, so value * 10 + digit can neither pass max nor wrap. With
    // max 15 and "16", value is 1 and digit 6: (15 - 6) / 10 is 0, 1 is greater, and the text is
    // refused.
    if (value > (max - digit) / 10) return false;
    value = value * 10 + digit;
  }
  *out = value;
  return true;
}

// The magnitude is capped at INT64_MAX, so its negation cannot overflow; INT64_MIN is therefore
// refused. "-0" is refused too, which leaves one spelling per number.
bool parse_signed(std::string_view text, int64_t* out) {
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  uint64_t magnitude = 0;
  if (!parse_decimal(text, INT64_MAX, &magnitude) || (negative && magnitude == 0)) return false;
  *out = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

// Sixteen digits of four bits fill the 64 bits exactly, so the shift loses nothing and leading
// zeros must be written out.
bool parse_identity(std::string_view text, uint64_t* out) {
  if (text.size() != 16) return false;
  uint64_t value = 0;
  for (char c : text) {
    const bool digit = c >= '0' && c <= '9';
    if (!digit && !(c >= 'a' && c <= 'f')) return false;
    value = value << 4 | static_cast<uint64_t>(digit ? c - '0' : c - 'a' + 10);
  }
  *out = value;
  return true;
}

// The views point into the caller's text, which must outlive them. An empty line is kept:
// "a\n\nb\n" gives "a", "" and "b".
std::optional<std::vector<std::string_view>> split_lines(std::string_view text) {
  if (text.empty() || text.back() != '\n') return std::nullopt;
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    // Always finds an LF, because the text was checked to end with one.
    const size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<std::vector<std::string_view>> split_words(std::string_view text, size_t count) {
  std::vector<std::string_view> words;
  // Stops once count + 1 words are found, enough to refuse the line. A trailing blank leaves an
  // empty last word, which is refused as well.
  for (size_t end = 0; end != std::string_view::npos && words.size() <= count;) {
    end = text.find(' ');
    words.push_back(text.substr(0, end));
    if (words.back().empty()) return std::nullopt;
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  if (words.size() != count) return std::nullopt;
  return words;
}

std::optional<std::string_view> value_of(std::string_view line, std::string_view key) {
  // The length test comes first: it keeps line[key.size()] in range and demands a value of at
  // least one character. The blank stops the key "station" from matching "stations 4".
  if (line.size() <= key.size() + 1 || line.substr(0, key.size()) != key ||
      line[key.size()] != ' ') {
    return std::nullopt;
  }
  return line.substr(key.size() + 1);
}

std::optional<std::string> read_extension_file(platform::Env& env, const std::string& name,
                                               size_t max_bytes) {
  platform::OpenOptions options;
  options.fresh = true;  // the writer's latest rename, not a cached copy of an older file
  platform::FileHandle file = platform::kNoFile;
  if (env.open(name, platform::OpenFlags::kOpenExisting, 0, options, &file) != 0) {
    return std::nullopt;
  }
  // One byte more than allowed: a read that fills it shows that the file is too long, without
  // asking for its size.
  std::string bytes(max_bytes + 1, '\0');
  uint32_t count = 0;
  const platform::Rc rc = env.read(file, bytes.data(), static_cast<uint32_t>(bytes.size()), &count);
  env.close(file);
  if (rc != 0 || count > max_bytes) return std::nullopt;
  bytes.resize(count);
  return bytes;
}

platform::Rc write_extension_file(platform::Env& env, const std::string& temp,
                                  const std::string& name, std::string_view text) {
  platform::FileHandle file = platform::kNoFile;
  platform::Rc rc = env.open(temp, platform::OpenFlags::kReplaceOrCreate, 0, {}, &file);
  if (rc != 0) return rc;
  uint32_t count = 0;
  rc = env.write(file, text.data(), static_cast<uint32_t>(text.size()), &count);
  // A short write can come with a return code of 0, so it is turned into an error before the
  // rename could put a cut file in place.
  if (rc == 0 && count != text.size()) rc = EIO;
  if (rc == 0) rc = env.flush(file);
  const platform::Rc closed = env.close(file);
  // The handle is closed whatever happened before, but the first error is the one returned.
  if (rc == 0) rc = closed;
  if (rc == 0) rc = env.rename(temp, name);
  if (rc != 0) env.remove_file(temp);
  return rc;
}

}  // namespace station
