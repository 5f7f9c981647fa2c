/*
 * Turns the JSON of a routine definition into typed structs by composing small readers. Each value
 * function returns a closure holding a reference to one destination, and RecordReader picks the
 * closure to run by key. Nested records build their own RecordReader when their key is reached, so
 * one failure travels up through every level unchanged. The destinations must outlive the
 * closures, which holds here because the outermost struct and its reader are locals of the same
 * call. Single words, such as a trigger kind, go through one shared template that the two smaller
 * entry points also use.
 */
#include "commands/routines/definition_json.h"

#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "util/json_fields.h"

namespace vellumio::routines {
namespace {

using json::Json;

// action() picks its branch by position in this list: entry 0 gives an AgentAction and entry 1 a
// WebhookAction. Reordering the alternatives of Action would swap the two unless those branches
// change as well.
constexpr auto kActionKinds = wire::alternatives_of<Action>();

// The fields of one record: each key's reader runs when the object holds the key, in the
// object's key order (ascending bytes, as nlohmann::json keeps them); the required keys are
// looked for afterwards, in declaration order.
class RecordReader {
 public:
  using Read = std::function<Status(const Json&)>;

  // Only a view of the name is kept, as with the keys below, so pass string literals or text that
  // outlives the reader.
  explicit RecordReader(std::string_view type) : type_(type) {}

  RecordReader& required(std::string_view key, Read read) {
    fields_.push_back({key, true, std::move(read)});
    return *this;
  }
  RecordReader& optional(std::string_view key, Read read) {
    fields_.push_back({key, false, std::move(read)});
    return *this;
  }

  Status read(const Json& value) {
    if (!value.is_object()) return fail(json::invalid_type(value, fmt::format("struct {}", type_)));
    // Presence is tracked by position in fields_, apart from the value. A required key holding
    // null is therefore present and gets a type error from its reader, not "missing field".
    std::vector<bool> seen(fields_.size(), false);
    for (const auto& [key, member] : value.items()) {
      for (size_t i = 0; i < fields_.size(); ++i) {
        if (fields_[i].key != key) continue;
        seen[i] = true;
        // Returning here leaves the fields read earlier already changed. A caller that must not
        // expose a half-read record reads into a local first, as quiet_hours does.
        VL_TRY(fields_[i].read(member));
        break;
      }
    }
    // This pass runs once the present keys have all been read, so a bad value is reported ahead of
    // a missing key: {"display_name": 5} fails on the integer, not on the absent `id`.
    for (size_t i = 0; i < fields_.size(); ++i) {
      if (fields_[i].required && !seen[i]) return fail("missing field `{}`", fields_[i].key);
    }
    return {};
  }

