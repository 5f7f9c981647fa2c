// Records read from JSON text through a table of their fields, with messages that point into
// the text: "missing field `k`", "duplicate field `k`", "invalid type: string \"x\", expected
// struct FolderNode", "invalid length 5, expected struct FolderNode with 6 elements", each
// followed by " at line L column C" of the fault.
//
// A record is read from an object (keys in any order, keys it does not name skipped, a key
// given twice refused even when the values agree) or from an array of its values in field
// order. A field of type std::optional may be missing or null; every other field is required.
// Reading is strict: the reader of util/json refuses a byte-order mark, invalid UTF-8 and
// anything but white space after the value; objects and arrays may nest 128 levels deep.
//
// A record type declares its table once, found by argument-dependent lookup:
//
//   const json::RecordTable<Point>& record_table(std::type_identity<Point>) {
//     static const json::RecordTable<Point> table{
//         "Point", {json::field("x", &Point::x), json::field("label", &Point::label)}};
//     return table;
//   }
//   Result<Point> p = json::read_record<Point>(text);
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/error.h"
#include "util/json.h"

namespace vellumio::json {

class DocumentPositions;
struct TextSpan;

inline constexpr int kRecordMaxDepth = 128;

struct FieldKey {
  std::string_view key;
  bool required = true;
};

// One value of the document being read, with where it stands in the text.
class Node {
 public:
  Node(const Json& value, size_t begin, size_t end, const DocumentPositions& positions,
       std::string_view text)
      : value_(&value), begin_(begin), end_(end), positions_(&positions), text_(text) {}

  bool is_null() const;
  Status read(std::string& out) const;
  Status read(bool& out) const;
  Status read(int64_t& out) const;
  Status read(uint32_t& out) const;
  Status read(uint64_t& out) const;
  // An array: `each` for every element in order; any other value is "invalid type: <value>,
  // expected a sequence".
  Status read_sequence(const std::function<Status(const Node&)>& each) const;
  // A record named `name` with the fields `keys`: `each` with the field's index and its value,
  // for every field given, in the order of the text.
  Status read_record(std::string_view name, const std::vector<FieldKey>& keys,
                     const std::function<Status(size_t, const Node&)>& each) const;
  // `message` with the line and column at which a fault in this value is reported, for readers
  // of a field type the table does not know (a closed set of words).
  Error fault(std::string_view message) const { return at(message, fault_offset()); }

 private:
  // `message` with the line and column of `offset`.
  Error at(std::string_view message, size_t offset) const;
  // Where a fault in this value is reported: the last byte of a scalar, the opening bracket of
  // an object or array.
  size_t fault_offset() const;

  const Json* value_;
  size_t begin_;
  size_t end_;
  const DocumentPositions* positions_;
  std::string_view text_;
};

template <class T>
struct is_std_optional : std::false_type {};
template <class U>
struct is_std_optional<std::optional<U>> : std::true_type {};

template <class R>
struct Field {
  FieldKey key;
  std::function<Status(const Node&, R&)> read;
};

// The fields of R in their declared order (the order of the array form).
template <class R>
struct RecordTable {
  RecordTable(std::string_view record_name, std::vector<Field<R>> record_fields)
      : name(record_name), fields(std::move(record_fields)) {
    for (const Field<R>& f : fields) keys.push_back(f.key);
  }
  std::string_view name;
  std::vector<Field<R>> fields;
  std::vector<FieldKey> keys;
};

inline Status read_value(const Node& n, std::string& out) { return n.read(out); }
inline Status read_value(const Node& n, bool& out) { return n.read(out); }
inline Status read_value(const Node& n, int64_t& out) { return n.read(out); }
inline Status read_value(const Node& n, uint32_t& out) { return n.read(out); }
inline Status read_value(const Node& n, uint64_t& out) { return n.read(out); }

template <class R>
concept TabledRecord = requires {
  record_table(std::type_identity<R>{});
};

template <TabledRecord R>
Status read_value(const Node& n, R& out);

template <class U>
Status read_value(const Node& n, std::optional<U>& out) {
  if (n.is_null()) {
    out.reset();
    return {};
  }
  U value{};
  if (auto r = read_value(n, value); !r) return r;
  out = std::move(value);
  return {};
}

template <class U>
Status read_value(const Node& n, std::vector<U>& out) {
  out.clear();
  return n.read_sequence([&](const Node& element) -> Status {
    U value{};
    if (auto r = read_value(element, value); !r) return r;
    out.push_back(std::move(value));
    return {};
  });
}

template <TabledRecord R>
Status read_value(const Node& n, R& out) {
  const RecordTable<R>& table = record_table(std::type_identity<R>{});
  return n.read_record(table.name, table.keys,
                       [&](size_t i, const Node& v) { return table.fields[i].read(v, out); });
}

// The field `key` of R held in `member`.
template <class R, class T>
Field<R> field(std::string_view key, T R::*member) {
  return {FieldKey{key, !is_std_optional<T>::value},
          [member](const Node& n, R& record) { return read_value(n, record.*member); }};
}

// Reads the whole text as one value: the parse error of util/json, or what `read_root` says.
Status read_document(std::string_view text, int max_depth,
                     const std::function<Status(const Node&)>& read_root);

// The record R in `text`; fields that are missing and optional keep R's defaults.
template <TabledRecord R>
Result<R> read_record(std::string_view text) {
  R record{};
  if (auto r = read_document(text, kRecordMaxDepth,
                             [&](const Node& root) { return read_value(root, record); });
      !r)
    return std::unexpected(std::move(r).error());
  return record;
}

}  // namespace vellumio::json
