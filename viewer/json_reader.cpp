// The strict JSON reader: recursive descent over a buffered byte source.
#include "viewer/json_reader.h"

#include <charconv>
#include <cstdint>
#include <set>

namespace viewer {
namespace {

// Parses one JSON document in a single pass with one byte of lookahead and reports its values to a
// JsonVisitor. read_json() runs Reader::document(), where value() picks a handler by the next
// byte; objects and arrays share container(), which comes back to value() for what they hold.
// peek() and next() share the buffer position, and kEnd, being negative, cannot equal a byte.
// path_ grows for a member or element and is cut back after it. A false from a handler or the
// visitor passes straight up and ends the reading.
constexpr int kEnd = -1;

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// An empty name is not plain either, so it also shows as "?" in a path.
bool plain_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_';
    if (!ok) return false;
  }
  return true;
}

// kEnd falls in none of the ranges, so the end of input gives -1 like any other bad digit.
int hex_value(int c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Picks the shortest form for the code. U+00E9 takes two bytes: 0xC0 | 3 = 0xC3, then 0x80 | 0x29
// = 0xA9.
void append_utf8(uint32_t code, std::string* out) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code >> 6)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (code >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// The range of the second byte of a UTF-8 sequence led by `lead`, and the number of bytes
// after the lead; 0 for a byte that leads none. The narrowed second-byte ranges refuse overlong
// forms, the UTF-16 surrogates and code points beyond U+10FFFF.
struct Utf8Lead {
  int after = 0;
  int low = 0x80, high = 0xBF;
};

Utf8Lead utf8_lead(int lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {1};
  // 0xE0 and 0xED have to be tested before the general three-byte range, which contains 0xED and
  // would accept encoded surrogates.
  if (lead == 0xE0) return {2, 0xA0, 0xBF};
  if (lead == 0xED) return {2, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {2};
  if (lead == 0xF0) return {3, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {3};
  if (lead == 0xF4) return {3, 0x80, 0x8F};
  return {};
}

JsonScalar scalar_of(JsonKind kind) {
  JsonScalar s;
  s.kind = kind;
  return s;
}

class Reader {
 public:
  Reader(ByteSource& source, JsonVisitor& visitor) : source_(source), visitor_(visitor) {}

  bool document() {
    skip_space();
    if (!value(0)) return false;
    skip_space();
    return peek() == kEnd;
  }

 private:
  // Refills the buffer once it is used up. At the end both positions are 0, so a further call asks
  // the source again instead of reading stale bytes.
  int peek() {
    if (at_ == length_) {
      at_ = 0;
      length_ = source_.read(buffer_, sizeof buffer_);
      if (length_ == 0) return kEnd;
    }
    return buffer_[at_];
  }

  int next() {
    const int c = peek();
    if (c != kEnd) ++at_;
    return c;
  }

  void skip_space() {
    for (int c = peek(); c == ' ' || c == '\t' || c == '\n' || c == '\r'; c = peek()) ++at_;
  }

  // The byte is only looked at, not consumed; the handler takes it. Depth counts open containers,
  // so a top-level array has depth 1.
  bool value(int depth) {
    switch (peek()) {
      case '{':
        return object(depth + 1);
      case '[':
        return array(depth + 1);
      case '"': {
        JsonScalar s = scalar_of(JsonKind::kString);
        return string(&s.text) && visitor_.scalar(path_, s);
      }
      case 't':
        return literal("true", JsonKind::kTrue);
      case 'f':
        return literal("false", JsonKind::kFalse);
      case 'n':
        return literal("null", JsonKind::kNull);
      default:
        return number();
    }
  }

  // What follows the word is not checked here: in [truex] the x is refused by container(), which
  // wants a comma or bracket.
  bool literal(std::string_view word, JsonKind kind) {
    for (char c : word) {
      if (next() != c) return false;
    }
    return visitor_.scalar(path_, scalar_of(kind));
  }

  // A container's members or elements, between its brackets: `item` reads one, with the path
  // extended for it.
  template <typename Item>
  bool container(int depth, JsonKind kind, char close_mark, Item&& item) {
    // The depth is checked before the visitor hears of the container, and this also bounds the
    // recursion.
    if (depth > kJsonMaxDepth || !visitor_.open(path_, kind)) return false;
    ++at_;  // the opening bracket, which value() has seen
    skip_space();
    // An empty container is accepted only here, before the first item. After a comma an item is
    // required, which is what refuses [1,].
    if (peek() == close_mark) {
      ++at_;
      return visitor_.close(path_, kind);
    }
    for (;;) {
      const size_t outer = path_.size();
      if (!item()) return false;
      // Drops whatever the item added, so the next sibling and close() see the container's own
      // path.
      path_.resize(outer);
      skip_space();
      const int c = next();
      if (c == close_mark) return visitor_.close(path_, kind);
      if (c != ',') return false;
      skip_space();
    }
  }

  bool object(int depth) {
    std::set<std::string> names;
    return container(depth, JsonKind::kObject, '}', [&] {
      std::string name;
      if (peek() != '"' || !string(&name) || !names.insert(name).second) return false;
      skip_space();
      if (next() != ':') return false;
      skip_space();
      if (!path_.empty()) path_ += '.';
      path_ += plain_name(name) ? name : "?";
      return value(depth);
    });
  }

  bool array(int depth) {
    return container(depth, JsonKind::kArray, ']', [&] {
      path_ += "[]";
      return value(depth);
    });
  }

  bool string(std::string* out) {
    ++at_;  // the opening quote
    for (;;) {
      // Tested before each further byte or sequence, so a string of exactly kJsonMaxString bytes
      // can still meet its closing quote, and `out` overshoots by four bytes at most.
      if (out->size() > kJsonMaxString) return false;
      const int c = next();
      if (c == '"') return true;
      if (c == kEnd || c < 0x20) return false;
      if (c == '\\') {
        if (!escape(out)) return false;
      } else if (c < 0x80) {
        out->push_back(static_cast<char>(c));
      } else if (!utf8_sequence(c, out)) {
        return false;
      }
    }
  }

  bool utf8_sequence(int lead, std::string* out) {
    const Utf8Lead l = utf8_lead(lead);
    if (l.after == 0) return false;
    out->push_back(static_cast<char>(lead));
    for (int i = 0; i < l.after; ++i) {
      const int c = next();
      // Only the second byte has a narrowed range: after 0xE0, 0x80 is refused because low is
      // 0xA0. kEnd lies below every low bound, so a cut sequence fails too.
      const int low = i == 0 ? l.low : 0x80, high = i == 0 ? l.high : 0xBF;
      if (c < low || c > high) return false;
      out->push_back(static_cast<char>(c));
    }
    return true;
  }

  bool hex4(uint32_t* code) {
    *code = 0;
    for (int i = 0; i < 4; ++i) {
      const int v = hex_value(next());
      if (v < 0) return false;
      *code = *code * 16 + static_cast<uint32_t>(v);
    }
    return true;
  }

  bool escape(std::string* out) {
    const int c = next();
    // The two strings run in parallel: the character at position i in `from` decodes to the one at
    // i in `to`.
    const std::string_view from = "\"\\/bfnrt", to = "\"\\/\b\f\n\r\t";
    const size_t i = c == kEnd ? std::string_view::npos : from.find(static_cast<char>(c));
    if (i != std::string_view::npos) {
      out->push_back(to[i]);
      return true;
    }
    uint32_t code = 0;
    if (c != 'u' || !hex4(&code)) return false;
    if (code >= 0xDC00 && code <= 0xDFFF) return false;  // a low surrogate without its high one
    if (code >= 0xD800 && code <= 0xDBFF) {
      uint32_t low = 0;
      if (next() != '\\' || next() != 'u' || !hex4(&low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(code, out);
    return true;
  }

  // Appends a run of digits to s; false when there is none.
  bool digits(std::string* s) {
    // s may already hold a sign or a point, so success is measured by growth. The loop's size
    // bound keeps an endless run of digits from filling memory.
    const size_t before = s->size();
    while (is_digit(peek()) && s->size() <= kJsonMaxString) s->push_back(static_cast<char>(next()));
    return s->size() > before;
  }

  bool number() {
    JsonScalar n = scalar_of(JsonKind::kNumber);
    std::string& s = n.text;
    if (peek() == '-') s.push_back(static_cast<char>(next()));
    // A leading zero stands alone: in 01 the 1 stays unread and the caller refuses it as a missing
    // separator.
    if (peek() == '0') {
      s.push_back(static_cast<char>(next()));
    } else if (!digits(&s)) {
      return false;
    }
    if (peek() == '.') {
      s.push_back(static_cast<char>(next()));
      if (!digits(&s)) return false;
    }
    if (peek() == 'e' || peek() == 'E') {
      s.push_back(static_cast<char>(next()));
      if (peek() == '+' || peek() == '-') s.push_back(static_cast<char>(next()));
      if (!digits(&s)) return false;
    }
    if (s.size() > kJsonMaxString) return false;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n.number);
    // Refuses a value out of double's range, such as 1e999, and any text not converted to its last
    // character.
    if (ec != std::errc() || end != s.data() + s.size()) return false;
    return visitor_.scalar(path_, n);
  }

  ByteSource& source_;
  JsonVisitor& visitor_;
  uint8_t buffer_[4096];
  size_t at_ = 0, length_ = 0;
  std::string path_;
};

}  // namespace

bool read_json(ByteSource& source, JsonVisitor& visitor) {
  return Reader(source, visitor).document();
}

}  // namespace viewer
