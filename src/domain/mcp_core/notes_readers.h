// Readers of single capture and recording notes by vault-relative path, for the vault tools and
// for the desktop program's capture features. A failure to read or parse the note wraps the
// reader's error under the failing step's own message ("read capture folders/x.md"), which is
// what the tools show; the reader's error stays attached as its cause.
#pragma once

#include <filesystem>
#include <string_view>

#include "util/error.h"
#include "vault/notes/capture.h"
#include "vault/notes/recording_note.h"

namespace vellumio::mcp_core {

// The note at `rel_path` (see vault::resolve_capture_path for what is admitted). A rejected
// path fails with the resolver's message; a file that cannot be read or parsed fails with
// "read capture <resolved path>" over the reader's error.
Result<vault::CaptureNote> read_capture_note(const std::filesystem::path& vault_root,
                                             std::string_view rel_path);

struct RecordingNoteRead {
  std::filesystem::path folder;  // the recording's folder: where its transcript lies
  vault::RecordingNote note;
};

// The recording note named by `rel_path` (its folder or its "index.md"; see
// vault::resolve_recording_note_path). A rejected path fails with the resolver's message; a
// note that cannot be read or parsed with "read recording <rel_path>" over the reader's error.
Result<RecordingNoteRead> read_recording_note(const std::filesystem::path& vault_root,
                                              std::string_view rel_path);

}  // namespace vellumio::mcp_core
