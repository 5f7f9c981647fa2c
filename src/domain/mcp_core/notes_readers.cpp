/*
 * Both readers resolve the given path, open a Containment on the folder tree it belongs to, then
 * read the frontmatter with that Containment passed along. The order matters: each step uses the
 * result of the one before, and a failed step ends the call.
 */
#include "mcp_core/notes_readers.h"

#include <utility>

#include "mcp_core/meeting_lookup.h"
#include "util/contained.h"

namespace vellumio::mcp_core {

Result<vault::CaptureNote> read_capture_note(const std::filesystem::path& vault_root,
                                             std::string_view rel_path) {
  auto rel = VL_TRY(vault::resolve_capture_path(vault_root, rel_path));
  auto within =
      VL_TRY_CTX(Containment::open(vault_root / vault::kCaptureTreeFolder), "read capture {}", rel);
  return with_context(vault::read_capture_frontmatter(vault_root / rel, &within), "read capture {}",
                      rel);
}

Result<RecordingNoteRead> read_recording_note(const std::filesystem::path& vault_root,
                                              std::string_view rel_path) {
  auto index_md = VL_TRY(vault::resolve_recording_note_path(vault_root, rel_path));
  // The root depends on the resolved path: a note under "<vault>/folders" is held to that folder,
  // even when it links to another disk.
  auto within = VL_TRY_CTX(Containment::open(vault_read_root(vault_root, index_md)),
                           "read recording {}", rel_path);
  auto note = VL_TRY_CTX(vault::read_recording_frontmatter(index_md, &within), "read recording {}",
                         rel_path);
  return RecordingNoteRead{index_md.parent_path(), std::move(note)};
}

}  // namespace vellumio::mcp_core
