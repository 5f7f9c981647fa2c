/*
 * Turns JSON text into nlohmann values by recursive descent and turns values back into text. The
 * parse functions put a Reader over the text; its value, object and array steps call each other
 * and share one byte cursor, and a failing step stores its error and returns false, which unwinds
 * the whole descent. A repeated key is an error unless the caller passes a table for repeats or
 * for positions, both of which are keyed by the address of a container's storage. Output goes
 * through write, which gets its float text from format_float, while append_quoted escapes a string
 * straight into a buffer without building a value.
 */
#include "util/json.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <type_traits>

#include "util/float_text.h"
#include "util/json_positions.h"
#include "util/json_repeats.h"
#include "util/text.h"

namespace vellumio::json {
namespace {

// Recursive-descent reader. nlohmann's own parser cannot report duplicate keys with their
// position, so the grammar is walked here and only the values are built with nlohmann.
template <class J>
class Reader {
 public:
  // Bounds the recursion, and with it the stack that nested input can use.
  static constexpr int kMaxDepth = 512;

  // The reader keeps a view of the text and plain pointers to the tables, so all of them must
  // outlive it. When both tables are given, positions win: note_repeat looks at them first.
  explicit Reader(std::string_view t, RepeatedKeys* repeats = nullptr,
                  DocumentPositions* positions = nullptr, int max_depth = kMaxDepth)
      : t_(t), repeats_(repeats), positions_(positions), max_depth_(max_depth) {}

  // Why and where the last failure happened: the description alone and the byte offset
  // whose line and column the message gives.
  const std::string& failure_description() const { return what_; }
  // Meaningful only after run() has failed; before that it is 0.
  size_t failure_offset() const { return what_pos_; }

  Result<J> run() {
    if (t_.size() >= 3 && std::memcmp(t_.data(), "\xEF\xBB\xBF", 3) == 0)
      return err("unexpected byte-order mark");
    skip_ws();
    J v;
    if (!value(v, 0)) return fail(std::move(error_));
    if constexpr (std::is_same_v<J, Json>) {
      if (positions_) positions_->root = last_span_;
    }
    // Only white space may follow the value: `1 2` fails here with the offset of the `2`.
    skip_ws();
    if (pos_ < t_.size()) return err("trailing characters");
    return v;
  }

 private:
  // The positions entry of the object or array `out` begun at the current byte, when the
  // caller asked for positions.
  DocumentPositions::Container* open_container(const J& out) {
    // Positions are keyed by Json storage, so the OrderedJson reader compiles to a plain null
    // here.
    if constexpr (std::is_same_v<J, Json>) {
      if (positions_) return &positions_->open(out, pos_);
    }
    return nullptr;
  }

  // Notes a key the object already holds when the caller asked for repeats to be noted;
  // false when the repeat is an error.
  bool note_repeat(const J& object, const std::string& key) {
    if constexpr (std::is_same_v<J, Json>) {
      if (positions_) return true;  // listed with the members; the first value stays
      if (repeats_) {
        repeats_->add(object, key);  // the later value replaces the earlier one
        return true;
      }
    }
    return false;
  }

  // Builds the message from the current cursor, so a caller that wants another place reported must
  // move pos_ first, as the duplicate key case does.
  std::unexpected<Error> err(std::string_view what) {
    what_ = std::string(what);
    what_pos_ = pos_;
    // Line and column of the current position; the column counts bytes from 1, or 0 at the
    // very end of an empty input.
    size_t line = 1, col = 0;
    size_t end = std::min(pos_ + 1, t_.size());
    for (size_t i = 0; i < end; ++i) {
      if (t_[i] == '\n') {
        ++line;
        col = 0;
      } else {
        ++col;
      }
    }
    return std::unexpected(Error(fmt::format("{} at line {} column {}", what, line, col)));
  }
  // Returns false so that a parsing step can store its error and leave in one statement; run()
  // hands the stored error to the caller.
  bool set_err(std::string_view what) {
    error_ = err(what).error();
    return false;
  }

