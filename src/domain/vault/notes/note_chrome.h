// Changing one chrome field (icon, cover, cover position) of a note page in its own file.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "util/error.h"
#include "vault/notes/note_frontmatter.h"

namespace vellumio::vault {

// Finds the note `note_id` (locate_note: the notes index, then the vault walk), reads its
// block, lets `change` set the one field it is about and writes the page back with
// write_note_page: the chrome keys first, then every other key in the order read, the body
// unchanged (a CRLF page comes back with LF breaks). A page whose block does not read (no
// delimiters, broken YAML, not a mapping) is not refused: it gains a fresh block holding only
// the change, and its whole former text, unchanged, becomes the body. Errors: the lookup's,
// "note '<id>' not found", "read note <path>: <system message>" (nothing written), the
// writer's. Takes no lock: notes have no other writer in the program.
Status change_note_chrome(const std::filesystem::path& user_scope, std::string_view note_id,
                          const std::function<void(NoteFrontmatter&)>& change);

// A cover position as stored: below 0 becomes 0, above 1 becomes 1.
double clamp_cover_position(double position);

}  // namespace vellumio::vault
