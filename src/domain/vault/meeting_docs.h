// The documents routines stored with a meeting, as the meeting page lists them: every ".md"
// file of the meeting folder's ".routine-docs" directory. Only reads; creates nothing.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "vault/notes/generated_doc.h"

namespace vellumio::vault {

// Whether a directory entry's name is one of the listed documents: valid UTF-8, and an
// extension (the text after the last ".", none when that "." begins the name) of exactly "md".
bool is_meeting_doc_name(std::string_view file_name);

// The documents of `<meeting_dir>/.routine-docs`, in the order the directory gives them. None
// when that directory is missing, cannot be inspected or is not a directory. Errors: "list
// <dir>" over the system's error when it cannot be opened, and the system's text for an entry
// that cannot be read. A file that cannot be read as UTF-8, or that a link leads to outside the
// directory, is left out with the warning "[meeting-docs] could not read <path>: <error>".
Result<std::vector<MeetingDoc>> list_meeting_docs(const std::filesystem::path& meeting_dir);

}  // namespace vellumio::vault