  void skip_ws() {
    while (pos_ < t_.size() &&
           (t_[pos_] == ' ' || t_[pos_] == '\t' || t_[pos_] == '\n' || t_[pos_] == '\r'))
      ++pos_;
  }

  bool literal(std::string_view word) {
    // The cursor stays on the first letter when the word does not match, so `tru` is reported at
    // its `t`. A word cut off by the end of the text gives a shorter substr and fails the same
    // way.
    if (t_.substr(pos_, word.size()) != word) return set_err("expected value");
    pos_ += word.size();
    return true;
  }

  // One value; `last_span_` tells where it stood.
  bool value(J& out, int depth) {
    size_t begin = pos_;
    if (!value_at(out, depth)) return false;
    // The end is inclusive: `12` at offset 5 gives {5, 6}. Nested values overwrite last_span_ as
    // they finish, so it is set after the descent, and a caller must read it before it parses
    // another value.
    last_span_ = {begin, pos_ - 1};
    return true;
  }

  // `depth` counts the objects and arrays around the value.
  bool value_at(J& out, int depth) {
    if (pos_ >= t_.size()) return set_err("EOF while parsing a value");
    char c = t_[pos_];
    switch (c) {
      case '{':
        return object(out, depth);
      case '[':
        return array(out, depth);
      case '"': {
        std::string s;
        if (!string(s)) return false;
        out = std::move(s);
        return true;
      }
      case 't':
        out = true;
        return literal("true");
      case 'f':
        out = false;
        return literal("false");
      case 'n':
        out = nullptr;
        return literal("null");
      default:
        // A number starts with a minus sign or a digit, so `+1` and `.5` fall through to "expected
        // value".
        if (c == '-' || (c >= '0' && c <= '9')) return number(out);
        return set_err("expected value");
    }
  }

  bool object(J& out, int depth) {
    // The outermost container has depth 0, so with a limit of 512 the 512th nested bracket is
    // accepted and the 513th refused. Scalars do not count.
    if (depth + 1 > max_depth_) return set_err("recursion limit exceeded");
    out = J::object();
    // The pointer is kept while nested values open entries of their own, so the table must not
    // move its entries when it grows.
    DocumentPositions::Container* at = open_container(out);
    ++pos_;
    skip_ws();
    if (pos_ < t_.size() && t_[pos_] == '}') {
      if (at) at->span.end = pos_;
      ++pos_;
      return true;
    }
    while (true) {
      skip_ws();
      if (pos_ >= t_.size()) return set_err("EOF while parsing an object");
      if (t_[pos_] != '"') return set_err("key must be a string");
      size_t key_pos = pos_;
      std::string key;
      if (!string(key)) return false;
      // Checked before the value is read, because the answer decides both whether to go on and
      // which of the two values is kept.
      const bool repeat = out.contains(key);
      if (repeat && !note_repeat(out, key)) {
        // The cursor goes back to the opening quote of the key while the error is built. In
        // {"a":1,"a":2} the second key starts at offset 7, so the message says column 8.
        size_t save = pos_;
        pos_ = key_pos;
        set_err(fmt::format("duplicate key `{}`", key));
        pos_ = save;
        return false;
      }
      // string() stops one byte past the closing quote, so this is the offset of the quote itself.
      const size_t key_end = pos_ - 1;
      skip_ws();
      if (pos_ >= t_.size()) return set_err("EOF while parsing an object");
      if (t_[pos_] != ':') return set_err("expected `:`");
      ++pos_;
      skip_ws();
      // The value is read into a local and then moved into its parent. The move hands over the
      // heap storage of an object or array, so the address under which its positions were recorded
      // stays valid; a copy would lose them.
      J v;
      if (!value(v, depth + 1)) return false;
      if (at) {
        // With positions each occurrence is listed, repeats included and marked, though the value
        // of a repeat is dropped.
        at->members.push_back({key, key_end, last_span_, repeat});
        if (!repeat) out[key] = std::move(v);
      } else {
        out[key] = std::move(v);
      }
      skip_ws();
      if (pos_ >= t_.size()) return set_err("EOF while parsing an object");
      if (t_[pos_] == ',') {
        ++pos_;
        skip_ws();
        // Checked here so that the cursor is on the closing brace when the error is built; the
        // next round would call it a key that is not a string.
        if (pos_ < t_.size() && t_[pos_] == '}') return set_err("trailing comma");
        continue;
      }
      if (t_[pos_] == '}') {
        if (at) at->span.end = pos_;
        ++pos_;
        return true;
      }
      return set_err("expected `,` or `}`");
    }
  }

