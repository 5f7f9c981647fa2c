// Readers of single capture and recording notes by vault-relative path, for the vault tools and
// for the desktop program's capture features.
//
// Their errors come in two layers: the vault tools show only the failing step's own message
// ("read capture folders/x.md"), while logs and other callers want the whole chain
// ("read capture folders/x.md: missing leading --- frontmatter delimiter"). Error keeps one
// flat text, so these readers hand both layers back instead of leaving callers to cut the text
// at a ": " that a path may itself contain.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.h"
#include "vault/capture.h"
#include "vault/recording_note.h"

namespace vellumio::mcp_core {

struct LayeredError {
  std::string top;  // the failing step's own message, without its causes
  Error chained;    // "top: cause: ..." as the rest of the program reports it
};

template <class T>
using LayeredResult = std::expected<T, LayeredError>;

// The note at `rel_path` (see vault::resolve_capture_path for what is admitted). A rejected
// path fails with the resolver's message as both layers; a file that cannot be read or parsed
// fails with top "read capture <resolved path>" and the reader's error as its cause.
LayeredResult<vault::CaptureNote> read_capture_note_layered(const std::filesystem::path& vault_root,
                                                            std::string_view rel_path);

// read_capture_note_layered with the chained error.
Result<vault::CaptureNote> read_capture_note(const std::filesystem::path& vault_root,
                                             std::string_view rel_path);

struct RecordingNoteRead {
  std::filesystem::path folder;  // the recording's folder: where its transcript lies
  vault::RecordingNote note;
};

// The recording note named by `rel_path` (its folder or its "index.md"; see
// vault::resolve_recording_note_path). A rejected path fails with the resolver's message; a
// note that cannot be read or parsed with top "read recording <rel_path>".
LayeredResult<RecordingNoteRead> read_recording_note_layered(
    const std::filesystem::path& vault_root, std::string_view rel_path);

}  // namespace vellumio::mcp_core
