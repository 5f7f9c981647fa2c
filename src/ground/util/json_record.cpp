/*
 * Turns a parsed document and its recorded positions into callbacks, and turns mismatches into
 * errors that carry a line and column. read_document parses the text and hands the root Node to
 * the caller; read_sequence and read_record wrap children in new Nodes and pass them on, so nested
 * records recurse through the callbacks. A Node only points at the document, the positions and the
 * text, so it must not outlive them.
 */
#include "util/json_record.h"

#include <nlohmann/json.hpp>

#include "util/json_fields.h"
#include "util/json_positions.h"

namespace vellumio::json {

Error Node::at(std::string_view message, size_t offset) const {
  return Error(fmt::format("{}{}", message, position_suffix(text_, offset)));
}

// In `{"a": true}` the scalar spans offsets 6 to 9, so its fault is reported at 9, column 10.
size_t Node::fault_offset() const {
  return value_->is_object() || value_->is_array() ? begin_ : end_;
}

bool Node::is_null() const { return value_->is_null(); }

namespace {

// `at` is passed in because Node's own is private; it runs only on failure, so a good value costs
// no line and column search.
template <class T>
Status read_scalar(const Json& value, T& out, const std::function<Error(std::string_view)>& at) {
  if (auto r = value_as(value, out); !r) return fail(at(r.error().message()));
  return {};
}

}  // namespace

Status Node::read(std::string& out) const {
  return read_scalar(*value_, out, [&](std::string_view m) { return at(m, fault_offset()); });
}
Status Node::read(bool& out) const {
  return read_scalar(*value_, out, [&](std::string_view m) { return at(m, fault_offset()); });
}
Status Node::read(int64_t& out) const {
  return read_scalar(*value_, out, [&](std::string_view m) { return at(m, fault_offset()); });
}
Status Node::read(uint32_t& out) const {
  return read_scalar(*value_, out, [&](std::string_view m) { return at(m, fault_offset()); });
}
Status Node::read(uint64_t& out) const {
  return read_scalar(*value_, out, [&](std::string_view m) { return at(m, fault_offset()); });
}

Status Node::read_sequence(const std::function<Status(const Node&)>& each) const {
  // The positions are keyed by the value itself, so `*value_` must be the document's own array,
  // not a copy.
  const DocumentPositions::Container* c = value_->is_array() ? positions_->find(*value_) : nullptr;
  if (c == nullptr) return fail(at(invalid_type(*value_, "a sequence").message(), fault_offset()));
  for (size_t i = 0; i < value_->size(); ++i) {
    const TextSpan& span = c->elements[i];
    if (auto r = each(Node((*value_)[i], span.begin, span.end, *positions_, text_)); !r) return r;
  }
  return {};
}

Status Node::read_record(std::string_view name, const std::vector<FieldKey>& keys,
                         const std::function<Status(size_t, const Node&)>& each) const {
  const DocumentPositions::Container* c =
      value_->is_object() || value_->is_array() ? positions_->find(*value_) : nullptr;
  if (c == nullptr) {
    return fail(
        at(invalid_type(*value_, fmt::format("struct {}", name)).message(), fault_offset()));
  }

  if (value_->is_array()) {
    // The values in field order; as many as the record has fields.
    const size_t given = value_->size();
    // Values are read before the length is judged: with 5 values for 6 fields, a bad third value
    // is reported instead of the length.
    for (size_t i = 0; i < given && i < keys.size(); ++i) {
      const TextSpan& span = c->elements[i];
      if (auto r = each(i, Node((*value_)[i], span.begin, span.end, *positions_, text_)); !r)
        return r;
    }
    if (given != keys.size()) {
      return fail(at(fmt::format("invalid length {}, expected struct {} with {} elements", given,
                                 name, keys.size()),
                     c->span.end));
    }
    return {};
  }

  std::vector<bool> seen(keys.size(), false);
  // Walks the recorded members, since the object itself holds a key once and would hide a repeat.
  for (const DocumentPositions::Member& m : c->members) {
    size_t i = 0;
    while (i < keys.size() && keys[i].key != m.key) ++i;
    // Skipped ahead of the `seen` test, so an unknown key may repeat freely.
    if (i == keys.size()) continue;  // not a field of this record
    if (seen[i]) return fail(at(fmt::format("duplicate field `{}`", m.key), m.key_end));
    seen[i] = true;
    // A repeated key keeps its first value in the document, which is the one read here.
    const Json& v = value_->at(m.key);
    if (auto r = each(i, Node(v, m.value.begin, m.value.end, *positions_, text_)); !r) return r;
  }
  // Goes in table order, so the first missing required field is the one named.
  for (size_t i = 0; i < keys.size(); ++i) {
    if (!seen[i] && keys[i].required)
      return fail(at(fmt::format("missing field `{}`", keys[i].key), c->span.end));
  }
  return {};
}

Status read_document(std::string_view text, int max_depth,
                     const std::function<Status(const Node&)>& read_root) {
  DocumentPositions positions;
  Json doc = VL_TRY(parse_with_positions(text, max_depth, positions));
  return read_root(Node(doc, positions.root.begin, positions.root.end, positions, text));
}

}  // namespace vellumio::json
