#include "graph/attendee_people.h"

#include <algorithm>

#include "graph/people_lookup.h"
#include "graph/research.h"
#include "mcp_core/people.h"
#include "util/contained.h"
#include "util/text.h"
#include "util/time.h"
#include "vault/notes/person.h"
#include "vault/rel_path.h"

namespace vellumio::graph {
namespace fs = std::filesystem;

namespace {

// `address` is lower-cased already (all of Unicode, as the people index keys are): the listed
// one is lower-cased the same way, so that ZOË@x.com is zoë@x.com too.
bool same_address(std::string_view listed, std::string_view address) {
  return text::to_lower_full(text::trim(listed)) == address;
}

bool lists_address(const std::vector<std::string>& emails, std::string_view address) {
  return std::ranges::any_of(emails,
                             [&](const std::string& e) { return same_address(e, address); });
}

// The slug of the first page on disk that lists `address`; nothing when none does or the pages
// cannot be read.
std::optional<std::string> slug_from_pages(const fs::path& vault_root, std::string_view address) {
  auto pages = mcp_core::person::load_all_from_disk(vault_root);
  if (!pages) return std::nullopt;
  for (const auto& page : *pages) {
    if (lists_address(page.emails, address)) return page.slug;
  }
  return std::nullopt;
}

// The slug of the first page on disk that lists no address and bears `name`, compared with
// white space runs as one space and letter case ignored: a person named before any address of
// theirs was known (a speaker named after them, a page written by hand). A page of that name
// with addresses of its own may be another person of the same name and is not taken.
std::optional<std::string> slug_of_addressless_namesake(const fs::path& vault_root,
                                                        std::string_view name) {
  const std::string wanted = normalize_topic(name);
  if (wanted.empty()) return std::nullopt;
  auto pages = mcp_core::person::load_all_from_disk(vault_root);
  if (!pages) return std::nullopt;
  for (const auto& page : *pages) {
    const bool addressless = std::ranges::all_of(
        page.emails, [](const std::string& e) { return text::trim(e).empty(); });
    if (addressless && normalize_topic(page.name) == wanted) return page.slug;
  }
  return std::nullopt;
}

enum class Change { None, Updated };

// Adds `address` to the existing page of `slug` under the page's lock. Nothing when the page
// cannot be read (or its slug names no plain file) or already lists the address.
Result<Change> add_address(const fs::path& people, const std::string& slug,
                           const std::string& address, const Clock& clock) {
  if (!vault::is_plain_file_name(slug)) return Change::None;
  // Also a page renamed outside the program: the slug is the one its frontmatter gives.
  const fs::path page_path = vault::person_page_of(people, slug);
  auto lock = vault::lock_person_path(page_path);
  // A page that is a link leading out of the people folder is not read (nor rewritten).
  auto within = Containment::open(people);
  if (!within) return Change::None;
  auto page = vault::read_person_frontmatter(page_path, &*within);
  if (!page) return Change::None;
  if (lists_address(page->frontmatter.emails, address)) return Change::None;
  page->frontmatter.emails.push_back(address);
  page->frontmatter.updated_at = time::format_rfc3339_utc_offset(clock.wall_now());
  VL_TRY(vault::write_person_page(page_path, page->frontmatter, page->body));
  return Change::Updated;
}

}  // namespace

Result<UpsertedPeople> upsert_attendee_people(const fs::path& vault_root,
                                              const fs::path& cache_root,
                                              const std::vector<AttendeeRecord>& attendees,
                                              const Clock& clock) {
  UpsertedPeople out;
  const fs::path people = vault_root / vault::kPeopleFolder;
  std::error_code ec;
  fs::create_directories(people, ec);
  if (ec) return fail(os_error(ec));

  for (const AttendeeRecord& attendee : attendees) {
    const std::string address = text::to_lower_full(text::trim(attendee.email));
    if (address.empty()) continue;

    std::string name = attendee.name ? std::string(text::trim(*attendee.name)) : std::string();
    if (name.empty()) name = display_name_from_email(attendee.email);

    std::optional<std::string> slug = lookup_person_by_email(cache_root, address);
    if (!slug) slug = slug_from_pages(vault_root, address);
    if (!slug) slug = slug_of_addressless_namesake(vault_root, name);
    if (slug) {
      if (VL_TRY(add_address(people, *slug, address, clock)) == Change::Updated) {
        out.updated.push_back(*slug);
      }
      continue;
    }

    auto folder_lock = vault::lock_person_path(people);
    std::string new_slug = VL_TRY(vault::unique_person_slug(people, name));
    {
      auto page_lock = vault::lock_person_path(people / (new_slug + ".md"));
      VL_TRY(vault::create_person_file(people, new_slug, name, address, clock));
    }
    out.created.push_back(std::move(new_slug));
  }
  return out;
}

}  // namespace vellumio::graph
