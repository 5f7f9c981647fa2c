// Replacing a file whole through a temporary sibling, and private folders: the pieces that
// vault writes, settings files and the secrets file share.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "util/error.h"

namespace vellumio {

// Writes all of `bytes` to the open file `fd` and flushes it to stable storage; the caller
// closes it. The error is the operating system's, without context.
Status write_all_synced(int fd, std::string_view bytes);
// The same without the flush.
Status write_all(int fd, std::string_view bytes);

// Creates the temporary sibling "<file name>.tmp.<uuid v4>" of `target` for writing (O_EXCL;
// `mode` from creation, narrowed by the umask unless `exact_mode`) and holds an exclusive flock
// on it, which tells later writers it is in use; stale temporaries of the target are cleared
// first (remove_stale_temporaries). Gives the descriptor (the caller closes it) and fills `tmp`;
// `before_creating` learns the name before the file appears.
Result<int> create_temporary_sibling(
    const std::filesystem::path& target, unsigned mode, bool exact_mode, std::filesystem::path& tmp,
    const std::function<void(const std::filesystem::path&)>& before_creating = {});

// Creates `dir` and its missing parents as folders only their owner may enter (0700, whatever
// the umask). Folders that exist keep their mode.
Status create_private_directories(const std::filesystem::path& dir);

// Replaces `target` atomically with `bytes` as a file only its owner may read or write (0600
// from creation, whatever the umask), missing parent folders created private: settings files,
// their backups and the secrets file. Temporary sibling, write, fsync, rename; the temporary is
// removed when a step fails.
Status replace_file_owner_only(const std::filesystem::path& target, std::string_view bytes);

}  // namespace vellumio
