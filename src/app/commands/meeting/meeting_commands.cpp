#include "commands/meeting/meeting_commands.h"

#include "app/command.h"
#include "commands/meeting/speakers.h"
#include "commands/meeting/voice_enrollment.h"
#include "processing/speaker_review.h"
#include "settings/store.h"
#include "stt/diarization/diarization_download.h"
#include "stt/diarization/models.h"
#include "util/json.h"
#include "util/wire_json.h"

namespace vellumio::commands::meeting {
namespace {

using app::Managed;

Result<app::RawJson> map_answer(Result<std::vector<vault::markdown::SpeakerAttribution>> map) {
  if (!map) return std::unexpected(std::move(map.error()));
  return app::RawJson{vellumio::json::dump(speaker_map_json(*map))};
}

Status flag_command(const db::MeetingDatabase& db, const std::string& session_id,
                    std::string_view key, bool value) {
  return set_session_metadata_flag(db, session_id, key, value);
}

}  // namespace

void register_meeting_speaker_commands(app::CommandRegistry& registry) {
  registry.add(app::sync_command(
      "set_meeting_expected_speakers", {"meetingDatabase", "sessionId", "count"},
      [](Managed<db::MeetingDatabase> db, std::string session_id, std::optional<uint32_t> count)
          -> Status { return set_meeting_expected_speakers(*db, session_id, count); }));

  registry.add(app::sync_command(
      "get_meeting_stated_speakers", {"meetingDatabase", "sessionId"},
      [](Managed<db::MeetingDatabase> db, std::string session_id) -> Result<app::RawJson> {
        auto count = VL_TRY(get_meeting_stated_speakers(*db, session_id));
        return app::RawJson{count ? std::to_string(*count) : "null"};
      }));

  registry.add(app::sync_command(
      "get_speaker_review", {"meetingDatabase", "sessionId"},
      [](Managed<db::MeetingDatabase> db, std::string session_id) -> Result<app::RawJson> {
        auto review =
            VL_TRY(processing::build_speaker_review(*db, session_id, settings::get_settings()));
        nlohmann::ordered_json j;
        to_json(j, review);
        return app::RawJson{vellumio::json::dump(j)};
      }));

  registry.add(app::sync_command("confirm_speaker",
                                 {"meetingDatabase", "sessionId", "speakerLabel", "confirmedName"},
                                 [](Managed<db::MeetingDatabase> db, std::string session_id,
                                    std::string label, std::string name) -> Result<app::RawJson> {
                                   return map_answer(relabel_speaker(*db, session_id, label, name));
                                 }));

  registry.add(
      app::sync_command("dismiss_speaker_review", {"meetingDatabase", "sessionId"},
                        [](Managed<db::MeetingDatabase> db, std::string session_id) -> Status {
                          return flag_command(*db, session_id, kSpeakerReviewDismissedKey, true);
                        }));
  registry.add(
      app::sync_command("restore_speaker_review", {"meetingDatabase", "sessionId"},
                        [](Managed<db::MeetingDatabase> db, std::string session_id) -> Status {
                          return flag_command(*db, session_id, kSpeakerReviewDismissedKey, false);
                        }));
  registry.add(
      app::sync_command("mark_speaker_prompt_shown", {"meetingDatabase", "sessionId"},
                        [](Managed<db::MeetingDatabase> db, std::string session_id) -> Status {
                          return flag_command(*db, session_id, kSpeakerPromptShownKey, true);
                        }));

  registry.add(app::async_command(
      "assign_speaker",
      {"meetingDatabase", "sessionId", "speakerLabel", "personSlug", "displayName", "enrollVoice",
       "attendeeEmail"},
      [](Managed<db::MeetingDatabase> db, std::string session_id, std::string label,
         std::optional<std::string> person_slug, std::string display_name, bool enroll_voice,
         std::optional<std::string> attendee_email) -> Result<app::RawJson> {
        return map_answer(assign_speaker(*db, session_id, label, person_slug, display_name,
                                         enroll_voice, attendee_email));
      }));

  registry.add(app::async_command(
      "extract_voice_embedding",
      {"meetingDatabase", "sessionId", "speakerLabel", "personSlug", "displayName"},
      [](Managed<db::MeetingDatabase> db, std::string session_id, std::string label,
         std::string slug, std::string display_name) -> Status {
        return enroll_speaker_voice(*db, session_id, label, slug, display_name);
      }));

  registry.add(app::async_command("get_diarization_model_status", {}, []() -> Result<app::RawJson> {
    const auto dir = VL_TRY(stt::diarization_models_dir());
    const auto present = stt::diarization_models_present(dir);
    nlohmann::ordered_json j;
    j["segmentation_downloaded"] = present.segmentation;
    j["embedding_downloaded"] = present.embedding;
    // The front-end starts a background download only while this is false.
    j["is_downloading"] = stt::diarization_download_in_progress();
    return app::RawJson{vellumio::json::dump(j)};
  }));

  registry.add(app::async_command("download_diarization_models", {}, [](app::App& app) -> Status {
    return stt::ensure_diarization_models(app);
  }));
}

}  // namespace vellumio::commands::meeting
