// The record files of the cache folder that sync and sharing replace whole on every change
// ("sync-state.json", "share-links.json"): their stored text, and the keeping of a file that no
// longer decodes. Such a file reads as empty, so the next save would replace every entry it
// still holds with the one being saved; it is moved aside first instead.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/clock.h"
#include "util/error.h"
#include "util/log.h"

namespace vellumio::vault {

// The text of `path`; none when its metadata cannot be read (it does not exist). A file that
// exists but cannot be read as UTF-8 text (a folder in its place, invalid UTF-8) is the error
// `context` over the cause.
Result<std::optional<std::string>> read_cache_record_text(const std::filesystem::path& path,
                                                          std::string_view context);

// "<name>.corrupt-<YYYYMMDDTHHMMSSZ>" beside `path`, for the UTC time `now`.
std::filesystem::path corrupt_copy_path(const std::filesystem::path& path, Clock::Wall now);

// Renames `path` to its corrupt copy (a name already taken gets "-2", "-3", …) and logs a
// warning under `target` naming both files. Error: "moving aside <path>" over the rename's.
Status move_aside_undecodable(const std::filesystem::path& path, Clock::Wall now,
                              log::Target target);

}  // namespace vellumio::vault
