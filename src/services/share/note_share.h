// Publishing a vault note under a public link: its text, with a title frontmatter when it has a
// title, as "shared/<slug>.md", recorded in the share-link store as a link of kind "note". The
// document is a snapshot; later edits of the note do not reach it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "share/meeting_share.h"
#include "share/registry/share_registry.h"
#include "util/clock.h"
#include "util/error.h"
#include "util/json.h"
#include "util/wire_record.h"

namespace vellumio::app {
class App;
}

namespace vellumio::share {

struct NoteShareOptions {
  std::optional<int64_t> expires_in_days;  // none: the link never expires

  bool operator==(const NoteShareOptions&) const = default;
};
VELLUMIO_WIRE_RECORD(NoteShareOptions, expires_in_days)

// An object whose `expires_in_days` is absent, null or an integer within signed 64 bits
// (other members ignored), or an array of exactly that one value. Anything else fails.
Result<NoteShareOptions> note_share_options_from_json(const json::Json& value);

// The published document: "---\ntitle: <title as a YAML value>\n---\n\n" and the text, or the
// text alone when the trimmed title is empty. The title value is the YAML writer's output for
// the title, trimmed; when the writer refuses the title (not UTF-8) the value is empty.
std::string note_share_document(std::string_view title, std::string_view markdown);

// What publishing a note answers: the keys of a meeting's share link, under the name the note's
// share dialog reads.
struct NoteShareLinkResult : ShareLinkResult {};
VELLUMIO_WIRE_RECORD(NoteShareLinkResult, slug, share_url, expires_at)

// Publishes the note `note_id` of the signed-in user's vault. Errors, the first ending it:
// "Failed to read note: <e>", share_s3_client's, "Failed to upload note: <e>", share_expiry's,
// share_cache_root's, "Failed to save note share link: <e>"; a failure after the upload deletes
// the uploaded document again. On success "share_link_created" is reported.
Result<NoteShareLinkResult> create_note_share_link(app::App& app, std::string_view note_id,
                                                   const NoteShareOptions& options,
                                                   const Clock& clock = SystemClock::instance());

// The active note links, of one note or of all, in the store's order. Errors:
// share_cache_root's, "Failed to read share links: <e>".
Result<std::vector<NoteShareLink>> list_note_share_links(
    const std::optional<std::string>& note_id, const Clock& clock = SystemClock::instance());

}  // namespace vellumio::share