  bool array(J& out, int depth) {
    if (depth + 1 > max_depth_) return set_err("recursion limit exceeded");
    out = J::array();
    DocumentPositions::Container* at = open_container(out);
    ++pos_;
    skip_ws();
    if (pos_ < t_.size() && t_[pos_] == ']') {
      if (at) at->span.end = pos_;
      ++pos_;
      return true;
    }
    while (true) {
      skip_ws();
      J v;
      // After a comma or the opening bracket a value has to follow, so `[` at the end of the text
      // fails inside value() with "EOF while parsing a value".
      if (!value(v, depth + 1)) return false;
      if (at) at->elements.push_back(last_span_);
      out.push_back(std::move(v));
      skip_ws();
      if (pos_ >= t_.size()) return set_err("EOF while parsing a list");
      if (t_[pos_] == ',') {
        ++pos_;
        skip_ws();
        if (pos_ < t_.size() && t_[pos_] == ']') return set_err("trailing comma");
        continue;
      }
      if (t_[pos_] == ']') {
        if (at) at->span.end = pos_;
        ++pos_;
        return true;
      }
      return set_err("expected `,` or `]`");
    }
  }

  // The length of the well-formed UTF-8 sequence `s` starts with (no overlong forms, no
  // surrogates, nothing past U+10FFFF), or 0 when it starts with none.
  static size_t utf8_sequence_length(std::string_view s) {
    // Reads past the end give 0, which is no continuation byte, so a sequence cut short by the end
    // of the text counts as malformed.
    auto byte = [&](size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
    auto cont = [&](size_t i) { return (byte(i) & 0xC0) == 0x80; };
    unsigned b0 = byte(0);
    // Lead bytes C0 and C1 are left out because they could only begin overlong forms of ASCII
    // characters.
    if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
      unsigned b1 = byte(1);
      if (b0 == 0xE0 && b1 < 0xA0) return 0;  // overlong
      if (b0 == 0xED && b1 > 0x9F) return 0;  // surrogate
      return cont(1) && cont(2) ? 3 : 0;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
      unsigned b1 = byte(1);
      if (b0 == 0xF0 && b1 < 0x90) return 0;  // overlong
      if (b0 == 0xF4 && b1 > 0x8F) return 0;  // past U+10FFFF
      return cont(1) && cont(2) && cont(3) ? 4 : 0;
    }
    return 0;
  }

  bool hex4(uint32_t& out) {
    // Too few bytes left is reported at the end of the text, not at the escape.
    if (pos_ + 4 > t_.size()) {
      pos_ = t_.size();
      return set_err("EOF while parsing a string");
    }
    out = 0;
    for (int i = 0; i < 4; ++i) {
      // The digit is consumed before it is tested, so a bad one is reported at the offset just
      // after it.
      char c = t_[pos_++];
      out <<= 4;
      if (c >= '0' && c <= '9')
        out |= c - '0';
      else if (c >= 'a' && c <= 'f')
        out |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        out |= c - 'A' + 10;
      else
        return set_err("invalid escape");
    }
    return true;
  }

