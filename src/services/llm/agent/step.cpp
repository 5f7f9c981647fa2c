/*
 * Turns agent steps into JSON and reads them back, strictly enough that a bad trace yields an
 * error naming the field at fault. Reading accepts two shapes, an object tagged by "type" or an
 * array whose first element is the tag. Both are reduced to a variant index and a small table of
 * field pointers, from which one builder makes the step. That index ties the tag, name and field
 * tables together with the builder's switch, so a variant that is added or moved must change in
 * the same place in all of them.
 */
#include "llm/agent/step.h"

#include <fmt/format.h>

#include <boost/pfr.hpp>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/json.h"
#include "util/json_repeats.h"
#include "util/wire_json.h"

namespace vellumio::llm::agent {
namespace {

using nlohmann::json;

// ---- Reader ------------------------------------------------------------------------------

constexpr auto kTags = wire::alternatives_of<AgentStep>();

// Names of the variants in the order of kTags, as reader errors give them.
constexpr std::array<std::string_view, 7> kVariantNames = {
    "Thinking", "ToolCall", "ToolResult", "Message", "Done", "Error", "Usage"};

// Field names of each variant in declaration order.
constexpr std::array<std::array<std::string_view, 4>, 7> kFields = {{
    {"text"},
    {"id", "name", "args"},
    {"id", "name", "ok", "preview"},
    {"text"},
    {"text"},
    {"message"},
    {"input_tokens", "output_tokens", "cached_tokens"},
}};
// Rows of kFields shorter than four are padded with empty names, so loops stop at this count;
// running to four would look up a field named "" for the shorter variants.
constexpr std::array<size_t, 7> kFieldCount = {1, 3, 4, 1, 1, 1, 3};

// Words the offending value for an error message: scalars show their content, such as integer
// `-1`, while arrays and objects give only their kind, which keeps a large value out of the text.
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<uint64_t>());
    case json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<int64_t>());
    case json::value_t::number_float:
      return fmt::format("floating point `{}`", vellumio::json::format_float(v.get<double>()));
    case json::value_t::string:
      return fmt::format("string {}", vellumio::json::dump(v));
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string tag_list() {
  std::string out;
  for (std::string_view t : kTags) {
    if (!out.empty()) out += ", ";
    out += fmt::format("`{}`", t);
  }
  return out;
}

Error unknown_variant(std::string_view found) {
  return Error::format("unknown variant `{}`, expected one of {}", found, tag_list());
}

// Carries the record of keys that occurred more than once in the parsed text. A parsed JSON object
// holds one value per key, so the repeat can't be seen in the object itself; with a null record,
// duplicates go unreported.
struct Source {
  const vellumio::json::RepeatedKeys* repeats = nullptr;

  bool repeated(const json& object, std::string_view name) const {
    return repeats && repeats->contains(object, name);
  }
};

Result<std::string> read_text(const json& v, std::string_view field) {
  if (!v.is_string())
    return fail("invalid type: {}, expected a string in field `{}`", describe(v), field);
  return v.get<std::string>();
}

Result<bool> read_bool(const json& v, std::string_view field) {
  if (!v.is_boolean())
    return fail("invalid type: {}, expected a boolean in field `{}`", describe(v), field);
  return v.get<bool>();
}

// Separates a wrong type from a wrong value: 1.5 is an invalid type, while -1 and 4294967296 are
// integers outside the range 0 to 4294967295 and so invalid values.
Result<uint32_t> read_u32(const json& v, std::string_view field) {
  if (v.is_number_unsigned()) {
    uint64_t n = v.get<uint64_t>();
    if (n <= std::numeric_limits<uint32_t>::max()) return uint32_t(n);
    return fail("invalid value: {}, expected u32 in field `{}`", describe(v), field);
  }
  // is_number_integer is also true for unsigned values, which is why those are handled first. A
  // non-negative number can still arrive here when the JSON was built in code from a signed
  // integer.
  if (v.is_number_integer()) {
    int64_t n = v.get<int64_t>();
    if (n >= 0 && n <= int64_t{std::numeric_limits<uint32_t>::max()}) return uint32_t(n);
    return fail("invalid value: {}, expected u32 in field `{}`", describe(v), field);
  }
  return fail("invalid type: {}, expected u32 in field `{}`", describe(v), field);
}

// The fields of variant `index`, looked up by name (object form) or position (array form);
// nullptr for an absent field.
using FieldLookup = std::array<const json*, 4>;

// Fields are checked in declaration order and VL_TRY returns at the first failure, so a tool call
// lacking both "name" and "args" is reported as missing `name`. A null pointer in `f` means
// absent; a JSON null is present and fails the type check instead.
Result<AgentStep> build(size_t index, const FieldLookup& f) {
  auto need = [&](size_t i) -> Result<const json*> {
    if (!f[i]) return fail("missing field `{}`", kFields[index][i]);
    return f[i];
  };
  auto text = [&](size_t i) -> Result<std::string> {
    const json* v = VL_TRY(need(i));
    return read_text(*v, kFields[index][i]);
  };
  switch (index) {
    case 0:
      return AgentStep{AgentStep::Thinking{VL_TRY(text(0))}};
    case 1: {
      AgentStep::ToolCall s;
      s.id = VL_TRY(text(0));
      s.name = VL_TRY(text(1));
      s.args = VL_TRY(text(2));
      return AgentStep{std::move(s)};
    }
    case 2: {
      AgentStep::ToolResult s;
      s.id = VL_TRY(text(0));
      s.name = VL_TRY(text(1));
      const json* ok = VL_TRY(need(2));
      s.ok = VL_TRY(read_bool(*ok, "ok"));
      s.preview = VL_TRY(text(3));
      return AgentStep{std::move(s)};
    }
    case 3:
      return AgentStep{AgentStep::Message{VL_TRY(text(0))}};
    case 4:
      return AgentStep{AgentStep::Done{VL_TRY(text(0))}};
    case 5:
      return AgentStep{AgentStep::Error{VL_TRY(text(0))}};
    // Index 6, the usage step. An index beyond the tables would land here too, so callers pass
    // only what variant_index returned.
    default: {
      AgentStep::Usage s;
      const json* in = VL_TRY(need(0));
      s.input_tokens = VL_TRY(read_u32(*in, "input_tokens"));
      const json* out = VL_TRY(need(1));
      s.output_tokens = VL_TRY(read_u32(*out, "output_tokens"));
      // Traces written before cached tokens were counted have no such field.
      if (f[2]) s.cached_tokens = VL_TRY(read_u32(*f[2], "cached_tokens"));
      return AgentStep{s};
    }
  }
}

