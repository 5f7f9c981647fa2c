// The lock of one note's file on disk.
#pragma once

#include <filesystem>

#include "vault/markdown/meeting_file.h"

namespace vellumio::vault {

// Held by every read-change-write of a page's file that is not a meeting file: the person's
// saves (update_note_file_at) and the program's own writes of a recording's "index.md" (its
// media, its document, its title). Each then reads what the other wrote instead of writing its
// older copy over it. Keyed by the file's path, made absolute and free of links, so that two
// spellings of one file share it. Waits without a time limit; not re-entrant.
markdown::FileLock::Guard lock_note_file(const std::filesystem::path& file);

}  // namespace vellumio::vault
