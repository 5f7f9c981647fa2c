/*
 * Publishing runs in a fixed order: read the note, render it, fix the dates, get the storage
 * client and cache, retry owed take-downs, record the key, upload, save the registry entry, and
 * only then drop the key from the owed list. Failures up to recording the key return with nothing
 * uploaded; later ones go through PublishedObjects::withdraw. Listing touches no storage and
 * filters the share-link store by the current time.
 */
#include "share/note_share.h"

#include <boost/pfr.hpp>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "app_handle/app.h"
#include "share/published_objects.h"
#include "sync/s3_client/s3_client.h"
#include "telemetry/analytics.h"
#include "util/json_fields.h"
#include "util/log.h"
#include "util/text.h"
#include "util/yaml.h"
#include "vault/notes/notes.h"
#include "vault/share_links.h"

namespace vellumio::share {

// The base's members, every one of them: PFR cannot count the members of a derived struct.
static_assert(wire::member_count<NoteShareLinkResult> == wire::member_count<ShareLinkResult>,
              "NoteShareLinkResult: a member of ShareLinkResult is missing from its list");

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(NoteShareOptions);

namespace {

namespace fs = std::filesystem;

constexpr log::Target kTarget{"vellumio_app_lib::commands::note_share"};

}  // namespace

// `days` starts as JSON null, so an absent member, {"expires_in_days":null} and [null] all end as
// no expiry, while [7] and {"expires_in_days":7} both give 7. The sign is not checked here;
// share_expiry judges the range.
Result<NoteShareOptions> note_share_options_from_json(const json::Json& value) {
  json::Json days;
  if (value.is_array()) {
    if (value.size() != 1)
      return fail("invalid length {}, expected struct NoteShareOptions with 1 element",
                  value.size());
    days = value[0];
  } else if (value.is_object()) {
    if (auto it = value.find("expires_in_days"); it != value.end()) days = *it;
  } else {
    return fail(json::invalid_type(value, "struct NoteShareOptions"));
  }
  NoteShareOptions options;
  if (!days.is_null()) {
    int64_t n = 0;
    VL_TRY(json::value_as(days, n));
    options.expires_in_days = n;
  }
  return options;
}

std::string note_share_document(std::string_view title, std::string_view markdown) {
  if (text::trim(title).empty()) return std::string(markdown);
  std::string value;
  // The writer gets the title untrimmed; the outer trim only strips whitespace around the emitted
  // value, such as a line end that would break the frontmatter.
  if (auto yaml = yaml::emit(yaml::Node::string(std::string(title))))
    value = std::string(text::trim(*yaml));
  else
    log::warn(kTarget, "[share] note title not written as YAML: {}", yaml.error().message());
  std::string out;
  // The fixed pieces take 11 + 6 = 17 bytes, so 20 spare bytes let the appends run without
  // reallocating.
  out.reserve(value.size() + markdown.size() + 20);
  out += "---\ntitle: ";
  out += value;
  out += "\n---\n\n";
  out += markdown;
  return out;
}

Result<NoteShareLinkResult> create_note_share_link(app::App& app, std::string_view note_id,
                                                   const NoteShareOptions& options,
                                                   const Clock& clock) {
  auto note = vault::get_note(note_id);
  if (!note) return fail(std::move(note.error()).prefixed("Failed to read note"));
  const std::string document = note_share_document(note->note.title, note->markdown);
  // A day count past the dates the clock can hold is refused before anything goes public.
  const FrozenClock instant(clock);
  // Creation and expiry both read `instant`, so a 7-day link expires exactly 7 * 86,400 seconds
  // after its created_at.
  const std::string created_at = share_now(instant);
  auto expires_at = share_expiry(options.expires_in_days, instant);
  if (!expires_at) return fail(std::move(expires_at.error()));
  const std::string slug = new_share_slug(note_id, note_share_counter(), clock);
  auto client = VL_TRY(share_s3_client(app));
  const fs::path cache = VL_TRY(share_cache_root());
  // What an earlier share left public is taken down first.
  (void)retry_owed_takedowns(*client, cache, kTarget);
  PublishedObjects published(*client, kTarget, cache);

  const std::string key = share_markdown_key(slug);
  // The key must be on the owed list before the upload: if the process dies in between, a later
  // retry still finds the object and deletes it.
  VL_TRY(published.record(key));
  auto put = client->put_object(key, document, kMarkdownContentType);
  // Withdrawn even though the upload failed, since a put that reports an error may still have
  // stored the object.
  if (!put) return published.withdraw(std::move(put.error()).prefixed("Failed to upload note"));

  NoteShareLinkResult result{{slug, share_url(slug), *expires_at}};
  vault::ShareEntry entry;
  entry.kind = vault::ShareKind::kNote;
  entry.target_id = std::string(note_id);
  // Draws a second number from the counter the slug used: with no other create running, a slug
  // made with 4 is followed by a link id ending in 5.
  entry.link_id = new_share_link_id(kNoteLinkPrefix, note_share_counter(), clock);
  entry.object_key = key;
  entry.created_at = created_at;
  entry.expires_at = result.expires_at;

  if (auto saved = vault::insert_share_entry(cache, slug, std::move(entry)); !saved)
    return published.withdraw(std::move(saved.error()).prefixed("Failed to save note share link"));
  // Only after the entry is saved; dropping the key earlier could leave a public object that
  // neither the registry nor the owed list knows.
  published.published();

  telemetry::track_app_event(app, "share_link_created",
                             {{"kind", "note"}, {"has_expiry", result.expires_at.has_value()}});
  return result;
}

Result<std::vector<NoteShareLink>> list_note_share_links(const std::optional<std::string>& note_id,
                                                         const Clock& clock) {
  const fs::path cache = VL_TRY(share_cache_root());
  // Read once, so every entry is judged against the same moment.
  const std::string now = share_now(clock);
  auto links = vault::load_share_links(cache);
  if (!links) return fail(std::move(links.error()).prefixed("Failed to read share links"));
  std::vector<NoteShareLink> out;
  for (const auto& [slug, entry] : links->by_token)
    if (is_active_share_entry(entry, vault::ShareKind::kNote, note_id, now))
      out.push_back(note_share_link_from_entry(slug, entry));
  return out;
}

}  // namespace vellumio::share
