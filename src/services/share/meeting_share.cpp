/*
 * Publishes a meeting as a public link, lists such links and takes them down. Creating one reads
 * the session row and the meeting file, uploads the wanted media, then the rendered markdown, and
 * last saves an entry under the cache root; listing and revoking start from those entries. The
 * slug ties the parts together: object keys and the URL are built from it, so revoking can work
 * out the keys again. PublishedObjects keeps account of what went up: a key is recorded before its
 * upload, and a later failure goes through withdraw.
 */
#include "share/meeting_share.h"

#include <boost/pfr.hpp>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "app_handle/app.h"
#include "audio/dual_capture.h"
#include "db/meeting_database.h"
#include "db/session_folders.h"
#include "portable/portable.h"
#include "share/published_objects.h"
#include "sync/s3_client/s3_client.h"
#include "telemetry/analytics.h"
#include "util/log.h"
#include "vault/action_items.h"
#include "vault/markdown/meeting_file.h"
#include "vault/share_links.h"

namespace vellumio::share {

namespace {

namespace fs = std::filesystem;

constexpr log::Target kTarget{"vellumio_app_lib::commands::share"};

// Positions in ShareEntry::include, written by create_share_link and read back by revoke_share.
// The order is fixed by the entries already saved: a value put in the middle would shift the
// meaning of those after it.
enum Include : size_t {
  kSummary,
  kTranscript,
  kNotes,
  kActions,
  kDecisions,
  kSpeakers,
  kAudio,
  kVideo,
  kChapters
};

// One media kind of a meeting: what the warnings call it and what happens without it.
struct Media {
  std::string_view name;       // "video", "audio"
  std::string_view field;      // "video_path", "audio_path"
  std::string_view otherwise;  // "falling back to audio", "publishing without it"
};
constexpr Media kVideoMedia{"video", "video_path", "falling back to audio"};
constexpr Media kAudioMedia{"audio", "audio_path", "publishing without it"};

// The file a stored media path names, or nothing (with the warning) when there is none to
// publish: no stored path, a path the resolver refuses, or no file there.
std::optional<fs::path> media_file(const db::MeetingDatabase& db, std::string_view session_id,
                                   const std::optional<std::string>& stored, const Media& media) {
  if (!stored) {
    log::warn(kTarget, "[share] {} requested for session '{}' but it has no {}; {}", media.name,
              session_id, media.field, media.otherwise);
    return std::nullopt;
  }
  auto resolved = db::session_meeting_dir(db, session_id, *stored);
  if (!resolved) {
    log::warn(kTarget,
              "[share] {} requested for session '{}' but its stored path '{}' is not "
              "usable ({}); {}",
              media.name, session_id, *stored, resolved.error().message(), media.otherwise);
    return std::nullopt;
  }
  std::error_code ec;
  // With an error code the check does not throw: a path that cannot be examined counts as no file,
  // and the share goes on without this medium.
  if (!fs::exists(*resolved, ec)) {
    log::warn(kTarget,
              "[share] {} requested for session '{}' but no file at '{}' (stored as "
              "'{}'); {}",
              media.name, session_id, resolved->string(), *stored, media.otherwise);
    return std::nullopt;
  }
  return *resolved;
}

}  // namespace

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(ShareLinkResult);

// Up to the first record() an error can simply be returned, because this call has put nothing up
// yet. From there on each error must pass through published.withdraw, or objects already uploaded
// would stay public without a link entry. A new step that can fail has to follow the same rule.
Result<ShareLinkResult> create_share_link(app::App& app, std::string_view session_id,
                                          const ShareOptions& options, const Clock& clock) {
  auto db = app.try_get<db::MeetingDatabase>();
  if (!db) return fail("Failed to get session: the meetings database is not available");
  auto session = db->get_session(session_id);
  if (!session) return fail(std::move(session.error()).prefixed("Failed to get session"));
  // Two levels: an error above means the lookup itself failed, an empty value here means that
  // there is no such session.
  if (!*session) return fail("Session '{}' not found", session_id);
  if ((*session)->kind == db::SessionKind::kDictation)
    return fail("Share links are not available for dictation sessions");

  auto meeting_path = db::meeting_file_path(*db, session_id);
  if (!meeting_path)
    return fail(std::move(meeting_path.error()).prefixed("Failed to resolve meeting file"));
  std::error_code ec;
  if (!fs::exists(*meeting_path, ec))
    return fail("Meeting has no document yet \u2014 recording may still be in progress");
  auto meeting = vault::markdown::read_meeting_file(*meeting_path);
  if (!meeting) return fail(std::move(meeting.error()).prefixed("Failed to parse meeting file"));

  // A day count past the dates the clock can hold is refused before anything goes public.
  const FrozenClock instant(clock);
  // Creation and expiry come from one frozen instant, so a clock that ticks between the two calls
  // cannot change the span between them.
  const std::string created_at = share_now(instant);
  auto expires_at = share_expiry(options.expires_in_days, instant);
  if (!expires_at) return fail(std::move(expires_at.error()));

  // Made once for the whole share: the video, audio and markdown keys, the URL and the saved entry
  // all use this value.
  const std::string slug = new_share_slug(session_id, meeting_share_counter(), clock);
  auto client = VL_TRY(share_s3_client(app));
  const fs::path cache = VL_TRY(share_cache_root());
  // What an earlier share left public is taken down first.
  (void)retry_owed_takedowns(*client, cache, kTarget);
  PublishedObjects published(*client, kTarget, cache);

  bool video_published = false;
  bool video_has_sound = false;
  bool audio_published = false;
  // Both results are checked and then dropped. A scope or meeting folder that cannot be resolved
  // fails the whole request before any upload, whereas a single missing file further down only
  // makes media_file warn.
  if (options.include_video || options.include_audio) {
    if (auto scope = portable::user_scope_dir(); !scope)
      return fail(std::move(scope.error()).prefixed("Failed to get app data dir"));
    if (auto folder = db::resolve_session_folder(*db, session_id); !folder)
      return fail(std::move(folder.error()).prefixed("Failed to resolve meeting directory"));
  }
  if (options.include_video) {
    if (auto file = media_file(*db, session_id, (*session)->video_path, kVideoMedia)) {
      const std::string key = share_video_key(slug);
      // Recorded before the upload begins, so that withdraw knows the key even when the upload
      // fails partway. The audio and the markdown below keep the same order.
      if (auto recorded = published.record(key); !recorded)
        return published.withdraw(std::move(recorded.error()));
      auto put = client->upload_file(key, *file, kVideoContentType);
      if (!put)
        return published.withdraw(std::move(put.error()).prefixed("Failed to upload video"));
      video_published = true;
      // Where the meeting's audio could not be muxed into the recording, the audio file goes
      // up beside it, as it does without a video.
      auto sound = audio::video_has_audio(*file);
      // A failed probe counts as no sound, so the audio file is then uploaded too if it was asked
      // for.
      video_has_sound = sound && *sound;
    }
  }
  // Audio goes up only if no uploaded video already carries sound. With both options set, a video
  // with sound gives the video alone, a silent video gives both files, and a missing video file
  // gives the audio alone.
  if (options.include_audio && (!video_published || !video_has_sound)) {
    if (auto file = media_file(*db, session_id, (*session)->audio_path, kAudioMedia)) {
      const std::string key = share_audio_key(slug);
      if (auto recorded = published.record(key); !recorded)
        return published.withdraw(std::move(recorded.error()));
      auto put = client->upload_file(key, *file, kAudioContentType);
      if (!put)
        return published.withdraw(std::move(put.error()).prefixed("Failed to upload audio"));
      audio_published = true;
    }
  }

  vault::markdown::Frontmatter frontmatter = meeting->frontmatter;
  // The flags tell what this share uploaded, not what the meeting owns: beside a video with its
  // own sound has_audio is false, even if the meeting has an audio file. Only the copy is changed.
  frontmatter.has_audio = audio_published;
  frontmatter.has_video = video_published;
  std::optional<vault::ActionItemsFile> actions;
  // The action list lies in the folder of the meeting file. If it cannot be read, actions stays
  // empty and the share goes on.
  if (auto read = vault::read_action_items(meeting_path->parent_path())) actions = std::move(*read);
  const ShareBody body{meeting->summary, meeting->notes, meeting->chapters, meeting->transcript};
  auto markdown = render_share_markdown(frontmatter, body, actions, options);
  if (!markdown)
    return published.withdraw(std::move(markdown.error()).prefixed("Failed to redact markdown"));

  const std::string markdown_key = share_markdown_key(slug);
  if (auto recorded = published.record(markdown_key); !recorded)
    return published.withdraw(std::move(recorded.error()));
  // The document goes up after the media, so once it can be read the files its flags announce are
  // already there.
  auto put = client->put_object(markdown_key, *markdown, kMarkdownContentType);
  if (!put)
    return published.withdraw(std::move(put.error()).prefixed("Failed to upload share link"));

  // expires_at holds two levels: the error was handled above, and the value left may still be
  // empty, which means a link without an expiry.
  ShareLinkResult result{slug, share_url(slug), *expires_at};
  vault::ShareEntry entry;
  entry.kind = vault::ShareKind::kSession;
  entry.target_id = std::string(session_id);
  entry.link_id = new_share_link_id(kMeetingLinkPrefix, meeting_share_counter(), clock);
  entry.object_key = markdown_key;
  entry.created_at = created_at;
  entry.expires_at = result.expires_at;
  entry.include[kSummary] = options.include_summary;
  entry.include[kTranscript] = options.include_transcript;
  entry.include[kNotes] = options.include_notes;
  entry.include[kActions] = options.include_actions;
  entry.include[kDecisions] = options.include_decisions;
  entry.include[kSpeakers] = options.include_speakers;
  entry.include[kAudio] = options.include_audio;  // as asked: revoking then tries the WAV
  // As uploaded, unlike the audio flag: a video that was asked for but had no file is saved as
  // false, and revoking does not try its key.
  entry.include[kVideo] = video_published;
  entry.include[kChapters] = options.include_chapters;

  // Without an entry revoke_share could not find the slug and the link would not be listed, so a
  // failed save takes the uploaded objects down again.
  if (auto saved = vault::insert_share_entry(cache, slug, std::move(entry)); !saved)
    return published.withdraw(std::move(saved.error()).prefixed("Failed to save share link"));
  // Must come after the save: from here the entry answers for the objects, and they no longer
  // count as leftovers of an unfinished share.
  published.published();

  telemetry::track_app_event(app, "share_link_created",
                             {{"kind", "meeting"},
                              {"has_expiry", result.expires_at.has_value()},
                              {"includes_transcript", options.include_transcript},
                              {"includes_audio", options.include_audio},
                              {"includes_video", video_published}});
  return result;
}

// Works from the saved entries alone and does not ask the object store. One value of `now` judges
// all entries, so two links with the same expiry cannot be treated differently within a list.
Result<std::vector<ShareLink>> list_share_links(const std::optional<std::string>& session_id,
                                                const Clock& clock) {
  const fs::path cache = VL_TRY(share_cache_root());
  const std::string now = share_now(clock);
  auto links = vault::load_share_links(cache);
  if (!links) return fail(std::move(links.error()).prefixed("Failed to read share links"));
  std::vector<ShareLink> out;
  for (const auto& [slug, entry] : links->by_token)
    if (is_active_share_entry(entry, vault::ShareKind::kSession, session_id, now))
      out.push_back(share_link_from_entry(slug, entry));
  return out;
}

// The caller supplies the text put before a failed markdown deletion. Once that deletion has
// succeeded the call returns success: later failures are logged or left to the owed take-downs.
Status revoke_share(app::App& app, std::string_view slug, std::string_view markdown_delete_error,
                    const Clock& clock) {
  const fs::path cache = VL_TRY(share_cache_root());
  auto found = find_share_entry(cache, slug);
  if (!found) return fail(std::move(found.error()).prefixed("Failed to look up share link"));
  if (!*found) return fail("Share link '{}' not found", slug);
  auto client = VL_TRY(share_s3_client(app));
  // The document goes first. If its deletion fails, nothing else has been touched and the entry is
  // not marked, so the same call can be made again.
  if (auto gone = client->delete_object(share_markdown_key(slug)); !gone)
    return fail(std::move(gone.error()).prefixed(markdown_delete_error));
  // The media a link asked for is public as long as its object exists, whichever command
  // takes the link down: one whose deletion fails is owed and tried again until it goes.
  const auto& include = (*found)->include;
  std::vector<std::string> media;
  // A flag missing from the entry counts as not asked for. For a share with both options set and a
  // video with sound, both flags are true, so the audio key is tried too although no audio was
  // uploaded.
  if (include[kAudio].value_or(false)) media.push_back(share_audio_key(slug));
  if (include[kVideo].value_or(false)) media.push_back(share_video_key(slug));
  // Uses the failure path of a share for revoking: the keys are recorded as if just put up, and
  // the withdraw below takes them down. The error passed there is only the argument it needs, and
  // its result is dropped.
  PublishedObjects left(*client, kTarget, cache);
  for (auto& key : media) {
    if (auto recorded = left.record(key); !recorded)
      log::warn(kTarget, "[share] take-down of '{}' not recorded: {}", key,
                recorded.error().message());
  }
  // The media keys are recorded before the link is marked and deleted after it. A failed mark is
  // only logged, because the document is already gone by now.
  if (auto marked = mark_share_revoked(cache, slug, clock); !marked)
    log::warn(kTarget, "[share] link '{}' deleted but not marked revoked: {}", slug,
              marked.error().message());
  (void)left.withdraw(Error("revoked"));
  (void)retry_owed_takedowns(*client, cache, kTarget);
  return {};
}

}  // namespace vellumio::share
