#include "vault/notes/recording_note.h"

#include "vault/notes/note_lock.h"
#include "vault/rel_path.h"

namespace vellumio::vault {

Result<RecordingFrontmatter> RecordingFrontmatter::from_yaml(const yaml::Node& node) {
  RecordingFrontmatter fm;
  yaml::MapReader r("RecordingFrontmatter");
  r.defaulted("kind", fm.kind)
      .required("display_name", fm.display_name)
      .required("recorded_at", fm.recorded_at)
      .optional("duration_secs", fm.duration_secs)
      .required("media", fm.media)
      .required("session_id", fm.session_id)
      .optional("doc_generated_at", fm.doc_generated_at)
      .optional("media_evicted_at", fm.media_evicted_at)
      .collect_other(fm.extra);
  VL_TRY(r.read(node));
  return fm;
}

yaml::Node RecordingFrontmatter::to_yaml() const {
  yaml::MapWriter w;
  w.text("kind", kind)
      .text("display_name", display_name)
      .text("recorded_at", recorded_at)
      .floating("duration_secs", duration_secs)
      .text("media", media)
      .text("session_id", session_id)
      .text("doc_generated_at", doc_generated_at)
      .text("media_evicted_at", media_evicted_at);
  yaml::Node node = std::move(w).take();
  append_kept_keys(node, extra);
  return node;
}

Result<RecordingNote> read_recording_frontmatter(const std::filesystem::path& index_md,
                                                 const Containment* within) {
  return read_frontmatter_file(index_md, &RecordingFrontmatter::from_yaml, within);
}

Result<std::filesystem::path> resolve_recording_note_path(const std::filesystem::path& vault_root,
                                                          std::string_view rel_path) {
  if (rel_path.empty() || is_rooted_rel_path(rel_path) || has_parent_segment(rel_path))
    return fail("invalid recording rel_path '{}'", rel_path);
  // Both separators name folders, so the segments are joined one by one.
  std::filesystem::path path = vault_root;
  std::string_view last;
  for (std::string_view segment : split_rel_segments(rel_path)) {
    if (segment.empty() || segment == ".") continue;
    path /= segment;
    last = segment;
  }
  if (last != kRecordingNoteFile) path /= kRecordingNoteFile;
  return path;
}

Result<RecordingNote> read_recording(const std::filesystem::path& vault_root,
                                     std::string_view rel_path) {
  std::filesystem::path path = VL_TRY(resolve_recording_note_path(vault_root, rel_path));
  return with_context(read_recording_frontmatter(path), "read recording {}", rel_path);
}

Status write_recording_note(const std::filesystem::path& index_md, const RecordingFrontmatter& fm,
                            std::string_view body) {
  return write_frontmatter_file(index_md, fm.to_yaml(), body);
}

Result<RecordingDocument> read_recording_index(const std::filesystem::path& recording_dir) {
  auto doc = read_recording_frontmatter(recording_dir / kRecordingNoteFile);
  if (!doc)
    return fail(std::move(doc.error())
                    .context("recording index.md not found in {}", recording_dir.string()));
  return doc;
}

Status write_recording_index(const std::filesystem::path& index_md, const RecordingDocument& doc) {
  return write_recording_note(index_md, doc.frontmatter, doc.body);
}

Status modify_recording_index(const std::filesystem::path& index_md,
                              const std::function<Status(RecordingDocument&)>& change) {
  auto guard = lock_note_file(index_md);
  RecordingDocument doc = VL_TRY(read_recording_index(index_md.parent_path()));
  VL_TRY(change(doc));
  return write_recording_index(index_md, doc);
}

}  // namespace vellumio::vault
