/*
 * Collects every person page's slug, name, voice flag and addresses into two maps, and carries
 * those maps to and from their JSON file. Building and lookup lower-case addresses with the same
 * function, which is what lets them meet. Writing goes through the serializer and reading through
 * the parser. The parser is strict: one malformed entry fails the whole file, whereas building
 * leaves out a page that does not read.
 */
#include "vault/cache/people_index.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "util/json.h"
#include "util/log.h"
#include "util/text.h"
#include "vault/cache/index_file.h"
#include "vault/notes/person.h"

namespace vellumio::vault::cache {
namespace fs = std::filesystem;
using json::OrderedJson;

namespace {

// Sorts iterators rather than copies of the entries, so the map must outlive the result and take
// no insertions meanwhile: a rehash would invalidate them.
template <class Map>
std::vector<typename Map::const_iterator> sorted_entries(const Map& map) {
  std::vector<typename Map::const_iterator> out;
  out.reserve(map.size());
  for (auto it = map.begin(); it != map.end(); ++it) out.push_back(it);
  std::sort(out.begin(), out.end(), [](auto a, auto b) { return a->first < b->first; });
  return out;
}

}  // namespace

// The pointer leads into `by_email` and lasts only as long as that entry.
const std::string* PeopleIndex::slug_for_email(std::string_view email) const {
  auto it = by_email.find(text::to_lower_full(email));
  return it == by_email.end() ? nullptr : &it->second;
}

Result<PeopleIndex> build_people_index(const fs::path& vault_root) {
  PeopleIndex index;
  index.rebuilt_at = index_time_now();
  fs::path people = vault_root / "people";
  // Tested before listing, since opening an iterator on a missing folder would set `ec` and fail
  // the build.
  if (!metadata_readable(people)) return index;
  std::error_code ec;
  fs::directory_iterator it(people, ec);
  if (ec) return fail(os_error(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(os_error(ec));
    const fs::path& page = it->path();
    // The comparison is case-sensitive: "ana.MD" is passed over, as is a file named just ".md",
    // whose extension is empty.
    if (page.extension() != ".md") continue;
    auto read = read_person_frontmatter(page);
    if (!read) {
      log::warn("[people_index] skipping {}: {}", page.string(), read.error().message());
      continue;
    }
    const PersonFrontmatter& fm = read->frontmatter;
    // With two pages of slug "ana", the later one's name and voice flag stay, but the addresses of
    // both remain in `by_email`.
    index.by_slug[fm.slug] = PersonSummary{fm.name, fm.voice.has_value()};
    for (const std::string& email : fm.emails) index.by_email[text::to_lower_full(email)] = fm.slug;
  }
  // A failed increment makes the iterator equal to the end and leaves the loop; without this check
  // a partial index would pass for a complete one.
  if (ec) return fail(os_error(ec));
  return index;
}

Result<std::string> serialize_people_index(const PeopleIndex& index) {
  OrderedJson by_email = OrderedJson::object();
  for (auto entry : sorted_entries(index.by_email)) by_email[entry->first] = entry->second;
  OrderedJson by_slug = OrderedJson::object();
  for (auto entry : sorted_entries(index.by_slug)) {
    OrderedJson person;
    person["name"] = entry->second.name;
    person["has_voice"] = entry->second.has_voice;
    by_slug[entry->first] = std::move(person);
  }
  OrderedJson doc;
  doc["schema_version"] = index.schema_version;
  doc["rebuilt_at"] = index.rebuilt_at;
  doc["by_email"] = std::move(by_email);
  doc["by_slug"] = std::move(by_slug);
  return index_json_text(doc);
}

Status write_people_index(const fs::path& cache_root, const PeopleIndex& index) {
  // The text is complete before the file is touched, so a serialization failure leaves the
  // previous index in place.
  std::string bytes = VL_TRY_CTX(serialize_people_index(index), "serializing people-index");
  return write_index_file(cache_root, kPeopleIndexFile, bytes);
}

Result<PeopleIndex> parse_people_index(std::string_view text) {
  json::Json j = VL_TRY(json::parse(text));
  IndexHeader header = VL_TRY(read_index_header(j, "PeopleIndex", "by_email", true));
  VL_TRY(read_index_header(j, "PeopleIndex", "by_slug", true));
  PeopleIndex index;
  index.schema_version = header.schema_version;
  index.rebuilt_at = std::move(header.rebuilt_at);
  for (const auto& [email, slug] : j["by_email"].items()) {
    if (!slug.is_string())
      return fail("by_email.{}: invalid type: {}, expected a string", email, slug.type_name());
    // Keys are kept as stored, not lower-cased again; an address stored with capitals would never
    // be found by `slug_for_email`.
    index.by_email[email] = slug.get<std::string>();
  }
  for (const auto& [slug, person] : j["by_slug"].items()) {
    if (!person.is_object())
      return fail("by_slug.{}: invalid type: {}, expected struct PersonSummary", slug,
                  person.type_name());
    PersonSummary summary;
    summary.name = VL_TRY(with_prefix(json_text_field(person, "name"), "by_slug.{}", slug));
    auto voice = person.find("has_voice");
    // An absent flag is an error rather than false, and a null one fails the boolean test below.
    if (voice == person.end()) return fail("by_slug.{}: missing field `has_voice`", slug);
    if (!voice->is_boolean())
      return fail("by_slug.{}: invalid type for `has_voice`: {}, expected a boolean", slug,
                  voice->type_name());
    summary.has_voice = voice->get<bool>();
    index.by_slug[slug] = std::move(summary);
  }
  return index;
}

Result<std::optional<PeopleIndex>> read_people_index(const fs::path& cache_root) {
  auto text = VL_TRY(read_index_file(cache_root, kPeopleIndexFile));
  // Success with an empty optional, so callers test the result first and then the optional.
  if (!text) return std::optional<PeopleIndex>();
  return std::optional<PeopleIndex>(VL_TRY(parse_people_index(*text)));
}

}  // namespace vellumio::vault::cache
