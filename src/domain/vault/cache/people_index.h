// The people index, "<cache>/people-index.json": which person an e-mail address belongs to,
// and each person's display name and whether a voice is enrolled, without opening every
// person page.
//
// File form (pretty JSON, keys in this order):
//   { "schema_version": 1, "rebuilt_at": "<RFC 3339, +00:00>",
//     "by_email": { "<address lower-cased>": "<slug>", ... },
//     "by_slug": { "<slug>": { "name": "...", "has_voice": false }, ... } }
// Readers must not rely on the order of the map entries (this writer sorts them by key so
// that rebuilds of an unchanged vault give the same bytes). The slug is the page's frontmatter
// `slug`, not its file name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "util/error.h"

namespace vellumio::vault::cache {

inline constexpr std::string_view kPeopleIndexFile = "people-index.json";

// One entry of `by_slug` (the people directory has a profile record of the same name in its
// own module).
struct PersonSummary {
  std::string name;
  bool has_voice = false;

  bool operator==(const PersonSummary&) const = default;
};

struct PeopleIndex {
  uint32_t schema_version = 1;
  std::string rebuilt_at;
  std::unordered_map<std::string, std::string> by_email;  // lower-cased address -> slug
  std::unordered_map<std::string, PersonSummary> by_slug;

  // The slug of the person with this address (lower-cased first), or null.
  const std::string* slug_for_email(std::string_view email) const;

  bool operator==(const PeopleIndex&) const = default;
};

// Reads the ".md" pages directly in "<vault>/people" (no subfolders) in listing order; a
// later page replaces an earlier one's entries with the same slug or address. A page that
// does not read is logged ("[people_index] skipping <path>: <error>") and left out. A missing
// folder gives empty maps; a folder that cannot be listed fails the build.
Result<PeopleIndex> build_people_index(const std::filesystem::path& vault_root);

Result<std::string> serialize_people_index(const PeopleIndex& index);
// Replaces "<cache>/people-index.json" through atomic_write.
Status write_people_index(const std::filesystem::path& cache_root, const PeopleIndex& index);
// Nothing when the file does not exist; otherwise the index or the read or JSON error.
Result<std::optional<PeopleIndex>> read_people_index(const std::filesystem::path& cache_root);
Result<PeopleIndex> parse_people_index(std::string_view text);

}  // namespace vellumio::vault::cache
