// YAML for frontmatter blocks and the vault's .yml files, on libyaml.
//
// Reading: `load` turns text into a `Node` tree. Mappings keep their entries in document order
// (duplicates included: the typed reader decides what a repeat means); every scalar keeps the
// text as written (escapes resolved), its style, its tag and its position, and knows the value
// the YAML 1.2 core rules give it (null forms, true/false, integers, floats, otherwise text;
// quoted and block scalars are always text). Aliases are followed (the anchored node is
// copied in their place); nesting deeper than kMaxDepth fails; more than one document fails.
//
// Typed records are read by key with `MapReader`, whose errors are the shared texts:
//   missing field `k`            duplicate field `k`
//   invalid type: {found}, expected {what}
//   invalid value: {found}, expected {what}
//   invalid length {n}, expected {what}
//   unknown variant `v`, expected one of `a`, `b`
// each decorated as "<key path>: <message> at line L column C" (the path left out at the root,
// the position left out for nodes that were not read from text).
//
// Writing: build a `Node` (a `MapWriter` helps with records in declared order) and `emit` it:
// block mappings, sequences at their key's column, {} and [] for empty containers, texts
// quoted only when their plain form would read as something else, literal blocks for
// multi-line text with the chomping that keeps its final line breaks, shortest floats with
// .nan/.inf/-.inf, no line folding, non-ASCII written as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/error.h"

namespace vellumio::yaml {

// Deepest nesting of mappings and sequences the loader accepts.
inline constexpr int kMaxDepth = 128;
inline constexpr std::string_view kMoreThanOneDocument =
    "deserializing from YAML containing more than one document is not supported";

enum class Kind : uint8_t { Scalar, Sequence, Mapping };

// How a scalar was written. `Any` marks a scalar built in code: the writer picks the style.
enum class Style : uint8_t { Any, Plain, SingleQuoted, DoubleQuoted, Literal, Folded };

// What a scalar means under the core rules.
enum class ScalarType : uint8_t { Null, Bool, Int, Float, String };

// 1-based position in the text; line 0 means "not read from text".
struct Mark {
  int line = 0;
  int column = 0;
  bool known() const { return line > 0; }
};

class Node {
 public:
  struct Entry;

  // An empty plain scalar: the value of "key:" with nothing after it, or of an empty document.
  // It is null, and reads as an empty list or an empty mapping where one is expected.
  Node();

  // Scalars built in code (style Any, so the writer chooses the quoting).
  static Node null();
  static Node string(std::string text);
  static Node boolean(bool value);
  static Node integer(int64_t value);
  static Node unsigned_integer(uint64_t value);
  static Node floating(double value);
  static Node sequence(std::vector<Node> items = {});
  static Node mapping();
  // A scalar as the loader makes it: resolved by `style` and `tag` ("" for none, "!name" for a
  // local tag, "tag:yaml.org,2002:int" for a core tag). Fails when a core tag does not fit the
  // text (`!!int abc`).
  static Result<Node> scalar(std::string text, Style style, std::string tag = {}, Mark mark = {});

  Kind kind() const { return kind_; }
  bool is_scalar() const { return kind_ == Kind::Scalar; }
  bool is_sequence() const { return kind_ == Kind::Sequence; }
  bool is_mapping() const { return kind_ == Kind::Mapping; }

  // Scalars: the text as written ("" for containers), its style and resolved type.
  const std::string& text() const { return text_; }
  Style style() const { return style_; }
  ScalarType type() const { return type_; }
  // A null form without a local tag: "", "~", "null", "Null", "NULL" unquoted, or `!!null`.
  // This is what "absent" means for optional fields.
  bool is_null() const;
  // The empty unquoted value (no tag): reads as an empty list or mapping where one is expected.
  bool is_empty_plain() const;
  bool is_string() const { return kind_ == Kind::Scalar && type_ == ScalarType::String; }

  // "" when untagged; local tags as written ("!meeting"); others in full form.
  const std::string& tag() const { return tag_; }
  // A tag written "!name" (not "!!name", not "!").
  bool has_local_tag() const;
  void set_tag(std::string tag) { tag_ = std::move(tag); }
  Mark mark() const { return mark_; }
  void set_mark(Mark mark) { mark_ = mark; }

  // Typed views of a scalar; nullopt when the resolved type does not fit. as_f64 takes
  // integers too.
  std::optional<bool> as_bool() const;
  std::optional<int64_t> as_i64() const;
  std::optional<uint64_t> as_u64() const;
  std::optional<double> as_f64() const;

  // Sequences.
  const std::vector<Node>& items() const { return items_; }
  std::vector<Node>& items() { return items_; }
  void push_back(Node item) { items_.push_back(std::move(item)); }