  bool string(std::string& out) {
    // Expects the cursor on the opening quote and leaves it one past the closing one. Decoded text
    // is appended to `out`, which callers pass in empty.
    ++pos_;
    while (true) {
      if (pos_ >= t_.size()) return set_err("EOF while parsing a string");
      unsigned char c = t_[pos_];
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20)
        return set_err("control character (\\u0000-\\u001F) found while parsing a string");
      if (c >= 0x80) {
        // Text that is not UTF-8 is refused here: repaired later on output, two different keys
        // could come out as one.
        size_t n = utf8_sequence_length(t_.substr(pos_));
        // Fails with the cursor on the lead byte, so the message points at the start of the
        // malformed sequence.
        if (n == 0) return set_err("invalid UTF-8 in a string");
        out.append(t_.substr(pos_, n));
        pos_ += n;
        continue;
      }
      if (c != '\\') {
        out += char(c);
        ++pos_;
        continue;
      }
      ++pos_;
      if (pos_ >= t_.size()) return set_err("EOF while parsing a string");
      char e = t_[pos_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          uint32_t cp = 0;
          if (!hex4(cp)) return false;
          // A leading surrogate is only half a character and must be followed at once by an escape
          // holding the trailing half.
          if (cp >= 0xD800 && cp < 0xDC00) {
            uint32_t lo = 0;
            if (t_.substr(pos_, 2) != "\\u") return set_err("lone leading surrogate in hex escape");
            pos_ += 2;
            if (!hex4(lo)) return false;
            if (lo < 0xDC00 || lo > 0xDFFF) return set_err("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return set_err("unexpected end of hex escape");
          }
          text::append_utf8(out, char32_t(cp));
          break;
        }
        default:
          // Steps back onto the unknown letter so that the error points at it.
          --pos_;
          return set_err("invalid escape");
      }
    }
  }

  bool number(J& out) {
    size_t start = pos_;
    bool neg = false, is_float = false;
    if (t_[pos_] == '-') {
      neg = true;
      ++pos_;
    }
    auto digit = [&] { return pos_ < t_.size() && t_[pos_] >= '0' && t_[pos_] <= '9'; };
    if (!digit()) return set_err("invalid number");
    // A leading zero must stand alone: `0`, `-0` and `0.5` pass, `012` does not.
    if (t_[pos_] == '0') {
      ++pos_;
      if (digit()) return set_err("invalid number");
    } else {
      while (digit()) ++pos_;
    }
    if (pos_ < t_.size() && t_[pos_] == '.') {
      is_float = true;
      ++pos_;
      if (!digit()) return set_err("invalid number");
      while (digit()) ++pos_;
    }
    if (pos_ < t_.size() && (t_[pos_] == 'e' || t_[pos_] == 'E')) {
      is_float = true;
      ++pos_;
      if (pos_ < t_.size() && (t_[pos_] == '+' || t_[pos_] == '-')) ++pos_;
      if (!digit()) return set_err("invalid number");
      while (digit()) ++pos_;
    }
    std::string_view text = t_.substr(start, pos_ - start);
    // Negative integers are stored as signed and all others as unsigned, a split the field readers
    // in json_fields.cpp depend on. An integer that does not fit falls through to double:
    // 18446744073709551615 stays exact, 18446744073709551616 becomes a float.
    if (!is_float) {
      if (neg) {
        int64_t v;
        auto r = std::from_chars(text.data(), text.data() + text.size(), v);
        if (r.ec == std::errc()) {
          out = v;
          return true;
        }
      } else {
        uint64_t v;
        auto r = std::from_chars(text.data(), text.data() + text.size(), v);
        if (r.ec == std::errc()) {
          out = v;
          return true;
        }
      }
    }
    double d;
    auto r = std::from_chars(text.data(), text.data() + text.size(), d);
    // A value such as 1e400 has no finite double and is refused instead of becoming infinity.
    if (r.ec != std::errc() || !std::isfinite(d)) return set_err("number out of range");
    out = d;
    return true;
  }

