/*
 * Converts attendees, entity links, decisions, intents and speaker attributions between YAML nodes
 * and structs, and three enums to and from their words. The enums share word tables indexed by
 * enumerator value, so a table and its enum must keep the same order. Records are read into a
 * local that is returned once reading has succeeded. Attendees are the exception in form: they may
 * be a mapping, a list or a plain string, yet are written as a mapping.
 */
#include "vault/markdown/meeting_people.h"

#include <boost/pfr.hpp>
#include <span>

namespace vellumio::vault::markdown {

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(SpeakerAttribution);

namespace {

using yaml::MapReader;
using yaml::MapWriter;
using yaml::Node;

// Finds the word by exact comparison and turns its index into the enumerator, so the enumerators
// must count up from 0 in table order: a match at index 1 gives the enumerator with value 1. An
// unknown word gives an empty optional, not an error.
template <class E, size_t N>
std::optional<E> parse_word(std::string_view word, const std::array<std::string_view, N>& names) {
  for (size_t i = 0; i < N; ++i)
    if (names[i] == word) return static_cast<E>(i);
  return std::nullopt;
}

// The node counterpart of parse_word: the index comes from read_variant, whose error is passed on,
// and the same table order is relied on.
template <class E, size_t N>
Result<E> read_word(const Node& node, const std::array<std::string_view, N>& names) {
  size_t i = VL_TRY(yaml::read_variant(node, std::span<const std::string_view>(names)));
  return static_cast<E>(i);
}

// An optional text of an attendee: null is absent, anything else must be a YAML string.
Status read_attendee_text(const Node& node, std::optional<std::string>& out) {
  // The list form has no MapReader to treat null as absent, so that rule is applied here.
  if (node.is_null()) {
    out.reset();
    return {};
  }
  out = VL_TRY(yaml::read_string(node));
  return {};
}

// The record alternative of an attendee entry.
Result<AttendeeRich> read_attendee_record(const Node& node) {
  AttendeeRich a;
  if (node.is_mapping()) {
    MapReader r("AttendeeRich");
    // Naming read_string gives these texts the same reader as the list form below, so both forms
    // accept the same kind of value.
    r.required("email", a.email, yaml::read_string)
        .optional("name", a.name, yaml::read_string)
        .defaulted("is_organizer", a.is_organizer)
        .optional("person", a.person, yaml::read_string);
    VL_TRY(r.read(node));
    return a;
  }
  if (node.is_sequence()) {
    const auto& items = node.items();
    // The list form goes by position: email, name, is_organizer, person. Trailing items may be
    // missing, so [email, null, true] gives an organizer without name or person. An empty list
    // lacks the email and a fifth item has no field, so both fail; the size tests below keep each
    // index in range.
    if (items.empty() || items.size() > 4)
      return std::unexpected(yaml::invalid_length(node, items.size(), "struct AttendeeRich"));
    a.email = VL_TRY(yaml::read_string(items[0]));
    if (items.size() > 1) VL_TRY(read_attendee_text(items[1], a.name));
    if (items.size() > 2) a.is_organizer = VL_TRY(yaml::read_bool(items[2]));
    if (items.size() > 3) VL_TRY(read_attendee_text(items[3], a.person));
    return a;
  }
  // A plain string ends up here too; read_attendee relies on this failure to go on to its own
  // string case.
  return std::unexpected(yaml::invalid_type(node, "struct AttendeeRich"));
}

Node word_node(std::string_view word) { return Node::string(std::string(word)); }

}  // namespace

// The value indexes the table without a bounds check, so it must be a declared enumerator.
std::string_view to_string(IntentKind v) { return kIntentKindNames[static_cast<size_t>(v)]; }
std::string_view to_string(AttributionSource v) {
  return kAttributionSourceNames[static_cast<size_t>(v)];
}
std::string_view to_string(SpeakerConfidence v) {
  return kSpeakerConfidenceNames[static_cast<size_t>(v)];
}

std::optional<IntentKind> parse_intent_kind(std::string_view word) {
  return parse_word<IntentKind>(word, kIntentKindNames);
}
std::optional<AttributionSource> parse_attribution_source(std::string_view word) {
  return parse_word<AttributionSource>(word, kAttributionSourceNames);
}
std::optional<SpeakerConfidence> parse_speaker_confidence(std::string_view word) {
  return parse_word<SpeakerConfidence>(word, kSpeakerConfidenceNames);
}

Result<IntentKind> read_intent_kind(const Node& node) {
  return read_word<IntentKind>(node, kIntentKindNames);
}
Result<AttributionSource> read_attribution_source(const Node& node) {
  return read_word<AttributionSource>(node, kAttributionSourceNames);
}
Result<SpeakerConfidence> read_speaker_confidence(const Node& node) {
  return read_word<SpeakerConfidence>(node, kSpeakerConfidenceNames);
}

Result<AttendeeRich> read_attendee(const Node& node) {
  // Both alternatives are tried on the entry as loaded; what either one found wrong is not
  // reported, only that neither fitted. Keys the record does not name are skipped, repeats
  // included, as in every other record.
  if (auto rich = read_attendee_record(node)) return rich;
  // The whole string becomes the email, unchecked, and the other fields keep their defaults.
  if (node.is_string()) {
    AttendeeRich plain;
    plain.email = node.text();
    return plain;
  }
  return std::unexpected(yaml::read_error(node, kNoAttendeeVariant));
}

Result<EntityRef> read_entity_ref(const Node& node) {
  EntityRef e;
  MapReader r("EntityRef");
  r.required("name", e.name).optional("url", e.url);
  VL_TRY(r.read(node));
  return e;
}

Result<EntityLinks> read_entity_links(const Node& node) {
  EntityLinks e;
  MapReader r("EntityLinks");
  r.list("projects", e.projects, read_entity_ref).list("tools", e.tools, read_entity_ref);
  VL_TRY(r.read(node));
  return e;
}

Result<Decision> read_decision(const Node& node) {
  Decision d;
  MapReader r("Decision");
  r.required("description", d.description).optional("decided_by", d.decided_by);
  VL_TRY(r.read(node));
  return d;
}

Result<Intent> read_intent(const Node& node) {
  Intent i;
  MapReader r("Intent");
  r.required("kind", i.kind, read_intent_kind).required("description", i.description);
  VL_TRY(r.read(node));
  return i;
}

Result<SpeakerAttribution> read_speaker_attribution(const Node& node) {
  SpeakerAttribution s;
  MapReader r("SpeakerAttribution");
  r.required("label", s.label)
      .optional("name", s.name)
      .optional("role", s.role)
      .optional("confidence", s.confidence, read_speaker_confidence)
      .optional("source", s.source, read_attribution_source)
      .optional("slug", s.slug);
  VL_TRY(r.read(node));
  return s;
}

Node to_yaml(const AttendeeRich& v) {
  MapWriter w;
  // An entry read from a plain string or a list changes form when written back: the string "guest"
  // becomes a mapping with the single key email, since the absent texts and the false flag are
  // left out.
  w.text("email", v.email).text("name", v.name).flag("is_organizer", v.is_organizer);
  w.text("person", v.person);
  return std::move(w).take();
}

Node to_yaml(const EntityRef& v) {
  MapWriter w;
  w.text("name", v.name).text("url", v.url);
  return std::move(w).take();
}

Node to_yaml(const EntityLinks& v) {
  auto item = [](const EntityRef& e) { return to_yaml(e); };
  MapWriter w;
  w.list("projects", v.projects, item).list("tools", v.tools, item);
  return std::move(w).take();
}

Node to_yaml(const Decision& v) {
  MapWriter w;
  w.text("description", v.description).text("decided_by", v.decided_by);
  return std::move(w).take();
}

Node to_yaml(const Intent& v) {
  MapWriter w;
  // The kind is stored as its word, not its number, which is what read_intent_kind looks up again.
  w.node("kind", word_node(to_string(v.kind))).text("description", v.description);
  return std::move(w).take();
}

Node to_yaml(const SpeakerAttribution& v) {
  MapWriter w;
  w.text("label", v.label).text("name", v.name).text("role", v.role);
  // node() takes a finished node, unlike text(), which accepts the optional itself, so absence
  // must be tested before the value is dereferenced. The slug follows in its own statement to keep
  // the keys in declaration order.
  if (v.confidence) w.node("confidence", word_node(to_string(*v.confidence)));
  if (v.source) w.node("source", word_node(to_string(*v.source)));
  w.text("slug", v.slug);
  return std::move(w).take();
}

}  // namespace vellumio::vault::markdown