  // Mappings: entries in document order.
  const std::vector<Entry>& entries() const { return entries_; }
  std::vector<Entry>& entries() { return entries_; }
  // The value of the first entry whose key is a scalar with this text, or null.
  const Node* find(std::string_view key) const;
  Node* find(std::string_view key);
  // Replaces the value of the first entry with this key where it stands, or appends a new
  // entry. A null node turns into a mapping first; on a sequence or a non-null scalar nothing
  // happens and false is returned.
  bool set(std::string_view key, Node value);
  // Appends without looking for an existing key (records writing declared fields).
  void append(std::string key, Node value);
  void append(Node key, Node value);
  // Removes every entry with this key; true when one was there.
  bool erase(std::string_view key);

  // Items of a sequence or entries of a mapping; 0 for scalars.
  size_t size() const;

  // The node as read errors name it: `string "x"`, "integer `5`", "floating point `1.5`",
  // "boolean `true`", "unit value", "sequence", "map".
  std::string describe() const;

  // Same value: kinds, resolved scalar values (strings by text, numbers by value), local
  // tags, items and entries in order. Style and position do not matter.
  friend bool operator==(const Node& a, const Node& b);

 private:
  // A scalar built in code, style Any.
  static Node built(ScalarType type, std::string text);

  Kind kind_ = Kind::Scalar;
  Style style_ = Style::Plain;
  ScalarType type_ = ScalarType::Null;
  bool bool_ = false;
  int64_t int_ = 0;    // when the integer is negative
  uint64_t uint_ = 0;  // when the integer is not negative
  double float_ = 0;
  std::string text_;
  std::string tag_;
  Mark mark_;
  std::vector<Node> items_;
  std::vector<Entry> entries_;
};

struct Node::Entry {
  Node key;
  Node value;
};

// ---- Loading -------------------------------------------------------------------------------

// One YAML document (none, or only comments, gives Node()); repeated keys are kept.
Result<Node> load(std::string_view text);
// The generic value: `load`, then `check_unique_keys`.
Result<Node> load_value(std::string_view text);
// Fails on the first mapping, at any depth, that holds a key twice:
// duplicate entry with key "k".
Status check_unique_keys(const Node& node);

// ---- Read errors ---------------------------------------------------------------------------

// Names a step of the key path while a nested value is read, so that errors made inside say
// where they are ("attendees[0].email: ..."). MapReader and read_list push these themselves;
// custom readers that descend into entries may too. Per thread; must nest like a stack.
class PathScope {
 public:
  explicit PathScope(std::string_view key);
  explicit PathScope(size_t index);
  ~PathScope();
  PathScope(const PathScope&) = delete;
  PathScope& operator=(const PathScope&) = delete;
};

// While one lives on this thread, the error texts below read as the JSON reader of command
// arguments words them: no key path before the message and a null named "null" (not "unit
// value"). For readers shared by YAML files and JSON values converted to nodes.
class JsonMessages {
 public:
  JsonMessages();
  ~JsonMessages();
  JsonMessages(const JsonMessages&) = delete;
  JsonMessages& operator=(const JsonMessages&) = delete;