 private:
  struct Field {
    std::string_view key;
    bool required;
    Read read;
  };
  std::string_view type_;
  std::vector<Field> fields_;
};

// ---- Values ----------------------------------------------------------------------------------

RecordReader::Read text(std::string& out) {
  return [&out](const Json& v) -> Status {
    if (!v.is_string()) return fail(json::invalid_type(v, "a string"));
    out = v.get<std::string>();
    return {};
  };
}

// An explicit null clears the field, whereas an absent key never reaches this reader and leaves
// the value the struct already had.
RecordReader::Read optional_text(std::optional<std::string>& out) {
  return [&out](const Json& v) -> Status {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    if (!v.is_string()) return fail(json::invalid_type(v, "a string"));
    out = v.get<std::string>();
    return {};
  };
}

RecordReader::Read boolean(bool& out) {
  return [&out](const Json& v) -> Status {
    if (!v.is_boolean()) return fail(json::invalid_type(v, "a boolean"));
    out = v.get<bool>();
    return {};
  };
}

RecordReader::Read optional_u32(std::optional<uint32_t>& out) {
  return [&out](const Json& v) -> Status {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    // The parser stores non-negative integers as unsigned, so 4294967295 is accepted here and
    // 4294967296 is refused before the cast could wrap it to 0.
    if (v.is_number_unsigned()) {
      if (v.get<uint64_t>() > std::numeric_limits<uint32_t>::max())
        return fail(json::invalid_value(v, "u32"));
      out = uint32_t(v.get<uint64_t>());
      return {};
    }
    // is_number_integer also holds for unsigned values, so this test has to follow the branch
    // above. A float such as 5.0 passes neither and ends as a type error.
    if (v.is_number_integer()) return fail(json::invalid_value(v, "u32"));  // negative
    return fail(json::invalid_type(v, "u32"));
  };
}

RecordReader::Read texts(std::vector<std::string>& out) {
  return [&out](const Json& v) -> Status {
    if (!v.is_array()) return fail(json::invalid_type(v, "a sequence"));
    // Items are gathered aside and moved in at the end, so a bad third item leaves the old list
    // whole, and a good list replaces it instead of adding to it.
    std::vector<std::string> items;
    for (const Json& item : v) {
      if (!item.is_string()) return fail(json::invalid_type(item, "a string"));
      items.push_back(item.get<std::string>());
    }
    out = std::move(items);
    return {};
  };
}

// A word of E, given as the word or as a map whose one key is the word. `unit_ok` says what
// the map's value may be.
template <class E>
Result<E> read_word(const Json& v, bool (*unit_ok)(const Json&)) {
  std::string word;
  if (v.is_string()) {
    word = v.get<std::string>();
  } else if (v.is_object()) {
    // The size test must come before begin() is used, since an empty map has no first key to look
    // at.
    if (v.size() != 1) return fail(json::invalid_value(v, "map with a single key"));
    word = v.begin().key();
    // The map's value is judged before its word, so {"bogus": 5} complains about the 5 and not
    // about the unknown word.
    if (!unit_ok(v.begin().value())) return fail(json::invalid_type(v.begin().value(), "unit"));
  } else {
    return fail(json::invalid_type(v, "string or map"));
  }
  if (auto value = from_wire<E>(word)) return *value;
  return fail(json::unknown_variant(word, wire_names(E{})));
}

bool is_null(const Json& v) { return v.is_null(); }
bool is_null_or_empty_map(const Json& v) { return v.is_null() || (v.is_object() && v.empty()); }

template <class E>
RecordReader::Read word(E& out) {
  return [&out](const Json& v) -> Status {
    out = VL_TRY(read_word<E>(v, is_null));
    return {};
  };
}

RecordReader::Read payload_parts(std::vector<PayloadPart>& out) {
  return [&out](const Json& v) -> Status {
    if (!v.is_array()) return fail(json::invalid_type(v, "a sequence"));
    std::vector<PayloadPart> parts;
    for (const Json& item : v)
      parts.push_back(VL_TRY(read_word<PayloadPart>(item, is_null_or_empty_map)));
    out = std::move(parts);
    return {};
  };
}

// ---- Records ---------------------------------------------------------------------------------

RecordReader::Read filters(EventFilters& f) {
  return [&f](const Json& v) -> Status {
    RecordReader r("EventFilters");
    r.optional("external_guests_only", boolean(f.external_guests_only))
        .optional("requires_conferencing_url", boolean(f.requires_conferencing_url))
        .optional("title_matches", optional_text(f.title_matches))
        .optional("calendars", texts(f.calendars))
        .optional("skip_declined", boolean(f.skip_declined));
    return r.read(v);
  };
}

RecordReader::Read quiet_hours(std::optional<QuietHours>& out) {
  return [&out](const Json& v) -> Status {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    // Filled aside because `start` may be read before `end` turns out to be missing; the
    // destination then keeps its old value instead of half a range.
    QuietHours q;
    RecordReader r("QuietHours");
    r.required("start", text(q.start)).required("end", text(q.end));
    VL_TRY(r.read(v));
    out = std::move(q);
    return {};
  };
}

RecordReader::Read trigger(Trigger& t) {
  return [&t](const Json& v) -> Status {
    RecordReader r("Trigger");
    r.required("kind", word(t.kind))
        .optional("lead_minutes", optional_u32(t.lead_minutes))
        .optional("filters", filters(t.filters))
        .optional("quiet_hours", quiet_hours(t.quiet_hours))
        .optional("min_gap_minutes", optional_u32(t.min_gap_minutes));
    return r.read(v);
  };
}

// Tagged by its `kind`, which is read first; the other keys are then read as the variant it
// names wants them (an agent action ignores them all).
RecordReader::Read action(Action& out) {
  return [&out](const Json& v) -> Status {
    if (!v.is_object()) return fail(json::invalid_type(v, "internally tagged enum Action"));
    // Looked up directly and not through RecordReader, which visits keys in byte order and would
    // reach `include` before `kind` had said which variant it belongs to.
    auto kind = v.find("kind");
    if (kind == v.end()) return fail("missing field `kind`");
    if (!kind->is_string()) return fail(json::invalid_type(*kind, "variant identifier"));
    const std::string& word = kind->get_ref<const std::string&>();
    if (word == kActionKinds[0]) {
      // Assigning a fresh value drops any webhook settings held before.
      out = AgentAction{};
      return {};
    }
    if (word != kActionKinds[1])
      return fail("unknown variant `{}`, expected `{}` or `{}`", word, kActionKinds[0],
                  kActionKinds[1]);
    WebhookAction w;
    RecordReader r("WebhookAction");
    r.required("url", text(w.url))
        .optional("secret_ref", optional_text(w.secret_ref))
        .optional("include", payload_parts(w.include));
    // The reader sees the whole object again, `kind` included, and passes over that key because no
    // field names it.
    VL_TRY(r.read(v));
    out = std::move(w);
    return {};
  };
}

RecordReader::Read delivery(Delivery& d) {
  return [&d](const Json& v) -> Status {
    RecordReader r("Delivery");
    r.optional("notify", boolean(d.notify))
        .optional("save_note_folder", optional_text(d.save_note_folder))
        .optional("quiet_when_empty", boolean(d.quiet_when_empty))
        .optional("into_meeting", boolean(d.into_meeting))
        .optional("meeting_doc", boolean(d.meeting_doc));
    return r.read(v);
  };
}

}  // namespace

Result<RoutineFrontmatter> routine_frontmatter_from_json(const Json& value) {
  // Optional keys that are absent keep the defaults this struct starts with. On failure the local
  // is discarded, so callers get either a complete definition or an error.
  RoutineFrontmatter fm;
  RecordReader r("RoutineFrontmatter");
  r.required("id", text(fm.id))
      .required("display_name", text(fm.display_name))
      .optional("enabled", boolean(fm.enabled))
      .required("trigger", trigger(fm.trigger))
      .optional("action", action(fm.action))
      .optional("schedule", optional_text(fm.schedule))
      .optional("timezone", text(fm.timezone))
      .optional("tools", texts(fm.tools))
      .optional("sandbox", word(fm.sandbox))
      .optional("trust", word(fm.trust))
      .optional("autonomous_grants", texts(fm.autonomous_grants))
      .optional("model", optional_text(fm.model))
      .optional("delivery", delivery(fm.delivery))
      .optional("on_failure", word(fm.on_failure))
      .optional("shortcut", optional_text(fm.shortcut));
  VL_TRY(r.read(value));
  return fm;
}

Result<TriggerKind> trigger_kind_from_json(const Json& value) {
  return read_word<TriggerKind>(value, is_null);
}

Result<PayloadPart> payload_part_from_json(const Json& value) {
  return read_word<PayloadPart>(value, is_null_or_empty_map);
}

}  // namespace vellumio::routines
