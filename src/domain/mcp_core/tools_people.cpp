// People tools: search over the vault's person pages by name, slug and e-mail, and reading one
// person. Person pages are the ".md" files directly in "<vault>/people".
#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <vector>

#include "mcp_core/meeting_lookup.h"
#include "mcp_core/people.h"
#include "mcp_core/tool_args.h"
#include "mcp_core/tool_impls.h"
#include "util/contained.h"
#include "util/log.h"
#include "util/text.h"
#include "vault/cache/index_file.h"
#include "vault/folders/folder_kind.h"
#include "vault/notes/person.h"

namespace vellumio::mcp_core::person {
namespace {

namespace fs = std::filesystem;

// A person page: an entry whose extension is exactly "md" (so "Alex.MD" is not one, and
// ".md" has no extension at all).
bool is_person_file_name(const fs::path& name) { return name.extension().native() == ".md"; }

}  // namespace

fs::path people_root(const fs::path& vault_root) { return vault_root / "people"; }

Result<std::vector<vault::PersonFrontmatter>> load_all_from_disk(const fs::path& vault_root) {
  const fs::path folder = people_root(vault_root);
  std::vector<vault::PersonFrontmatter> people;
  if (!vault::cache::metadata_readable(folder)) return people;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // Callers show this message alone, so the system's reason stands in it.
  auto listing_failed = [&] {
    return fail("listing {}: {}", vault::lossy_path_text(folder), os_error(ec).message());
  };
  if (ec) return listing_failed();
  auto within = Containment::open(folder);
  if (!within) return fail(std::move(within.error()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& file = it->path();
    if (!is_person_file_name(file.filename())) continue;
    if (!lies_within(file, folder)) {
      log::warn("[person::load_all_from_disk] {}: outside the people folder", file.string());
      continue;
    }
    auto page = vault::read_person_frontmatter(file, &*within);
    if (!page) {
      log::warn("[person::load_all_from_disk] {}: {}", file.string(), page.error().message());
      continue;
    }
    people.push_back(std::move(page->frontmatter));
  }
  if (ec) return listing_failed();
  return people;
}

}  // namespace vellumio::mcp_core::person

namespace vellumio::mcp_core::tools {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

using person::people_root;

Json person_json(const vault::PersonFrontmatter& p) {
  Json o = Json::object();
  o["slug"] = p.slug;
  o["name"] = p.name;
  o["emails"] = p.emails;
  o["created_at"] = p.created_at;
  o["updated_at"] = p.updated_at;
  return o;
}

// A slug names one plain file in the people folder: no separator, no drive prefix.
bool is_plain_slug(std::string_view slug) {
  if (slug.find_first_of("/\\") != std::string_view::npos) return false;
  const bool drive = slug.size() >= 2 && slug[1] == ':' &&
                     ((slug[0] >= 'A' && slug[0] <= 'Z') || (slug[0] >= 'a' && slug[0] <= 'z'));
  return !drive;
}

}  // namespace

Result<nlohmann::json> find_people(const ToolRoots& roots, const nlohmann::json& args) {
  const std::string query = text::to_lower_full(VL_TRY(required_text(args, "query")));
  auto people = VL_TRY(person::load_all_from_disk(roots.vault_root));
  auto matches = [&](const std::string& value) {
    return text::to_lower_full(value).find(query) != std::string::npos;
  };
  Json result = Json::array();
  for (const auto& person : people) {
    bool keep = matches(person.name) || matches(person.slug) ||
                std::any_of(person.emails.begin(), person.emails.end(), matches);
    if (keep) result.push_back(person_json(person));
  }
  return tool_text_result(result);
}

Result<nlohmann::json> read_person(const ToolRoots& roots, const nlohmann::json& args) {
  const std::string slug = VL_TRY(required_text(args, "slug"));
  if (!is_plain_slug(slug)) return fail("person not found: {}", slug);
  const fs::path folder = people_root(roots.vault_root);
  // Also a page renamed outside the program (an editor names it after its title): find_people
  // and the window's People section give the slug its frontmatter holds.
  const fs::path file = vault::person_page_of(folder, slug);
  // A page that is a link leading out of the people folder is not a person of this vault.
  if (!vault::cache::metadata_readable(file) || !lies_within(file, folder))
    return fail("person not found: {}", slug);
  auto within = Containment::open(folder);
  if (!within) return fail("person not found: {}", slug);
  auto page = vault::read_person_frontmatter(file, &*within);
  if (!page) return fail("reading person {}: {}", slug, page.error().message());
  Json result = person_json(page->frontmatter);
  result["body"] = std::move(page->body);
  return tool_text_result(result);
}

}  // namespace vellumio::mcp_core::tools
