// Nodes, core-schema resolution, the shared read errors and the typed readers.
#include "util/yaml.h"

#include <fmt/core.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <unordered_set>

#include "util/json.h"
#include "util/text.h"

namespace vellumio::yaml {
namespace {

// The long form behind the `!!` shorthand. scalar() looks at what follows it, so the tag of
// `!!int` is seen there as "int".
constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

// ---- Core-schema resolution of unquoted scalars --------------------------------------------

bool is_null_word(std::string_view s) {
  // Empty text counts as null, so a plain scalar with nothing in it resolves to null. Other
  // capitalizations, such as "nULL", stay text.
  return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

// Only these spellings are booleans: `yes`, `no`, `on`, `off` and `tRUE` give nullopt and end up
// as strings.
std::optional<bool> parse_bool_word(std::string_view s) {
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  return std::nullopt;
}

// "012", "-007": digits with a leading zero. YAML 1.1 reads them as octal and 1.2 as decimal;
// they are taken as text (and written quoted) so that no reader can get them wrong.
bool digits_but_not_number(std::string_view s) {
  // With the sign gone, "-007" becomes "007" and matches, while "-0" becomes "0", which is too
  // short to have a leading zero and stays a number. "0.5" fails at the dot.
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  if (s.size() < 2 || s[0] != '0') return false;
  for (char c : s.substr(1))
    if (c < '0' || c > '9') return false;
  return true;
}

// Letters count as hex digits first and are then held against `base`, so "12" fails in base 2
// because 2 >= 2. Empty input is false, which keeps a bare "0x" from being an integer.
bool all_digits(std::string_view s, int base) {
  if (s.empty()) return false;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return false;
    }
    if (d >= base) return false;
  }
  return true;
}

// Magnitude of an unsigned digit string in `base`; nullopt on overflow or a bad digit.
std::optional<uint64_t> parse_magnitude(std::string_view digits, int base) {
  if (!all_digits(digits, base)) return std::nullopt;
  uint64_t v = 0;
  auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
  // from_chars reports overflow through ec, so "18446744073709551616" (2^64) gives nullopt and not
  // a wrapped value.
  if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return std::nullopt;
  return v;
}

// Keeping the sign apart from the magnitude covers INT64_MIN up to UINT64_MAX, a range that no
// single 64-bit type holds.
struct IntValue {
  bool negative;
  uint64_t magnitude;
};

// Integers: an optional sign, then decimal digits or 0x/0o/0b and digits. Out of the 64-bit
// range (below INT64_MIN, above UINT64_MAX) they are not integers.
std::optional<IntValue> parse_int(std::string_view s) {
  bool negative = false;
  std::string_view rest = s;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  int base = 10;
  if (rest.starts_with("0x")) {
    base = 16;
  } else if (rest.starts_with("0o")) {
    base = 8;
  } else if (rest.starts_with("0b")) {
    base = 2;
  }
  if (base != 10) {
    // The sign is already off, so "-0x10" reads as -16. The leading-zero rule applies to decimal
    // only: "0x0F" is 15, "012" is refused.
    rest.remove_prefix(2);
  } else if (digits_but_not_number(s)) {
    return std::nullopt;
  }
  auto m = parse_magnitude(rest, base);
  if (!m) return std::nullopt;
  // The limit is 2^63, one more than INT64_MAX: "-9223372036854775808" passes and
  // "-9223372036854775809" does not. scalar() then tries the refused text as a float.
  if (negative && *m > uint64_t(std::numeric_limits<int64_t>::max()) + 1) return std::nullopt;
  // "-0" drops its sign here, so `negative` means strictly below zero.
  return IntValue{negative && *m != 0, *m};
}

// Floats: [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)? when finite, and the .inf/.nan
// words. A number too large for a double is not a float (it stays text).
std::optional<double> parse_float(std::string_view s) {
  std::string_view unsigned_part = s;
  if (!s.empty() && s[0] == '+') unsigned_part.remove_prefix(1);
  if (unsigned_part == ".inf" || unsigned_part == ".Inf" || unsigned_part == ".INF")
    return std::numeric_limits<double>::infinity();
  if (s == "-.inf" || s == "-.Inf" || s == "-.INF") return -std::numeric_limits<double>::infinity();
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return std::numeric_limits<double>::quiet_NaN();
  // parse_int() has already refused "012"; without the same test here it would come back as the
  // float 12. "012.5" is not all digits, so it passes and reads as 12.5.
  if (digits_but_not_number(s)) return std::nullopt;
  std::string_view r = s;
  if (!r.empty() && (r[0] == '+' || r[0] == '-')) r.remove_prefix(1);
  size_t i = 0;
  auto digits = [&] {
    size_t start = i;
    while (i < r.size() && r[i] >= '0' && r[i] <= '9') ++i;
    return i - start;
  };
  // The digit runs are measured by hand before from_chars is called, both to enforce the grammar
  // above and because the out-of-range branch needs their positions. Offsets are into `r`, which
  // has no sign.
  size_t int_start = i;
  size_t int_digits = digits();
  size_t frac_start = i, frac_digits = 0;
  if (i < r.size() && r[i] == '.') {
    frac_start = ++i;
    frac_digits = digits();
  }
  // One digit on either side of the dot is enough: "5." and ".5" pass, while ".", "-" and ".e3"
  // stay text.
  if (int_digits == 0 && frac_digits == 0) return std::nullopt;
  long long exponent = 0;
  if (i < r.size() && (r[i] == 'e' || r[i] == 'E')) {
    ++i;
    bool negative_exponent = i < r.size() && r[i] == '-';
    if (i < r.size() && (r[i] == '+' || r[i] == '-')) ++i;
    size_t start = i;
    if (digits() == 0) return std::nullopt;
    // The cap stops a very long exponent from overflowing `exponent`.
    for (size_t k = start; k < i; ++k) exponent = std::min(exponent * 10 + (r[k] - '0'), 1000000LL);
    if (negative_exponent) exponent = -exponent;
  }
  // Leftover characters make the whole scalar text, as in "1.2.3" or "5kg".
  if (i != r.size()) return std::nullopt;
  // from_chars, unlike strtod, does not depend on the process locale; it takes no "+".
  std::string_view digits_text = s[0] == '+' ? s.substr(1) : s;
  double v = 0;
  auto res = std::from_chars(digits_text.data(), digits_text.data() + digits_text.size(), v);
  if (res.ptr != digits_text.data() + digits_text.size()) return std::nullopt;
  if (res.ec == std::errc::result_out_of_range) {
    // Too large (text, as it cannot read back) or too small (zero): decided by the position of
    // the first significant digit.
    long long magnitude = 0;
    size_t k = 0;
    while (k < int_digits && r[int_start + k] == '0') ++k;
    if (k < int_digits) {
      magnitude = (long long)(int_digits - k);
    } else {
      size_t f = 0;
      while (f < frac_digits && r[frac_start + f] == '0') ++f;
      magnitude = -(long long)f;
    }
    // The number is viewed as 0.ddd times ten to the power magnitude + exponent. "1e400" has
    // magnitude 1, the sum is 401, and it stays text. "0.001e-400" has two zeros after the point,
    // so magnitude is -2, the sum is -402, and it becomes zero with its sign kept.
    if (magnitude + exponent > 0) return std::nullopt;
    return s[0] == '-' ? -0.0 : 0.0;
  }
  if (res.ec != std::errc() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// ---- Key path of the value being read ------------------------------------------------------

thread_local std::vector<std::string> g_path;
// While set, decorated() leaves out the key path and describe() says "null" instead of "unit
// value". Like g_path it is per thread, so a read on one thread does not change the messages of
// another.
thread_local bool g_json_messages = false;

// The steps "items", "[2]" and "name" give "items[2].name". Reading step[0] relies on no step
// being empty, which PathScope ensures by storing two quote characters for an empty key.
std::string current_path() {
  std::string out;
  for (const auto& step : g_path) {
    if (!out.empty() && step[0] != '[') out += '.';
    out += step;
  }
  return out;
}

// Gives "path: message at line L column C", without the path when it is empty or JSON messages are
// on, and without the position when the mark is unknown. The path is taken at the moment of the
// call, so an error must be made while the PathScopes around its value are still alive.
Error decorated(const Node& at, std::string_view message) {
  std::string path = g_json_messages ? std::string() : current_path();
  std::string text;
  if (!path.empty()) text = path + ": ";
  text += message;
  if (at.mark().known())
    text += fmt::format(" at line {} column {}", at.mark().line, at.mark().column);
  return Error(std::move(text));
}

// The range is checked at 64 bits before narrowing: for int32_t, 3000000000 passes as_i64() but
// exceeds 2147483647 and is refused. A negative value fails for unsigned types in as_u64(). Floats
// are refused even when whole, such as 3.0.
template <class Int>
Result<Int> read_int(const Node& node, std::string_view what) {
  if (node.is_scalar() && node.type() == ScalarType::Int) {
    if constexpr (std::is_signed_v<Int>) {
      if (auto v = node.as_i64();
          v && *v >= std::numeric_limits<Int>::min() && *v <= std::numeric_limits<Int>::max())
        return Int(*v);
    } else {
      if (auto v = node.as_u64(); v && *v <= std::numeric_limits<Int>::max()) return Int(*v);
    }
  }
  return std::unexpected(invalid_type(node, what));
}

}  // namespace

// ---- Node ----------------------------------------------------------------------------------

Node::Node() = default;

// Sets the type directly, with no resolution, so string("true") stays a String. A caller building
// a Bool, Int or Float must also fill in the matching value field, since the accessors read that
// and not the text.
Node Node::built(ScalarType type, std::string text) {
  Node n;
  n.style_ = Style::Any;
  n.type_ = type;
  n.text_ = std::move(text);
  return n;
}

Node Node::null() { return built(ScalarType::Null, "null"); }

Node Node::string(std::string text) { return built(ScalarType::String, std::move(text)); }

Node Node::boolean(bool value) {
  Node n = built(ScalarType::Bool, value ? "true" : "false");
  n.bool_ = value;
  return n;
}

// Each integer has one representation: below zero it sits in int_, otherwise in uint_. as_i64(),
// as_u64() and describe() test `int_ < 0` to choose the field, and operator== compares both, so a
// non-negative value stored in int_ would break them.
Node Node::integer(int64_t value) {
  if (value >= 0) return unsigned_integer(uint64_t(value));
  Node n = built(ScalarType::Int, std::to_string(value));
  n.int_ = value;
  return n;
}

Node Node::unsigned_integer(uint64_t value) {
  Node n = built(ScalarType::Int, std::to_string(value));
  n.uint_ = value;
  return n;
}

Node Node::floating(double value) {
  Node n = built(ScalarType::Float, format_float(value));
  n.float_ = value;
  return n;
}

Node Node::sequence(std::vector<Node> items) {
  Node n;
  n.kind_ = Kind::Sequence;
  n.style_ = Style::Any;
  n.items_ = std::move(items);
  return n;
}

Node Node::mapping() {
  Node n;
  n.kind_ = Kind::Mapping;
  n.style_ = Style::Any;
  return n;
}

// An unquoted value without a core tag is tried as null, boolean, integer and float, in that
// order, and stays a String if none fits. A core tag is applied even to quoted text, so `!!int
// "5"` is the integer 5, and text that does not fit it is an error. Any other tag, or quoting
// without a core tag, leaves a String.
Result<Node> Node::scalar(std::string text, Style style, std::string tag, Mark mark) {
  Node n;
  n.style_ = style;
  n.text_ = std::move(text);
  n.tag_ = std::move(tag);
  n.mark_ = mark;
  n.type_ = ScalarType::String;
  const std::string& s = n.text_;
  // A local tag on an unquoted value does not change how the value reads.
  bool untagged = n.tag_.empty() || n.has_local_tag();
  bool plain = style == Style::Plain || style == Style::Any;
  std::string_view core;
  if (n.tag_.starts_with(kCoreTagPrefix))
    core = std::string_view(n.tag_).substr(kCoreTagPrefix.size());

  auto resolve_int = [&]() {
    auto v = parse_int(s);
    if (!v) return false;
    n.type_ = ScalarType::Int;
    if (v->negative) {
      n.int_ = int64_t(0 - v->magnitude);  // two's complement: INT64_MIN fits
    } else {
      n.uint_ = v->magnitude;
    }
    return true;
  };
  auto resolve_float = [&]() {
    auto v = parse_float(s);
    if (!v) return false;
    n.type_ = ScalarType::Float;
    n.float_ = *v;
    return true;
  };

  if (untagged && plain) {
    if (is_null_word(s)) {
      n.type_ = ScalarType::Null;
    } else if (auto b = parse_bool_word(s)) {
      n.type_ = ScalarType::Bool;
      n.bool_ = *b;
    } else if (!resolve_int()) {
      // The result can be ignored because type_ is already String. Integers outside the 64-bit
      // range also arrive here and become floats.
      resolve_float();
    }
    return n;
  }
  if (core == "null") {
    if (!is_null_word(s)) return std::unexpected(invalid_value(Node::string(s), "null"));
    n.type_ = ScalarType::Null;
  } else if (core == "bool") {
    auto b = parse_bool_word(s);
    if (!b) return std::unexpected(invalid_value(Node::string(s), "a boolean"));
    n.type_ = ScalarType::Bool;
    n.bool_ = *b;
  } else if (core == "int") {
    if (!resolve_int()) return std::unexpected(invalid_value(Node::string(s), "an integer"));
  } else if (core == "float") {
    // Integers go first so that forms parse_float() rejects are accepted too: `!!float 0x10`
    // resolves to 16 and is turned into 16.0 below.
    if (!resolve_int() && !resolve_float())
      return std::unexpected(invalid_value(Node::string(s), "a float"));
    if (n.type_ == ScalarType::Int) {
      // At most one of the two fields is non-zero, so this picks the one in use; for zero both
      // give 0.0.
      double d = n.uint_ ? double(n.uint_) : double(n.int_);
      n.type_ = ScalarType::Float;
      n.float_ = d;
    }
  }
  return n;
}

// An empty value with a local tag has type Null but still carries the tag's meaning, so it does
// not count as null, and set() will not turn it into a mapping.
bool Node::is_null() const {
  return kind_ == Kind::Scalar && type_ == ScalarType::Null && !has_local_tag();
}

// Narrower than is_null(): `~` and `null` have text and do not match. MapReader::read() uses it to
// take a value left blank as a map without entries.
bool Node::is_empty_plain() const {
  return kind_ == Kind::Scalar && type_ == ScalarType::Null && tag_.empty() && text_.empty() &&
         (style_ == Style::Plain || style_ == Style::Any);
}

// `!name` is local; `!!name` and a lone `!` are not.
bool Node::has_local_tag() const { return tag_.size() > 1 && tag_[0] == '!' && tag_[1] != '!'; }

std::optional<bool> Node::as_bool() const {
  if (kind_ != Kind::Scalar || type_ != ScalarType::Bool) return std::nullopt;
  return bool_;
}

std::optional<int64_t> Node::as_i64() const {
  if (kind_ != Kind::Scalar || type_ != ScalarType::Int) return std::nullopt;
  if (int_ < 0) return int_;
  // Values above INT64_MAX give nullopt instead of wrapping to a negative number.
  if (uint_ > uint64_t(std::numeric_limits<int64_t>::max())) return std::nullopt;
  return int64_t(uint_);
}

std::optional<uint64_t> Node::as_u64() const {
  if (kind_ != Kind::Scalar || type_ != ScalarType::Int || int_ < 0) return std::nullopt;
  return uint_;
}

std::optional<double> Node::as_f64() const {
  if (kind_ != Kind::Scalar) return std::nullopt;
  if (type_ == ScalarType::Float) return float_;
  // Integers beyond 2^53 may be rounded by this conversion.
  if (type_ == ScalarType::Int) return int_ < 0 ? double(int_) : double(uint_);
  return std::nullopt;
}

// Searches linearly and by text alone, so the integer key 1 and the string key "1" both match "1",
// and the first of several matches wins. The pointer refers into entries_ and may dangle once an
// entry is added or erased.
const Node* Node::find(std::string_view key) const {
  for (const auto& e : entries_)
    if (e.key.is_scalar() && e.key.text_ == key) return &e.value;
  return nullptr;
}

Node* Node::find(std::string_view key) { return const_cast<Node*>(std::as_const(*this).find(key)); }

// A null node first becomes an empty mapping, losing its former tag and mark. An existing key
// keeps its position and a new one goes last. Sequences and other scalars are left untouched and
// give false.
bool Node::set(std::string_view key, Node value) {
  if (is_null()) *this = mapping();
  if (!is_mapping()) return false;
  if (Node* v = find(key)) {
    *v = std::move(value);
  } else {
    append(std::string(key), std::move(value));
  }
  return true;
}

// Does not look for an existing key, so it can produce duplicates; set() is the one that replaces.
void Node::append(std::string key, Node value) {
  entries_.push_back(Entry{Node::string(std::move(key)), std::move(value)});
}

void Node::append(Node key, Node value) {
  entries_.push_back(Entry{std::move(key), std::move(value)});
}

// Removes every entry whose key has this text, while find() stops at the first.
bool Node::erase(std::string_view key) {
  auto n = std::erase_if(entries_,
                         [&](const Entry& e) { return e.key.is_scalar() && e.key.text_ == key; });
  return n > 0;
}

size_t Node::size() const {
  if (kind_ == Kind::Sequence) return items_.size();
  if (kind_ == Kind::Mapping) return entries_.size();
  return 0;
}

std::string Node::describe() const {
  switch (kind_) {
    case Kind::Sequence:
      return "sequence";
    case Kind::Mapping:
      return "map";
    case Kind::Scalar:
      break;
  }
  switch (type_) {
    case ScalarType::Null:
      return g_json_messages ? "null" : "unit value";
    case ScalarType::Bool:
      return fmt::format("boolean `{}`", bool_);
    case ScalarType::Int:
      return int_ < 0 ? fmt::format("integer `{}`", int_) : fmt::format("integer `{}`", uint_);
    case ScalarType::Float: {
      // These spellings are for messages; format_float() gives the YAML words `.nan` and `.inf`
      // instead.
      std::string f = std::isnan(float_)   ? "NaN"
                      : std::isinf(float_) ? (float_ < 0 ? "-inf" : "inf")
                                           : json::format_float(float_);
      return fmt::format("floating point `{}`", f);
    }
    case ScalarType::String:
      return "string " + text::debug_quoted(text_);
  }
  return "value";
}

// Compares values, not notation: style, mark and non-local tags are ignored, so `0x10` equals
// `16`. Local tags must match, the order of mapping entries counts, and the integer 1 differs from
// the float 1.0.
bool operator==(const Node& a, const Node& b) {
  if (a.kind_ != b.kind_) return false;
  if (a.has_local_tag() != b.has_local_tag() || (a.has_local_tag() && a.tag_ != b.tag_))
    return false;
  switch (a.kind_) {
    case Kind::Sequence:
      return a.items_ == b.items_;
    case Kind::Mapping:
      if (a.entries_.size() != b.entries_.size()) return false;
      for (size_t i = 0; i < a.entries_.size(); ++i)
        if (!(a.entries_[i].key == b.entries_[i].key) ||
            !(a.entries_[i].value == b.entries_[i].value))
          return false;
      return true;
    case Kind::Scalar:
      break;
  }
  if (a.type_ != b.type_) return false;
  switch (a.type_) {
    case ScalarType::Null:
      return true;
    case ScalarType::Bool:
      return a.bool_ == b.bool_;
    case ScalarType::Int:
      return a.int_ == b.int_ && a.uint_ == b.uint_;
    case ScalarType::Float:
      // NaN equals NaN here, unlike in plain double comparison, so a node holding it equals its
      // own copy and a repeated `.nan` key can be detected.
      return a.float_ == b.float_ || (std::isnan(a.float_) && std::isnan(b.float_));
    case ScalarType::String:
      return a.text_ == b.text_;
  }
  return false;
}

// ---- Duplicate keys ------------------------------------------------------------------------

namespace {

// Equal for two scalar keys exactly when operator== says they are the same value.
std::string key_identity(const Node& key) {
  std::string id = key.has_local_tag() ? key.tag() + '\x01' : std::string();
  // The type keeps the string "1" and the integer 1 apart, while `0x10` and `16` share an identity
  // because the value is used and not the text.
  id += char('0' + int(key.type()));
  switch (key.type()) {
    case ScalarType::Null:
      break;
    case ScalarType::Bool:
      id += *key.as_bool() ? '1' : '0';
      break;
    case ScalarType::Int:
      // as_i64() is empty only for integers above INT64_MAX, and those as_u64() can return.
      id += key.as_i64() ? std::to_string(*key.as_i64()) : std::to_string(*key.as_u64());
      break;
    case ScalarType::Float: {
      double d = *key.as_f64();
      // -0.0 is folded into 0.0 because == treats them as equal but their texts could differ.
      id += format_float(d == 0 ? 0.0 : d);  // NaN keys are all one key, as == says
      break;
    }
    case ScalarType::String:
      id += key.text();
      break;
  }
  return id;
}

}  // namespace

// Walks the tree depth first and stops at the first repeated key. Keys count as repeated when
// their values are equal, so `1` and `"1"` may stand side by side here, although
// MapReader::read(), which goes by text, would see the same field twice.
Status check_unique_keys(const Node& node) {
  if (node.is_sequence()) {
    for (size_t i = 0; i < node.items().size(); ++i) {
      PathScope step(i);
      VL_TRY(check_unique_keys(node.items()[i]));
    }
    return {};
  }
  if (!node.is_mapping()) return {};
  const auto& entries = node.entries();
  std::unordered_set<std::string> scalar_keys;
  std::vector<const Node*> other_keys;  // containers as keys: rare, compared one by one
  for (size_t i = 0; i < entries.size(); ++i) {
    const Node& key = entries[i].key;
    bool repeated = false;
    if (key.is_scalar()) {
      // insert() reports in `second` whether the identity was new, so lookup and recording are one
      // step.
      repeated = !scalar_keys.insert(key_identity(key)).second;
    } else {
      for (const Node* k : other_keys) repeated = repeated || *k == key;
      other_keys.push_back(&key);
    }
    if (repeated) {
      std::string what;
      if (key.is_scalar() && key.type() == ScalarType::Null) {
        what = "with null key";
      } else if (key.is_scalar() && key.type() == ScalarType::String) {
        what = "with key " + text::debug_quoted(key.text());
      } else if (key.is_scalar()) {
        what = fmt::format("with key `{}`", key.text());
      } else {
        what = "in YAML map";
      }
      return std::unexpected(read_error(key, "duplicate entry " + what));
    }
    // Entered only after the duplicate check, so a duplicate error carries the path of the
    // enclosing map, and errors deeper down include this key. A container has no single text to
    // show, hence "?".
    PathScope step(key.is_scalar() ? std::string_view(key.text()) : std::string_view("?"));
    VL_TRY(check_unique_keys(entries[i].value));
  }
  return {};
}

Result<Node> load_value(std::string_view text) {
  Node n = VL_TRY(load(text));
  VL_TRY(check_unique_keys(n));
  return n;
}

// ---- Errors --------------------------------------------------------------------------------

PathScope::PathScope(std::string_view key) { g_path.emplace_back(key.empty() ? "\"\"" : key); }
PathScope::PathScope(size_t index) { g_path.push_back(fmt::format("[{}]", index)); }
// Removes the last step, whichever scope added it, so scopes must end in reverse order of
// creation. Local variables do this by themselves, also when VL_TRY returns early.
PathScope::~PathScope() { g_path.pop_back(); }

JsonMessages::JsonMessages() : outer_(g_json_messages) { g_json_messages = true; }
// Restores the saved value and not false, so an inner scope that ends leaves JSON messages on for
// the outer one.
JsonMessages::~JsonMessages() { g_json_messages = outer_; }

Error invalid_type(const Node& found, std::string_view expected) {
  return decorated(found, fmt::format("invalid type: {}, expected {}", found.describe(), expected));
}

Error invalid_value(const Node& found, std::string_view expected) {
  return decorated(found,
                   fmt::format("invalid value: {}, expected {}", found.describe(), expected));
}

Error invalid_length(const Node& at, size_t length, std::string_view expected) {
  return decorated(at, fmt::format("invalid length {}, expected {}", length, expected));
}

Error unknown_variant(const Node& at, std::string_view variant,
                      std::span<const std::string_view> allowed) {
  std::string list;
  for (auto a : allowed) {
    if (!list.empty()) list += ", ";
    list += fmt::format("`{}`", a);
  }
  if (allowed.empty())
    return decorated(at, fmt::format("unknown variant `{}`, there are no variants", variant));
  return decorated(at, fmt::format("unknown variant `{}`, expected one of {}", variant, list));
}

// An absent key has no position of its own, so the error points at the map that lacks it.
Error missing_field(const Node& map, std::string_view key) {
  return decorated(map, fmt::format("missing field `{}`", key));
}

Error duplicate_field(const Node& at, std::string_view key) {
  return decorated(at, fmt::format("duplicate field `{}`", key));
}

Error read_error(const Node& at, std::string_view message) { return decorated(at, message); }

// ---- Value readers -------------------------------------------------------------------------

Result<std::string> read_text(const Node& node) {
  // Any scalar will do and its text is returned unconverted: `1.10` gives "1.10" and `true` gives
  // "true". read_string() below is the strict form.
  if (!node.is_scalar()) return std::unexpected(invalid_type(node, "a string"));
  return node.text();
}

Result<std::string> read_string(const Node& node) {
  if (!node.is_string()) return std::unexpected(invalid_type(node, "a string"));
  return node.text();
}

Result<bool> read_bool(const Node& node) {
  if (auto b = node.as_bool()) return *b;
  return std::unexpected(invalid_type(node, "a boolean"));
}

Result<int64_t> read_i64(const Node& node) { return read_int<int64_t>(node, "i64"); }
Result<uint64_t> read_u64(const Node& node) { return read_int<uint64_t>(node, "u64"); }
Result<int32_t> read_i32(const Node& node) { return read_int<int32_t>(node, "i32"); }
Result<uint32_t> read_u32(const Node& node) { return read_int<uint32_t>(node, "u32"); }

// Integers are accepted as well, so `3` reads as 3.0; read_int() does not allow the reverse.
Result<double> read_f64(const Node& node) {
  if (auto d = node.as_f64()) return *d;
  return std::unexpected(invalid_type(node, "f64"));
}

Result<Node> read_value(const Node& node) {
  VL_TRY(check_unique_keys(node));
  return node;
}

// Returns the index of the matching entry in `names`, so the order of that list is part of the
// contract with the caller. The word comes either from the scalar's text or from a local tag.
Result<size_t> read_variant(const Node& node, std::span<const std::string_view> names) {
  if (!node.is_scalar()) return std::unexpected(invalid_type(node, "a YAML tag starting with '!'"));
  std::string_view word = node.text();
  if (node.has_local_tag()) {
    // `type: !meeting`: the word is the tag and the value must be empty.
    if (!node.text().empty() || node.style() != Style::Plain)
      return std::unexpected(invalid_type(node, "unit"));
    word = std::string_view(node.tag()).substr(1);
  }
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == word) return i;
  return std::unexpected(unknown_variant(node, word, names));
}

Result<std::vector<std::string>> read_text_list(const Node& node) {
  return read_list(node, read_text);
}

// ---- MapReader -----------------------------------------------------------------------------

MapReader::MapReader(std::string_view record_name)
    : expected_(fmt::format("struct {}", record_name)) {}

// Registration order decides which missing field is reported first; handlers run in the order of
// the document's entries.
MapReader& MapReader::field(std::string_view key, bool required, Handler handler) {
  fields_.push_back(Field{std::string(key), required, std::move(handler)});
  return *this;
}

MapReader& MapReader::on_other(OtherHandler handler) {
  other_ = std::move(handler);
  return *this;
}

// Holds `out` by reference, so it must outlive every read() made with this reader. A repeated key
// replaces the earlier value in its original place, where a repeated registered field is an error.
// It uses the same slot as on_other(), so the later of the two calls wins.
MapReader& MapReader::collect_other(std::vector<std::pair<std::string, Node>>& out) {
  return on_other([&out](const Node& key, const Node& value) -> Status {
    std::string name = key.text();
    Node copy;
    {
      PathScope step(name);
      copy = VL_TRY(read_value(value));
    }
    for (auto& [k, v] : out) {
      if (k == name) {
        v = std::move(copy);
        return {};
      }
    }
    out.emplace_back(std::move(name), std::move(copy));
    return {};
  });
}

// Handlers run as their entries are met, so a read that fails midway may already have stored
// earlier fields. Required fields are checked last, which means a bad value is reported ahead of a
// missing one. A blank value passes when no field is required.
Status MapReader::read(const Node& node) const {
  if (!node.is_mapping() && !node.is_empty_plain())
    return std::unexpected(invalid_type(node, expected_));
  std::vector<bool> seen(fields_.size(), false);
  for (const auto& entry : node.entries()) {
    if (!entry.key.is_scalar()) return std::unexpected(invalid_type(entry.key, "field identifier"));
    const std::string& key = entry.key.text();
    size_t i = 0;
    while (i < fields_.size() && fields_[i].key != key) ++i;
    // A key that is not registered goes to the on_other() handler, or is skipped when there is
    // none.
    if (i == fields_.size()) {
      if (other_) VL_TRY(other_(entry.key, entry.value));
      continue;
    }
    if (seen[i]) return std::unexpected(duplicate_field(entry.key, key));
    seen[i] = true;
    PathScope step(key);
    VL_TRY(fields_[i].handler(entry.value));
  }
  for (size_t i = 0; i < fields_.size(); ++i)
    if (fields_[i].required && !seen[i])
      return std::unexpected(missing_field(node, fields_[i].key));
  return {};
}

// ---- MapWriter -----------------------------------------------------------------------------

MapWriter& MapWriter::text(std::string_view key, std::string value) {
  return node(key, Node::string(std::move(value)));
}
// An empty optional writes no entry at all, not a null; the other optional overloads do the same.
MapWriter& MapWriter::text(std::string_view key, const std::optional<std::string>& value) {
  if (value) node(key, Node::string(*value));
  return *this;
}
// False is left out, so whoever reads the map has to take a missing key as false. boolean() writes
// both values.
MapWriter& MapWriter::flag(std::string_view key, bool value) {
  if (value) node(key, Node::boolean(true));
  return *this;
}
MapWriter& MapWriter::boolean(std::string_view key, bool value) {
  return node(key, Node::boolean(value));
}
MapWriter& MapWriter::integer(std::string_view key, int64_t value) {
  return node(key, Node::integer(value));
}
MapWriter& MapWriter::integer(std::string_view key, const std::optional<int64_t>& value) {
  if (value) node(key, Node::integer(*value));
  return *this;
}
MapWriter& MapWriter::unsigned_integer(std::string_view key, uint64_t value) {
  return node(key, Node::unsigned_integer(value));
}
MapWriter& MapWriter::unsigned_integer(std::string_view key, const std::optional<uint64_t>& value) {
  if (value) node(key, Node::unsigned_integer(*value));
  return *this;
}
MapWriter& MapWriter::floating(std::string_view key, double value) {
  return node(key, Node::floating(value));
}
MapWriter& MapWriter::floating(std::string_view key, const std::optional<double>& value) {
  if (value) node(key, Node::floating(*value));
  return *this;
}
// Appends without a lookup: entries keep the order of the calls, and writing one key twice leaves
// two entries.
MapWriter& MapWriter::node(std::string_view key, Node value) {
  node_.append(std::string(key), std::move(value));
  return *this;
}
MapWriter& MapWriter::node(std::string_view key, const std::optional<Node>& value) {
  if (value) node(key, *value);
  return *this;
}
MapWriter& MapWriter::texts(std::string_view key, const std::vector<std::string>& values) {
  return list(key, values, [](const std::string& s) { return Node::string(s); });
}

// The words for non-finite values are ones parse_float() accepts, so they read back unquoted.
// key_identity() compares float keys by this text, so different values must keep different texts.
std::string format_float(double value) {
  if (std::isnan(value)) return ".nan";
  if (std::isinf(value)) return value < 0 ? "-.inf" : ".inf";
  return json::format_float(value);
}

}  // namespace vellumio::yaml
