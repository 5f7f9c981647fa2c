// The records of a meeting's frontmatter that say who took part and what was said: attendees,
// linked entities, decisions, intents and the speaker map, with their enumerations.
//
// Reading follows the shared record rules (by key, unknown keys skipped, a repeated key fails,
// null means absent, the first missing required key in declaration order is reported). Each
// reader takes one YAML value; an empty value where a record is required reads as an empty
// mapping. Writing gives a mapping in declaration order without absent optional fields, false
// flags or empty lists, and never a null.
#pragma once

#include <array>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/wire_record.h"
#include "util/yaml.h"

namespace vellumio::vault::markdown {

// ---- Enumerations --------------------------------------------------------------------------
// Each is written and read as its lower-case word; a YAML local tag ("!research") on an empty
// value reads as that word too. Any other text, other letter case included, is refused.

enum class IntentKind { FollowUp, Research, Schedule, Other };
inline constexpr std::array<std::string_view, 4> kIntentKindNames = {"follow_up", "research",
                                                                     "schedule", "other"};

enum class AttributionSource { Deterministic, Llm, Enrollment, Manual };
VELLUMIO_WIRE_WORDS(AttributionSource, "deterministic", "llm", "enrollment", "manual")
inline constexpr auto kAttributionSourceNames = wire::words_of<AttributionSource>();

enum class SpeakerConfidence { High, Medium, Low };
VELLUMIO_WIRE_WORDS(SpeakerConfidence, "high", "medium", "low")
inline constexpr auto kSpeakerConfidenceNames = wire::words_of<SpeakerConfidence>();

std::string_view to_string(IntentKind v);
std::string_view to_string(AttributionSource v);
std::string_view to_string(SpeakerConfidence v);
std::optional<IntentKind> parse_intent_kind(std::string_view word);
std::optional<AttributionSource> parse_attribution_source(std::string_view word);
std::optional<SpeakerConfidence> parse_speaker_confidence(std::string_view word);

// The YAML readers of the enumerations (unknown-variant error listing the words).
Result<IntentKind> read_intent_kind(const yaml::Node& node);
Result<AttributionSource> read_attribution_source(const yaml::Node& node);
Result<SpeakerConfidence> read_speaker_confidence(const yaml::Node& node);

// ---- Records -------------------------------------------------------------------------------

// One attendee. `person` is a wikilink "[[slug]]" to the person page when known.
struct AttendeeRich {
  std::string email;
  std::optional<std::string> name;
  bool is_organizer = false;
  std::optional<std::string> person;

  bool operator==(const AttendeeRich&) const = default;
};

struct EntityRef {
  std::string name;
  std::optional<std::string> url;

  bool operator==(const EntityRef&) const = default;
};

struct EntityLinks {
  std::vector<EntityRef> projects;
  std::vector<EntityRef> tools;

  bool operator==(const EntityLinks&) const = default;
};

struct Decision {
  std::string description;
  std::optional<std::string> decided_by;

  bool operator==(const Decision&) const = default;
};

struct Intent {
  IntentKind kind = IntentKind::Other;
  std::string description;

  bool operator==(const Intent&) const = default;
};

// Ties a speaker label of the transcript ("SPEAKER_1", "You") to a person. `slug` names the
// existing person page when the attribution came from a voice match, so that confirming it
// links to that person instead of deriving a slug from the display name.
struct SpeakerAttribution {
  std::string label;
  std::optional<std::string> name;
  std::optional<std::string> role;
  std::optional<SpeakerConfidence> confidence;
  std::optional<AttributionSource> source;
  std::optional<std::string> slug;

  bool operator==(const SpeakerAttribution&) const = default;
};
// The front end's form: the same keys in the same order as the YAML form, absent fields left
// out, enumeration values as their words.
VELLUMIO_WIRE_RECORD(SpeakerAttribution, label, name, role, confidence, source, slug)
VELLUMIO_WIRE_OMITTED_WHEN_EMPTY(SpeakerAttribution, "name", "role", "confidence", "source", "slug")
VELLUMIO_WIRE_NOTES(SpeakerAttribution,
                    {"slug",
                     " Person slug behind `name` when the attribution came from a voice match.\n"
                     " It lets the review card link a confirmation to the existing person "
                     "instead of guessing the slug back from the display name."})

// ---- Readers -------------------------------------------------------------------------------

// One entry of `attendees`, tried first as an attendee record (a mapping, or a list of one to
// four items taken as email, name, is_organizer, person) and then as plain text (which becomes
// `email`). Any failure is "data did not match any variant of untagged enum One".
inline constexpr std::string_view kNoAttendeeVariant =
    "data did not match any variant of untagged enum One";
Result<AttendeeRich> read_attendee(const yaml::Node& node);

Result<EntityRef> read_entity_ref(const yaml::Node& node);
Result<EntityLinks> read_entity_links(const yaml::Node& node);
Result<Decision> read_decision(const yaml::Node& node);
Result<Intent> read_intent(const yaml::Node& node);
Result<SpeakerAttribution> read_speaker_attribution(const yaml::Node& node);

// ---- Writers -------------------------------------------------------------------------------

yaml::Node to_yaml(const AttendeeRich& v);
yaml::Node to_yaml(const EntityRef& v);
yaml::Node to_yaml(const EntityLinks& v);
yaml::Node to_yaml(const Decision& v);
yaml::Node to_yaml(const Intent& v);
yaml::Node to_yaml(const SpeakerAttribution& v);

}  // namespace vellumio::vault::markdown
