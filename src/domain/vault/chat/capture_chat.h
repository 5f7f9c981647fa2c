// Where a capture's chat lies: <vault>/chats/captures/<the capture's path flattened>.jsonl, so
// that two captures of the same file name in different folders keep apart. Older versions
// named the file after the capture's file stem alone; such a file is moved to the new name
// the first time the capture's chat is opened.
#pragma once

#include <filesystem>
#include <string_view>

namespace vellumio::vault {

// The chat file under its current name: `capture_path` without a trailing ".md", split at
// every "/" and "\", empty and "." parts dropped, the rest joined with "__" (".." and any
// other text stay as they are, so the name never leaves the folder), plus ".jsonl".
std::filesystem::path capture_chat_file(const std::filesystem::path& vault_root,
                                        std::string_view capture_path);

// The chat file to use. When the current name does not exist but a legacy file
// (<file stem>.jsonl, "capture" when the path has no usable stem) does and is another file, the
// legacy file is renamed to the current name, logged at info level; when the rename fails a
// warning is logged and the legacy file is used in place for this call. Never fails.
std::filesystem::path capture_chat_path(const std::filesystem::path& vault_root,
                                        std::string_view capture_path);

}  // namespace vellumio::vault
