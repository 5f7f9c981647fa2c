// Who an e-mail address belongs to, and a readable name made from an address when nobody is
// known: attendee suggestions, attendee pages and speaker review share these.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vellumio::graph {

// The slug the people index ("<cache>/people-index.json") maps the lower-cased address to;
// nothing when the address is unknown or the index is missing or unreadable.
std::optional<std::string> lookup_person_by_email(const std::filesystem::path& cache_root,
                                                  std::string_view email);

// The part before the first "@" (the whole text without one), with ".", "_", "-" and "+" as
// spaces, split into words at white space, each word's first character upper-cased and the
// rest lower-cased, joined with single spaces: "jane.doe+work@x.com" -> "Jane Doe Work".
std::string display_name_from_email(std::string_view email);

}  // namespace vellumio::graph