  std::string_view t_;
  RepeatedKeys* repeats_ = nullptr;
  DocumentPositions* positions_ = nullptr;
  int max_depth_ = kMaxDepth;
  // Span of the value finished last.
  TextSpan last_span_;
  // Offset of the next unread byte; it never passes t_.size().
  size_t pos_ = 0;
  // Set by set_err with the position already in the message; what_ holds the same text without it.
  Error error_;
  std::string what_;
  size_t what_pos_ = 0;
};

// Serves both value types; members come out in the order the type iterates them. `level` is the
// nesting of the current container: with an indent of 2, {"a":[1]} puts the key at 2 spaces, the 1
// at 4 and the closing bracket at 2.
template <class J>
void write(const J& v, int indent, int level, std::string& out) {
  auto newline = [&](int lvl) {
    // Only a negative indent means compact; 0 still breaks lines, without leading spaces.
    if (indent < 0) return;
    out += '\n';
    out.append(size_t(indent * lvl), ' ');
  };
  switch (v.type()) {
    case nlohmann::json::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        newline(level + 1);
        // Keys built from file names may hold bytes that are not UTF-8: write them repaired
        // as values are, instead of throwing out of a writer that cannot fail.
        out += J(it.key()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        out += indent < 0 ? ":" : ": ";
        write(it.value(), indent, level + 1, out);
      }
      newline(level);
      out += '}';
      return;
    }
    case nlohmann::json::value_t::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        newline(level + 1);
        write(e, indent, level + 1, out);
      }
      newline(level);
      out += ']';
      return;
    }
    case nlohmann::json::value_t::number_float: {
      double d = v.template get<double>();
      // JSON has no text for infinity or NaN, and format_float expects a finite value.
      out += std::isfinite(d) ? format_float(d) : "null";
      return;
    }
    default:
      // Strings, integers, booleans and null. The replace handler keeps dump from throwing on a
      // string that is not UTF-8.
      out += v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}

}  // namespace

Result<Json> parse(std::string_view text) { return Reader<Json>(text).run(); }
Result<OrderedJson> parse_ordered(std::string_view text) { return Reader<OrderedJson>(text).run(); }

bool RepeatedKeys::contains(const Json& object, std::string_view key) const {
  // Looks up by storage address, so it answers for the parsed object itself, also after a move,
  // but not for a copy.
  auto it = keys_.find(object.get_ptr<const Json::object_t*>());
  if (it == keys_.end()) return false;
  for (const auto& k : it->second)
    if (k == key) return true;
  return false;
}

void RepeatedKeys::add(const Json& object, std::string key) {
  // A key seen three times is added twice, which does not change what contains() answers.
  keys_[object.get_ptr<const Json::object_t*>()].push_back(std::move(key));
}

Result<Json> parse_noting_repeats(std::string_view text, RepeatedKeys& repeats) {
  return Reader<Json>(text, &repeats).run();
}

Result<Json> parse_with_positions(std::string_view text, int max_depth,
                                  DocumentPositions& positions) {
  return Reader<Json>(text, nullptr, &positions, max_depth).run();
}

const DocumentPositions::Container* DocumentPositions::find(const Json& value) const {
  // Scalars have no entry. Objects and arrays are found by the address of their storage, so ask
  // with the value the parse returned and not with a copy of it.
  const void* key =
      value.is_object()  ? static_cast<const void*>(value.get_ptr<const Json::object_t*>())
      : value.is_array() ? static_cast<const void*>(value.get_ptr<const Json::array_t*>())
                         : nullptr;
  if (key == nullptr) return nullptr;
  auto it = containers_.find(key);
  return it == containers_.end() ? nullptr : &it->second;
}

DocumentPositions::Container& DocumentPositions::open(const Json& value, size_t begin) {
  const void* key = value.is_object()
                        ? static_cast<const void*>(value.get_ptr<const Json::object_t*>())
                        : static_cast<const void*>(value.get_ptr<const Json::array_t*>());
  // A fresh entry also where storage of a value dropped earlier (a repeated key's) is reused.
  Container& c = containers_[key];
  c = Container{};
  c.span.begin = begin;
  return c;
}

