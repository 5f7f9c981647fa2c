/*
 * Maps an address to a person through the people index, or makes a display name from the address's
 * text alone.
 */
#include "graph/people_lookup.h"

#include "util/text.h"
#include "vault/cache/people_index.h"

namespace vellumio::graph {

std::optional<std::string> lookup_person_by_email(const std::filesystem::path& cache_root,
                                                  std::string_view email) {
  auto index = vault::cache::read_people_index(cache_root);
  // A failed read and an absent index both look like an unknown address, so callers can try other
  // sources.
  if (!index || !*index) return std::nullopt;
  auto it = (*index)->by_email.find(text::to_lower_full(email));
  if (it == (*index)->by_email.end()) return std::nullopt;
  return it->second;
}

std::string display_name_from_email(std::string_view email) {
  std::string local(email.substr(0, email.find('@')));
  for (char& c : local) {
    if (c == '.' || c == '_' || c == '-' || c == '+') c = ' ';
  }
  std::string out;
  for (std::string_view word : text::split_white_space(local)) {
    if (!out.empty()) out += ' ';
    size_t i = 0;
    // Moves i past the first character, however many bytes it has: "élan" becomes "Élan".
    text::decode_next(word, i);
    out += text::to_upper_full(word.substr(0, i));
    out += text::to_lower_full(word.substr(i));
  }
  return out;
}

}  // namespace vellumio::graph