 private:
  bool outer_;
};

// The shared error texts, decorated with the current key path and the node's position.
Error invalid_type(const Node& found, std::string_view expected);
Error invalid_value(const Node& found, std::string_view expected);
Error invalid_length(const Node& at, size_t length, std::string_view expected);
Error unknown_variant(const Node& at, std::string_view variant,
                      std::span<const std::string_view> allowed);
Error missing_field(const Node& map, std::string_view key);
Error duplicate_field(const Node& at, std::string_view key);
// Any other message, decorated the same way.
Error read_error(const Node& at, std::string_view message);

// ---- Value readers (the rules every record shares) -----------------------------------------

// Text field: any scalar's text as written ("~" stays "~", a plain 42 gives "42", an empty
// value gives ""); a sequence or mapping is "invalid type ..., expected a string".
Result<std::string> read_text(const Node& node);
// Only a YAML string: a plain scalar that reads as null, a boolean or a number is refused.
Result<std::string> read_string(const Node& node);
// true/True/TRUE/false/False/FALSE unquoted (or !!bool); expected "a boolean".
Result<bool> read_bool(const Node& node);
// Unquoted integers (decimal, 0x, 0o, 0b, optional sign) within range; expected "i64", "u64",
// "i32", "u32".
Result<int64_t> read_i64(const Node& node);
Result<uint64_t> read_u64(const Node& node);
Result<int32_t> read_i32(const Node& node);
Result<uint32_t> read_u32(const Node& node);
// Unquoted numbers, integers included, and .inf/-.inf/.nan; expected "f64".
Result<double> read_f64(const Node& node);
// The generic value (a copy), refusing repeated keys at any depth.
Result<Node> read_value(const Node& node);
// An enumeration word: a scalar whose text is one of `names` exactly (quoting allowed), or a
// local tag "!name" on an empty value. Gives the index into `names`. Errors: unknown variant;
// a container is "invalid type: ..., expected a YAML tag starting with '!'".
Result<size_t> read_variant(const Node& node, std::span<const std::string_view> names);

// A list: a sequence, or the empty unquoted value (empty list). A null word, another scalar
// or a mapping is "invalid type: ..., expected a sequence". Each item is read by `read_item`
// under the path step "[i]".
template <class F>
auto read_list(const Node& node, F&& read_item)
    -> Result<std::vector<typename std::invoke_result_t<F&, const Node&>::value_type>>;
// A list of texts.
Result<std::vector<std::string>> read_text_list(const Node& node);

// Default reader for a field type, used by MapReader's two-argument forms.
template <class T>
struct DefaultReader;
template <>
struct DefaultReader<std::string> {
  static Result<std::string> read(const Node& n) { return read_text(n); }
};
template <>
struct DefaultReader<bool> {
  static Result<bool> read(const Node& n) { return read_bool(n); }
};
template <>
struct DefaultReader<int64_t> {
  static Result<int64_t> read(const Node& n) { return read_i64(n); }
};
template <>
struct DefaultReader<uint64_t> {
  static Result<uint64_t> read(const Node& n) { return read_u64(n); }
};
template <>
struct DefaultReader<int32_t> {
  static Result<int32_t> read(const Node& n) { return read_i32(n); }
};
template <>
struct DefaultReader<uint32_t> {
  static Result<uint32_t> read(const Node& n) { return read_u32(n); }
};
template <>
struct DefaultReader<double> {
  static Result<double> read(const Node& n) { return read_f64(n); }
};
template <>
struct DefaultReader<Node> {
  static Result<Node> read(const Node& n) { return read_value(n); }
};
template <>
struct DefaultReader<std::vector<std::string>> {
  static Result<std::vector<std::string>> read(const Node& n) { return read_text_list(n); }
};

// Reads one mapping into a record, by key, in document order:
//   - a key declared here and met for the first time is read by its reader (any error ends the
//     read); met again: "duplicate field `k`";
//   - any other key goes to `on_other` when set, else it is skipped (repeats included);
//   - afterwards the first required key missing, in declaration order: "missing field `k`".
// The node must be a mapping or the empty unquoted value (an empty mapping); anything else is
// "invalid type: {found}, expected struct <Name>".
//
// The reader stores references to the outputs it is given: declare, then `read` at once.
//
//   Meeting m;
//   yaml::MapReader r("Meeting");
//   r.required("title", m.title)           // any scalar's text
//    .optional("source", m.source)         // std::optional<T>: missing or null -> nullopt
//    .defaulted("tags", m.tags)            // missing -> left as it is; null is an error
//    .optional("audio", m.audio, read_audio_assets)
//    .list("attendees", m.attendees, read_attendee);
//   VL_TRY(r.read(node));
class MapReader {
 public:
  using Handler = std::function<Status(const Node& value)>;
  using OtherHandler = std::function<Status(const Node& key, const Node& value)>;

  // `record_name` names the record in the invalid-type error ("struct <record_name>").
  explicit MapReader(std::string_view record_name);

  // The general form: `handler` sees the value of the key's first occurrence.
  MapReader& field(std::string_view key, bool required, Handler handler);
  // Every key not declared; without one, such keys are skipped.
  MapReader& on_other(OtherHandler handler);
  // Keeps every other key in `out` (key text -> generic value), in first-seen order; a
  // repeated key keeps its last value. Values with repeated keys inside fail.
  MapReader& collect_other(std::vector<std::pair<std::string, Node>>& out);

