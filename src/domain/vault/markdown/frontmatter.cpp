#include "vault/markdown/frontmatter.h"

#include <span>

namespace vellumio::vault::markdown {

using yaml::MapReader;
using yaml::MapWriter;
using yaml::Node;

std::string_view to_string(ContentType v) { return kContentTypeNames[static_cast<size_t>(v)]; }

std::optional<ContentType> parse_content_type(std::string_view word) {
  for (size_t i = 0; i < kContentTypeNames.size(); ++i)
    if (kContentTypeNames[i] == word) return static_cast<ContentType>(i);
  return std::nullopt;
}

Result<ContentType> read_content_type(const Node& node) {
  size_t i = VL_TRY(yaml::read_variant(node, std::span<const std::string_view>(kContentTypeNames)));
  return static_cast<ContentType>(i);
}

Result<Frontmatter> Frontmatter::from_yaml(std::string_view yaml_text) {
  Node root = VL_TRY(yaml::load(yaml_text));
  return from_node(root);
}

Result<Frontmatter> Frontmatter::from_node(const Node& node) {
  Frontmatter f;
  MapReader r("Frontmatter");
  r.required("title", f.title)
      .required("type", f.type, read_content_type)
      .required("date", f.date)
      .required("duration", f.duration)
      .optional("source", f.source)
      .optional("status", f.status)
      .optional("recorded_by", f.recorded_by)
      .list("attendees", f.attendees, read_attendee)
      .defaulted("people", f.people)
      .optional("entities", f.entities, read_entity_links)
      .list("decisions", f.decisions, read_decision)
      .list("intents", f.intents, read_intent)
      .list("speaker_map", f.speaker_map, read_speaker_attribution)
      .optional("visibility", f.visibility)
      .optional("sync_id", f.sync_id)
      .optional("folder", f.folder)
      .optional("calendar", f.calendar, read_calendar_link)
      .optional("audio", f.audio, read_audio_assets)
      .optional("video", f.video, read_video_assets)
      .optional("transcript", f.transcript, read_transcript_meta)
      .optional("belongs_to", f.belongs_to)
      .defaulted("related_meetings", f.related_meetings)
      .defaulted("tags", f.tags)
      .defaulted("transcript_cleaned", f.transcript_cleaned)
      .optional("summary_variant", f.summary_variant)
      .defaulted("has_audio", f.has_audio)
      .defaulted("has_video", f.has_video)
      .required("modified_at", f.modified_at)
      .defaulted("session_id", f.session_id)
      .optional("icon", f.icon, vault::read_icon_lenient)
      .optional("position", f.position)
      .optional("description", f.description)
      .optional("cover", f.cover, vault::read_cover)
      .optional("cover_position", f.cover_position, vault::read_cover_position)
      .optional("media_evicted_at", f.media_evicted_at);
  VL_TRY(r.read(node));
  return f;
}

Node Frontmatter::to_node() const {
  auto rec = [](const auto& v) { return to_yaml(v); };
  MapWriter w;
  w.text("title", title)
      .node("type", Node::string(std::string(to_string(type))))
      .text("date", date)
      .text("duration", duration)
      .text("source", source)
      .text("status", status)
      .text("recorded_by", recorded_by)
      .list("attendees", attendees, rec)
      .texts("people", people)
      .record("entities", entities, rec)
      .list("decisions", decisions, rec)
      .list("intents", intents, rec)
      .list("speaker_map", speaker_map, rec)
      .text("visibility", visibility)
      .text("sync_id", sync_id)
      .text("folder", folder)
      .record("calendar", calendar, rec)
      .record("audio", audio, rec)
      .record("video", video, rec)
      .record("transcript", transcript, rec)
      .text("belongs_to", belongs_to)
      .texts("related_meetings", related_meetings)
      .texts("tags", tags)
      .flag("transcript_cleaned", transcript_cleaned)
      .text("summary_variant", summary_variant)
      .flag("has_audio", has_audio)
      .flag("has_video", has_video)
      .text("modified_at", modified_at);
  if (!session_id.empty()) w.text("session_id", session_id);
  w.record("icon", icon, vault::icon_to_node)
      .integer("position", position)
      .text("description", description)
      .record("cover", cover, vault::cover_to_node)
      .record("cover_position", cover_position, vault::cover_position_to_node)
      .text("media_evicted_at", media_evicted_at);
  return std::move(w).take();
}

Result<std::string> Frontmatter::serialize() const { return yaml::emit(to_node()); }

}  // namespace vellumio::vault::markdown
