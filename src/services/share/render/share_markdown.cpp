/*
 * Builds the text a share link publishes and reads the options that choose its parts.
 * render_share_markdown works on a copy of the frontmatter: scrub clears the private fields there
 * and hands back the speaker replacements, so it has to run before the sections are written. Each
 * section's text then goes through redact_speaker_names with that one list and is appended to a
 * single string in a fixed order. Nothing is kept between calls.
 */
#include "share/render/share_markdown.h"

#include <algorithm>
#include <array>
#include <boost/pfr.hpp>
#include <nlohmann/json.hpp>

#include "util/json_fields.h"
#include "util/text.h"

namespace vellumio::share {

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(ShareOptions);

namespace {

// The order must match the struct's: share_options_from_json pairs these names by index with array
// elements and with its flag pointers. The nine flags come first and the one optional number last.
constexpr std::array<std::string_view, kShareOptionsFieldCount> kFields = {
    "include_summary",   "include_transcript", "include_notes", "include_actions",
    "include_decisions", "include_speakers",   "include_audio", "include_video",
    "include_chapters",  "expires_in_days"};

// Every non-overlapping occurrence of `find` (not empty) in `text`, from the start.
std::string replace_all(std::string_view text, std::string_view find, std::string_view put) {
  // The search resumes after each match in the source text, so inserted text is not searched
  // again: "aa" to "b" turns "aaa" into "ba". An empty `find` would match without moving `from`
  // on, and the loop would never end.
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  for (size_t at = text.find(find); at != std::string_view::npos; at = text.find(find, from)) {
    out.append(text, from, at - from);
    out.append(put);
    from = at + find.size();
  }
  out.append(text, from);
  return out;
}

// Drops what only makes sense inside the owner's vault and, unless speakers are published,
// numbers them; returns the replacements that numbering asks of every published text.
SpeakerReplacements scrub(vault::markdown::Frontmatter& fm, const ShareOptions& options) {
  fm.sync_id.reset();
  fm.folder.reset();
  fm.audio.reset();
  fm.video.reset();
  fm.transcript.reset();
  fm.media_evicted_at.reset();
  fm.belongs_to.reset();
  fm.session_id.clear();
  fm.related_meetings.clear();
  if (!options.include_decisions) fm.decisions.clear();
  SpeakerReplacements replacements;
  // With speakers published the attendees, people and speaker map stay as they are, and the empty
  // list makes redaction a plain copy.
  if (options.include_speakers) return replacements;
  fm.attendees.clear();
  fm.people.clear();
  size_t n = 0;
  for (vault::markdown::SpeakerAttribution& entry : fm.speaker_map) {
    std::string participant = "Participant " + std::to_string(++n);
    // The pairs are taken before the entry is overwritten below. A first entry labelled
    // "SPEAKER_00" and named "Ann" gives "Ann" and "SPEAKER_00", both mapped to "Participant 1".
    if (entry.name) replacements.emplace_back(*entry.name, participant);
    replacements.emplace_back(entry.label, participant);
    entry.label = participant;
    entry.name = participant;
    entry.role.reset();
  }
  return replacements;
}

// The action items section's text, or empty when there is none to publish.
std::string action_items_text(const std::optional<vault::ActionItemsFile>& actions,
                              const ShareOptions& options,
                              const SpeakerReplacements& replacements) {
  // A body with text wins over the item list; a missing or blank one falls through to the items.
  if (!actions) return {};
  if (actions->body) {
    std::string_view body = text::trim(*actions->body);
    if (!body.empty())
      return redact_speaker_names(body, options.include_speakers, replacements) + "\n";
  }
  std::string out;
  for (const vault::ActionItem& item : actions->items) {
    std::string line = "- ";
    line += item.status == vault::ActionStatus::Done ? "[x]" : "[ ]";
    line += " ";
    line += item.text;
    if (item.assignee) line += " \u2014 " + *item.assignee;
    if (item.due) line += " (due " + *item.due + ")";
    // The finished line is redacted as a whole, so an assignee's name is replaced as well as names
    // in the item's text. A done item may read "- [x] Send notes — Ann (due Friday)" before this
    // step.
    out += redact_speaker_names(line, options.include_speakers, replacements);
    out += "\n";
  }
  return out;
}

// The caller picks `tail` by how its text ends: action items already end in a line break and need
// one more for a blank line, while the optional sections need two.
void append_section(std::string& out, std::string_view heading, std::string_view text,
                    std::string_view tail) {
  out += heading;
  out += "\n\n";
  out += text;
  out += tail;
}

}  // namespace

Result<ShareOptions> share_options_from_json(const json::Json& value) {
  json::Json object;
  const json::Json* fields = &value;
  if (value.is_array()) {
    if (value.size() != kFields.size())
      return fail("invalid length {}, expected struct ShareOptions with {} elements", value.size(),
                  kFields.size());
    // The array form is rebuilt as an object, so both forms go through the same field reads below.
    // Its length must be exact, so a link without expiry needs null as the tenth element.
    object = json::Json::object();
    for (size_t i = 0; i < kFields.size(); ++i) object[std::string(kFields[i])] = value[i];
    fields = &object;
  } else if (!value.is_object()) {
    return fail(json::invalid_type(value, "struct ShareOptions"));
  }
  ShareOptions o;
  // Same order as the first nine names in kFields; a swapped pair would silently publish the wrong
  // part.
  bool* flags[] = {&o.include_summary, &o.include_transcript, &o.include_notes,
                   &o.include_actions, &o.include_decisions,  &o.include_speakers,
                   &o.include_audio,   &o.include_video,      &o.include_chapters};
  for (size_t i = 0; i < std::size(flags); ++i)
    VL_TRY(json::read_field(*fields, kFields[i], *flags[i]));
  auto days = fields->find("expires_in_days");
  if (days != fields->end() && !days->is_null()) {
    int64_t n = 0;
    VL_TRY(json::value_as(*days, n));
    o.expires_in_days = n;
  }
  return o;
}

std::string redact_speaker_names(std::string_view text, bool include_speakers,
                                 const SpeakerReplacements& replacements) {
  if (include_speakers || replacements.empty()) return std::string(text);
  std::vector<const std::pair<std::string, std::string>*> order;
  order.reserve(replacements.size());
  for (const auto& pair : replacements)
    if (!pair.first.empty()) order.push_back(&pair);
  // With "Ann Lee" and "Ann" both listed, the longer goes first, or "Lee" would be left standing
  // in the text. Equal lengths keep the map's order, so of two speakers with the same name the
  // first one's number is used.
  std::stable_sort(order.begin(), order.end(),
                   [](const auto* a, const auto* b) { return a->first.size() > b->first.size(); });
  std::string out(text);
  for (const auto* pair : order) out = replace_all(out, pair->first, pair->second);
  return out;
}

Result<std::string> render_share_markdown(const vault::markdown::Frontmatter& frontmatter,
                                          const ShareBody& body,
                                          const std::optional<vault::ActionItemsFile>& actions,
                                          const ShareOptions& options) {
  vault::markdown::Frontmatter fm = frontmatter;
  const SpeakerReplacements replacements = scrub(fm, options);
  auto yaml = fm.serialize();
  if (!yaml) return fail(std::move(yaml.error()).context("Failed to serialize frontmatter"));

  std::string out;
  out.reserve(yaml->size() + 2048);
  // Nothing is added between the YAML and the closing marker, so the marker gets its own line only
  // because the serialized text ends in a line break.
  out += "---\n";
  out += *yaml;
  out += "---\n\n";
  auto redact = [&](std::string_view text) {
    return redact_speaker_names(text, options.include_speakers, replacements);
  };
  auto optional_section = [&](bool include, std::string_view heading,
                              const std::optional<std::string>& section) {
    if (!include || !section) return;
    std::string text = redact(*section);
    // Emptiness is tested on the redacted text, so no heading appears without content under it.
    if (!text.empty()) append_section(out, heading, text, "\n\n");
  };
  optional_section(options.include_summary, "## Summary", body.summary);
  optional_section(options.include_chapters, "## Chapters", body.chapters);
  if (options.include_actions) {
    std::string text = action_items_text(actions, options, replacements);
    if (!text.empty()) append_section(out, "## Action Items", text, "\n");
  }
  optional_section(options.include_notes, "## Notes", body.notes);
  if (options.include_transcript)
    append_section(out, "## Transcript", redact(body.transcript), "\n");
  return out;
}

}  // namespace vellumio::share
