// Whole-file reads shared by every reader of vault and cache files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "util/error.h"

namespace vellumio {

// The whole file as UTF-8 text. A folder in its place is "Is a directory"; text that is not
// UTF-8 is "stream did not contain valid UTF-8", an invalid-data error (code
// std::errc::invalid_argument); other failures carry the system's text and code.
Result<std::string> read_utf8_file(const std::filesystem::path& file);

// The whole file's bytes; nothing when it does not exist. Errors: the system's text when its
// status cannot be read, "not a regular file", "cannot read the file". No context added.
Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& file);

}  // namespace vellumio
