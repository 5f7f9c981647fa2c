/*
 * Reads capture and recording notes from a vault in two steps, resolving the caller's path and
 * then reading the front matter. On failure the layered forms return a top message together with
 * the chained error. A failed resolve supplies its own message as the top, while a failed read
 * gets a new one naming the note.
 */
#include "mcp_core/notes_readers.h"

#include <fmt/format.h>

#include <utility>

namespace vellumio::mcp_core {
namespace {

// A step's failure: its own message on top of the cause.
LayeredError step_failed(std::string top, Error cause) {
  // The context call reads top through a view, so it must come before top is moved away.
  Error chained = std::move(cause).context(std::string_view(top));
  return LayeredError{std::move(top), std::move(chained)};
}

// An error that is its own top layer.
LayeredError plain(Error error) {
  // The message is copied out before the error is moved.
  std::string top = error.message();
  return LayeredError{std::move(top), std::move(error)};
}

}  // namespace

LayeredResult<vault::CaptureNote> read_capture_note_layered(const std::filesystem::path& vault_root,
                                                            std::string_view rel_path) {
  auto rel = vault::resolve_capture_path(vault_root, rel_path);
  if (!rel) return std::unexpected(plain(std::move(rel.error())));
  auto note = vault::read_capture_frontmatter(vault_root / *rel);
  if (!note)
    return std::unexpected(
        step_failed(fmt::format("read capture {}", *rel), std::move(note.error())));
  return std::move(*note);
}

Result<vault::CaptureNote> read_capture_note(const std::filesystem::path& vault_root,
                                             std::string_view rel_path) {
  auto note = read_capture_note_layered(vault_root, rel_path);
  // Keeps the chained error and discards the separate top message.
  if (!note) return fail(std::move(note.error().chained));
  return std::move(*note);
}

LayeredResult<RecordingNoteRead> read_recording_note_layered(
    const std::filesystem::path& vault_root, std::string_view rel_path) {
  auto index_md = vault::resolve_recording_note_path(vault_root, rel_path);
  if (!index_md) return std::unexpected(plain(std::move(index_md.error())));
  auto note = vault::read_recording_frontmatter(*index_md);
  if (!note)
    return std::unexpected(
        step_failed(fmt::format("read recording {}", rel_path), std::move(note.error())));
  // The resolved path names the file that was read; the result carries the folder holding it.
  return RecordingNoteRead{index_md->parent_path(), std::move(*note)};
}

}  // namespace vellumio::mcp_core
