// Loading every person page of a vault: the people tools search the result, and the desktop
// program's speaker attribution, attendee pages and imports read the same list.
#pragma once

#include <filesystem>
#include <vector>

#include "util/error.h"
#include "vault/notes/person.h"

namespace vellumio::mcp_core::person {

// "<vault>/people", the folder of person pages.
std::filesystem::path people_root(const std::filesystem::path& vault_root);

// The frontmatter of every person page ("<vault>/people/<slug>.md", directly in the folder)
// that reads, in the order the folder lists them; nothing sorted or de-duplicated, bodies
// dropped. A page that does not read, or that is a link leading out of the people folder, is
// skipped with a warning. No people folder: an empty list. A folder that cannot be listed,
// even part-way, is an error and nothing is returned.
Result<std::vector<vault::PersonFrontmatter>> load_all_from_disk(
    const std::filesystem::path& vault_root);

}  // namespace vellumio::mcp_core::person
