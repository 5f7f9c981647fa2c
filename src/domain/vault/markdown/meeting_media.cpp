/*
 * Converts the media, calendar and transcript records between YAML nodes and structs, with one
 * read function and one to_yaml overload for each record. A reader first binds keys to the fields
 * of a local record; the later r.read(node) fills them, and its failure returns before the record
 * does, so a caller gets a complete record or an error. The writers use the same key names, so a
 * key renamed on one side must be renamed on the other.
 */
#include "vault/markdown/meeting_media.h"

namespace vellumio::vault::markdown {

using yaml::MapReader;
using yaml::MapWriter;
using yaml::Node;

Result<AudioAssets> read_audio_assets(const Node& node) {
  AudioAssets a;
  MapReader r("AudioAssets");
  r.required("primary", a.primary)
      .optional("primary_duration_seconds", a.primary_duration_seconds)
      .optional("mic", a.mic)
      .optional("system", a.system);
  VL_TRY(r.read(node));
  return a;
}

Result<VideoSegment> read_video_segment(const Node& node) {
  VideoSegment s;
  MapReader r("VideoSegment");
  // All three keys are required although the struct defaults the times to 0: a segment without
  // start_ms is an error, not one that starts at 0.
  r.required("start_ms", s.start_ms).required("end_ms", s.end_ms).required("file", s.file);
  VL_TRY(r.read(node));
  return s;
}

Result<VideoAssets> read_video_assets(const Node& node) {
  VideoAssets v;
  MapReader r("VideoAssets");
  r.required("primary", v.primary)
      .optional("duration_seconds", v.duration_seconds)
      .list("segments", v.segments, read_video_segment);
  VL_TRY(r.read(node));
  return v;
}

Result<CalendarLink> read_calendar_link(const Node& node) {
  CalendarLink c;
  MapReader r("CalendarLink");
  r.required("provider", c.provider)
      .required("event_id", c.event_id)
      .optional("link_confidence", c.link_confidence)
      .optional("conferencing_url", c.conferencing_url);
  VL_TRY(r.read(node));
  return c;
}

Result<TranscriptMeta> read_transcript_meta(const Node& node) {
  TranscriptMeta t;
  MapReader r("TranscriptMeta");
  r.required("format", t.format)
      .required("segment_count", t.segment_count)
      .optional("language", t.language)
      .defaulted("speaker_attribution_done", t.speaker_attribution_done)
      .defaulted("attribution_levels_applied", t.attribution_levels_applied)
      .optional("diarization_skipped", t.diarization_skipped);
  VL_TRY(r.read(node));
  return t;
}

Node to_yaml(const AudioAssets& v) {
  MapWriter w;
  w.text("primary", v.primary)
      .integer("primary_duration_seconds", v.primary_duration_seconds)
      .text("mic", v.mic)
      .text("system", v.system);
  return std::move(w).take();
}

Node to_yaml(const VideoSegment& v) {
  MapWriter w;
  w.integer("start_ms", v.start_ms).integer("end_ms", v.end_ms).text("file", v.file);
  return std::move(w).take();
}

Node to_yaml(const VideoAssets& v) {
  MapWriter w;
  // The lambda picks the VideoSegment overload, which the bare name to_yaml would leave open.
  w.text("primary", v.primary)
      .integer("duration_seconds", v.duration_seconds)
      .list("segments", v.segments, [](const VideoSegment& s) { return to_yaml(s); });
  return std::move(w).take();
}

Node to_yaml(const CalendarLink& v) {
  MapWriter w;
  w.text("provider", v.provider)
      .text("event_id", v.event_id)
      .floating("link_confidence", v.link_confidence)
      .text("conferencing_url", v.conferencing_url);
  return std::move(w).take();
}

Node to_yaml(const TranscriptMeta& v) {
  MapWriter w;
  // What is left out here must read back as the struct's default. With format "jsonl",
  // segment_count 0 and nothing else set, just those two keys are written, and
  // read_transcript_meta restores an equal record. The count has to be written even when 0,
  // because the reader requires it.
  w.text("format", v.format)
      .unsigned_integer("segment_count", v.segment_count)
      .text("language", v.language)
      .flag("speaker_attribution_done", v.speaker_attribution_done)
      .texts("attribution_levels_applied", v.attribution_levels_applied)
      .text("diarization_skipped", v.diarization_skipped);
  return std::move(w).take();
}

}  // namespace vellumio::vault::markdown