// The position in kTags is the result, which makes the order of that list the numbering used by
// the other tables. The comparison is exact, including case.
Result<size_t> variant_index(const json& tag) {
  if (!tag.is_string())
    return fail("invalid type: {}, expected one of {}", describe(tag), tag_list());
  const auto& s = tag.get_ref<const std::string&>();
  for (size_t i = 0; i < kTags.size(); ++i)
    if (kTags[i] == s) return i;
  return fail(unknown_variant(s));
}

Result<AgentStep> read_object(const json& v, const Source& src) {
  auto type = v.find("type");
  if (type == v.end()) return fail("missing field `type`");
  // Checked before the tag is used, since with two "type" keys the choice of variant would depend
  // on which one the parser kept.
  if (src.repeated(v, "type")) return fail("duplicate field `type`");
  size_t index = VL_TRY(variant_index(*type));
  // The braces set the pointers to null, which build relies on to recognise absent fields.
  FieldLookup f{};
  for (size_t i = 0; i < kFieldCount[index]; ++i) {
    std::string_view name = kFields[index][i];
    auto it = v.find(name);
    // Absence is not an error yet: build decides whether the field is required. Keys that the
    // variant doesn't know are never looked up, so they are ignored, even when repeated.
    if (it == v.end()) continue;
    if (src.repeated(v, name)) return fail("duplicate field `{}`", name);
    // Points into `v`, which must outlive the call to build; the values are copied out there.
    f[i] = &*it;
  }
  return build(index, f);
}

Result<AgentStep> read_array(const json& v) {
  if (v.empty()) return fail("invalid length 0, expected the tag of an `AgentStep` first");
  size_t index = VL_TRY(variant_index(v[0]));
  size_t given = v.size() - 1;
  size_t count = kFieldCount[index];
  // A usage step may leave out its last count, as the object form may.
  size_t least = index == 6 ? count - 1 : count;
  // The tag is not counted. A usage array with a tag and two numbers has given = 2, least = 2 and
  // count = 3, so it passes and its third pointer stays null; with one number it is refused.
  // Unlike unknown keys in an object, extra elements are an error.
  if (given < least || given > count)
    return fail("invalid length {}, expected the `{}` variant of `AgentStep` with {} elements",
                given, kVariantNames[index], count);
  FieldLookup f{};
  // Element 0 is the tag, so field i sits at i + 1.
  for (size_t i = 0; i < given; ++i) f[i] = &v[i + 1];
  return build(index, f);
}

Result<AgentStep> read_step(const json& v, const Source& src) {
  if (v.is_object()) return read_object(v, src);
  if (v.is_array()) return read_array(v);
  return fail("invalid type: {}, expected an `AgentStep` object tagged by \"type\"", describe(v));
}

}  // namespace

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(AgentStep::Thinking);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(AgentStep::ToolCall);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(AgentStep::ToolResult);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(AgentStep::Message);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(AgentStep::Done);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(AgentStep::Error);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(AgentStep::Usage);

std::string AgentStep::serialize() const {
  const vellumio::json::OrderedJson out = *this;
  return vellumio::json::dump(out);
}

nlohmann::json AgentStep::to_json() const { return *this; }

// Pass `repeats` only if it was recorded while parsing this same value; without it, a repeated key
// is accepted silently.
Result<AgentStep> AgentStep::from_json(const nlohmann::json& value,
                                       const vellumio::json::RepeatedKeys* repeats) {
  return read_step(value, Source{repeats});
}

Result<AgentStep> AgentStep::parse(std::string_view text) {
  // Must live until read_step returns, because Source keeps only a pointer to it.
  vellumio::json::RepeatedKeys repeats;
  auto value = VL_TRY(vellumio::json::parse_noting_repeats(text, repeats));
  return read_step(value, Source{&repeats});
}

Result<std::vector<AgentStep>> AgentStep::from_json_list(
    const nlohmann::json& value, const vellumio::json::RepeatedKeys* repeats) {
  if (!value.is_array())
    return fail("invalid type: {}, expected a list of `AgentStep`", describe(value));
  std::vector<AgentStep> steps;
  steps.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    auto step = read_step(value[i], Source{repeats});
    // One bad step fails the whole list, and the steps read so far are dropped. The index counts
    // from zero, so a fault in the second element is reported under "step 1".
    if (!step) return fail(std::move(step.error()).prefixed("step {}", i));
    steps.push_back(std::move(*step));
  }
  return steps;
}

Result<std::vector<AgentStep>> AgentStep::parse_list(std::string_view text) {
  vellumio::json::RepeatedKeys repeats;
  auto value = VL_TRY(vellumio::json::parse_noting_repeats(text, repeats));
  // One record covers the entire text, and the lookup by object tells the steps apart, so a key
  // repeated in one step isn't held against another.
  return from_json_list(value, &repeats);
}

}  // namespace vellumio::llm::agent