std::string position_suffix(std::string_view text, size_t offset) {
  // Counts the way Reader::err does, so the description and offset of a ParseFailure give back the
  // full message of parse().
  size_t line = 1, col = 0;
  size_t end = std::min(offset + 1, text.size());
  for (size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++line;
      col = 0;
    } else {
      ++col;
    }
  }
  return fmt::format(" at line {} column {}", line, col);
}

std::expected<Json, ParseFailure> parse_reporting(std::string_view text) {
  // Named, because the description and offset are read from it after run() has returned.
  Reader<Json> reader(text);
  auto r = reader.run();
  if (r) return std::move(*r);
  return std::unexpected(ParseFailure{reader.failure_description(), reader.failure_offset()});
}

namespace {

// The text of value = digits x 10^(kk - len), written plainly while the decimal point falls
// within (min_kk, max_kk] and in exponent form outside; the two bounds are those of the
// shortest-text writers of 64-bit and 32-bit floats.
std::string layout_float_digits(bool negative, std::string_view sci, int max_kk, int min_kk) {
  // Expects a finite number in scientific form, which always has an `e`. For 1.2345e+02 the digits
  // are 12345, k is -2 and kk is 3, which gives 123.45.
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exp10 = std::stoi(std::string(sci.substr(e + 1)));
  int len = int(digits.size());
  int k = exp10 - (len - 1);  // value = digits * 10^k
  int kk = len + k;           // position of the decimal point
  std::string out = negative ? "-" : "";
  // A whole number: 1e15 has k = 15 and kk = 16 and is padded with 15 zeros, while 1e16 has kk =
  // 17 and gets an exponent under a max_kk of 16.
  if (k >= 0 && kk <= max_kk) {
    out += digits;
    out.append(size_t(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= max_kk) {
    out += digits.substr(0, size_t(kk));
    out += '.';
    out += digits.substr(size_t(kk));
  } else if (kk > min_kk && kk <= 0) {
    out += "0.";
    out.append(size_t(-kk), '0');
    out += digits;
  } else if (len == 1) {
    out += digits;
    out += 'e';
    out += std::to_string(kk - 1);
  } else {
    out += digits[0];
    out += '.';
    out += digits.substr(1);
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

}  // namespace

std::string format_float(double value) {
  // Zero is handled apart because -0.0 < 0 is false and the sign would be lost below.
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  char buf[64];
  // Shortest round-trip digits in scientific form: d[.ddd]e[+-]x.
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  // With these bounds 0.00001 (kk = -4) is written plainly and 0.000001 (kk = -5) becomes 1e-6.
  return layout_float_digits(value < 0, std::string_view(buf, size_t(r.ptr - buf)), 16, -5);
}

std::string format_float32(float value) {
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  char buf[64];
  // fabs and to_chars take the float overload here, so 0.1f gives 0.1; widened to double first it
  // would give 0.10000000149011612.
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  return layout_float_digits(value < 0, std::string_view(buf, size_t(r.ptr - buf)), 13, -6);
}

namespace {

// Length of the valid UTF-8 sequence starting at s[i] (overlong forms, surrogates and values
// above U+10FFFF are invalid), or 0.
size_t utf8_sequence_length(std::string_view s, size_t i) {
  // Does no bounds check: `i` must be below s.size(), and the length test below has to come before
  // the later bytes are read.
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  size_t n;
  // Narrowing the second byte is enough to exclude the bad ranges: F4 90 would begin a value above
  // U+10FFFF, so after F4 the upper bound is 8F.
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k)
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  return n;
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      size_t n = utf8_sequence_length(text, i);
      if (n == 0) {
        // One replacement for each bad byte, then the scan resumes at the next one: a cut-off E2
        // 82 gives two.
        out += "\xEF\xBF\xBD";
        ++i;
      } else {
        out.append(text.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

std::string dump(const Json& value, int indent) {
  std::string out;
  write(value, indent, 0, out);
  return out;
}

std::string dump(const OrderedJson& value, int indent) {
  std::string out;
  write(value, indent, 0, out);
  return out;
}

}  // namespace vellumio::json