  template <class T>
  MapReader& required(std::string_view key, T& out) {
    return required(key, out, &DefaultReader<T>::read);
  }
  template <class T, class F>
  MapReader& required(std::string_view key, T& out, F read) {
    return field(key, true, assign(out, std::move(read)));
  }
  template <class T>
  MapReader& defaulted(std::string_view key, T& out) {
    return defaulted(key, out, &DefaultReader<T>::read);
  }
  template <class T, class F>
  MapReader& defaulted(std::string_view key, T& out, F read) {
    return field(key, false, assign(out, std::move(read)));
  }
  template <class T>
  MapReader& optional(std::string_view key, std::optional<T>& out) {
    return optional(key, out, &DefaultReader<T>::read);
  }
  template <class T, class F>
  MapReader& optional(std::string_view key, std::optional<T>& out, F read) {
    return field(key, false, [&out, read = std::move(read)](const Node& v) -> Status {
      if (v.is_null()) {
        out.reset();
        return {};
      }
      auto r = read(v);
      if (!r) return std::unexpected(std::move(r.error()));
      out = std::move(*r);
      return {};
    });
  }
  // A list of records: missing leaves `out` as it is; the list rule of read_list.
  template <class T, class F>
  MapReader& list(std::string_view key, std::vector<T>& out, F read_item) {
    return field(key, false, list_handler(out, std::move(read_item)));
  }
  template <class T, class F>
  MapReader& required_list(std::string_view key, std::vector<T>& out, F read_item) {
    return field(key, true, list_handler(out, std::move(read_item)));
  }

  Status read(const Node& node) const;

 private:
  template <class T, class F>
  static Handler assign(T& out, F read) {
    return [&out, read = std::move(read)](const Node& v) -> Status {
      auto r = read(v);
      if (!r) return std::unexpected(std::move(r.error()));
      out = std::move(*r);
      return {};
    };
  }
  template <class T, class F>
  static Handler list_handler(std::vector<T>& out, F read_item) {
    return [&out, read_item = std::move(read_item)](const Node& v) -> Status {
      auto r = read_list(v, read_item);
      if (!r) return std::unexpected(std::move(r.error()));
      out = std::move(*r);
      return {};
    };
  }

  struct Field {
    std::string key;
    bool required;
    Handler handler;
  };
  std::string expected_;
  std::vector<Field> fields_;
  OtherHandler other_;
};

// ---- Writing -------------------------------------------------------------------------------

// Builds a record's mapping in declared order, leaving out what the record's rules leave out.
class MapWriter {
 public:
  MapWriter() : node_(Node::mapping()) {}

  MapWriter& text(std::string_view key, std::string value);  // always
  MapWriter& text(std::string_view key, const char* value) { return text(key, std::string(value)); }
  MapWriter& text(std::string_view key, const std::optional<std::string>& value);  // if present
  MapWriter& flag(std::string_view key, bool value);     // only when true, as `true`
  MapWriter& boolean(std::string_view key, bool value);  // always
  MapWriter& integer(std::string_view key, int64_t value);
  MapWriter& integer(std::string_view key, const std::optional<int64_t>& value);
  MapWriter& unsigned_integer(std::string_view key, uint64_t value);
  MapWriter& unsigned_integer(std::string_view key, const std::optional<uint64_t>& value);
  MapWriter& floating(std::string_view key, double value);
  MapWriter& floating(std::string_view key, const std::optional<double>& value);
  MapWriter& node(std::string_view key, Node value);                               // always
  MapWriter& node(std::string_view key, const std::optional<Node>& value);         // if present
  MapWriter& texts(std::string_view key, const std::vector<std::string>& values);  // if any
  // Records: each item through `to_node`, only when the list is not empty.
  template <class T, class F>
  MapWriter& list(std::string_view key, const std::vector<T>& values, F to_node) {
    if (values.empty()) return *this;
    Node seq = Node::sequence();
    for (const auto& v : values) seq.push_back(to_node(v));
    return node(key, std::move(seq));
  }
  // An optional record through `to_node`, only when present.
  template <class T, class F>
  MapWriter& record(std::string_view key, const std::optional<T>& value, F to_node) {
    if (value) node(key, to_node(*value));
    return *this;
  }

  const Node& peek() const { return node_; }
  Node take() && { return std::move(node_); }

 private:
  Node node_;
};

// The YAML text of `root`, ending with a line break. Fails when a text, key or tag is not
// valid UTF-8.
Result<std::string> emit(const Node& root);
// How the writer writes a float: ".nan", ".inf", "-.inf", else the shortest decimal text that
// reads back to the same value, with a "." or an exponent ("1.0", "0.1", "1e21").
std::string format_float(double value);

// ---- Template definitions ------------------------------------------------------------------

template <class F>
auto read_list(const Node& node, F&& read_item)
    -> Result<std::vector<typename std::invoke_result_t<F&, const Node&>::value_type>> {
  using T = typename std::invoke_result_t<F&, const Node&>::value_type;
  std::vector<T> out;
  if (node.is_empty_plain()) return out;
  if (!node.is_sequence()) return std::unexpected(invalid_type(node, "a sequence"));
  out.reserve(node.items().size());
  for (size_t i = 0; i < node.items().size(); ++i) {
    PathScope step(i);
    auto r = read_item(node.items()[i]);
    if (!r) return std::unexpected(std::move(r.error()));
    out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace vellumio::yaml
