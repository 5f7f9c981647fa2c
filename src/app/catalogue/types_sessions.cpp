// The entries of one recorded session and its media: the session row with its kind, capture
// mode and provider policy, the session's stored model outputs, the scope and report of a media
// eviction pass, and the speaker attribution of a meeting.
#include "catalogue/named_types.h"
#include "catalogue/type_exprs.h"

namespace vellumio::catalogue {
namespace {

constexpr TypeExpr kSessionKind = reference(types::SessionKind);
constexpr TypeExpr kCaptureMode = reference(types::CaptureMode);
constexpr TypeExpr kProviderPolicy = reference(types::ProviderPolicy);
constexpr TypeExpr kSpeakerConfidence = reference(types::SpeakerConfidence);
constexpr TypeExpr kOptSpeakerConfidence = optional(kSpeakerConfidence);
constexpr TypeExpr kAttributionSource = reference(types::AttributionSource);
constexpr TypeExpr kOptAttributionSource = optional(kAttributionSource);

constexpr VariantDescription kSessionKindVariants[] = {
    {"meeting", ""},         {"dictation", ""}, {"voice_memo", ""},
    {"recorded_import", ""}, {"recording", ""},
};
constexpr VariantDescription kCaptureModeVariants[] = {
    {"microphone", ""}, {"system_audio", ""}, {"dual", ""}, {"imported_audio", ""}};
constexpr VariantDescription kProviderPolicyVariants[] = {
    {"manual", ""},     {"prefer_local", ""}, {"prefer_cloud", ""},
    {"local_only", ""}, {"cloud_only", ""},
};

// Every key is always present; a value the session lacks is null.
constexpr FieldDescription kMeetingSessionFields[] = {
    {"id", kText},
    {"kind", kSessionKind},
    {"title", kOptText},
    {"capture_mode", kCaptureMode},
    {"provider_policy", kProviderPolicy},
    {"started_at", kText},
    {"ended_at", kOptText},
    {"duration_seconds", kOptFloat64},
    {"status", kText},
    {"audio_path", kOptText},
    {"audio_format", kText},
    {"sample_rate", kInt64},
    {"channels", kInt64},
    {"file_size_bytes", kOptInt64},
    {"video_path", kOptText},
    {"video_format", kOptText},
    {"video_codec", kOptText},
    {"video_width", kOptInt64},
    {"video_height", kOptInt64},
    {"video_frame_rate", kOptFloat64},
    {"video_file_size_bytes", kOptInt64},
    {"notes", kOptText},
    {"mic_audio_path", kOptText},
    {"system_audio_path", kOptText},
    {"stt_provider", kText},
    {"metadata", kOptText},
    {"file_path", kOptText},
    {"folder_id", kOptText},
    {"content_type", kText},
    {"deleted_at", kOptText},
    {"created_at", kText},
    {"updated_at", kText},
    {"calendar_event_id", kOptText},
    {"calendar_provider", kOptText},
    {"calendar_link_confidence", kOptFloat64},
    {"media_evicted_at", kOptText, false, false,
     " ISO 8601 UTC time stamp at which the session's local media (audio and video files) were\n"
     " evicted automatically after a confirmed cloud upload. Null means never evicted."},
};

constexpr FieldDescription kSessionArtifactFields[] = {
    {"id", kText},           {"session_id", kText}, {"kind", kText},
    {"content", kText},      {"model", kOptText},   {"provider_id", kOptText},
    {"prompt_id", kOptText}, {"created_at", kText}, {"updated_at", kText},
};

constexpr VariantDescription kMediaScopeVariants[] = {
    {"all", " Audio and video together."},
    {"videoOnly", " Video containers only; every audio artifact is left on disk."},
    {"superseded",
     " Only media the session record no longer points at.\n"
     " The capture pipeline only adds files: each stage writes a new full-length file beside its "
     "input and never deletes the input, so a session whose capture went through a recovery "
     "keeps the earlier raw captures although the spliced file that replaced them is what every "
     "reader uses.\n"
     " Superseded is decided by what the session record still references, never by file name or "
     "pipeline order: a crash between the splice and the database update that repoints "
     "`audio_path` leaves the old file as the only one anything can read, and a name-based rule "
     "would delete it."},
};

constexpr FieldDescription kEvictReportFields[] = {
    {"files", kListText, false, false,
     " The deleted media, or for a preview the media that would be deleted, as names relative\n"
     " to the session folder (\"abc123.wav\", \"stems/mic.wav\")."},
    {"total_bytes", kUint64},
    {"sync_blocked", kListText, false, false,
     " Media that was found but skipped because it has no confirmed cloud upload, as names\n"
     " relative to the session folder."},
    {"sync_blocked_reasons", kMapTextToText, false, false,
     " For each entry of `sync_blocked`, why it waits for an upload."},
};

constexpr VariantDescription kSpeakerConfidenceVariants[] = {
    {"high", ""}, {"medium", ""}, {"low", ""}};
constexpr VariantDescription kAttributionSourceVariants[] = {
    {"deterministic", ""}, {"llm", ""}, {"enrollment", ""}, {"manual", ""}};

constexpr FieldDescription kSpeakerAttributionFields[] = {
    {"label", kText},
    {"name", kOptText, true},
    {"role", kOptText, true},
    {"confidence", kOptSpeakerConfidence, true},
    {"source", kOptAttributionSource, true},
    {"slug", kOptText, true, false,
     " Person slug behind `name` when the attribution came from a voice match.\n"
     " It lets the review card link a confirmation to the existing person instead of guessing "
     "the slug back from the display name."},
};

}  // namespace

namespace types {

constinit const NamedType SessionKind =
    enumeration_type("SessionKind", fnv1a64("vellumio::db::SessionKind"), "",
                     "src/domain/db/session.h:16:1", kSessionKindVariants);
constinit const NamedType CaptureMode =
    enumeration_type("CaptureMode", fnv1a64("vellumio::db::CaptureMode"), "",
                     "src/domain/db/session.h:17:1", kCaptureModeVariants);
constinit const NamedType ProviderPolicy =
    enumeration_type("ProviderPolicy", fnv1a64("vellumio::db::ProviderPolicy"), "",
                     "src/domain/db/session.h:18:1", kProviderPolicyVariants);
constinit const NamedType MeetingSession =
    record_type("MeetingSession", fnv1a64("vellumio::db::MeetingSession"), "",
                "src/domain/db/session.h:50:1", kMeetingSessionFields);
constinit const NamedType SessionArtifact =
    record_type("SessionArtifact", fnv1a64("vellumio::db::SessionArtifact"), "",
                "src/domain/db/session_artifacts.h:18:1", kSessionArtifactFields);
constinit const NamedType MediaScope = enumeration_type(
    "MediaScope", fnv1a64("vellumio::vault::MediaScope"),
    " Which subset of a session's media a pass targets.\n"
    " Video is by far the cheaper half to give up (a meeting keeps one video container but "
    "several full-fidelity audio stems), yet it is the half a user is most often willing to "
    "lose; splitting the two lets someone reclaim the video without giving up the audio that "
    "re-processing, diarization and speaker attribution all read back.",
    "src/domain/vault/media/eviction.h:29:1", kMediaScopeVariants);
constinit const NamedType EvictReport =
    record_type("EvictReport", fnv1a64("vellumio::vault::EvictReport"),
                " Result of an eviction pass (or a dry-run preview of one).",
                "src/domain/vault/media/eviction.h:46:1", kEvictReportFields);
constinit const NamedType SpeakerConfidence =
    enumeration_type("SpeakerConfidence", fnv1a64("vellumio::markdown::SpeakerConfidence"), "",
                     "src/domain/vault/markdown/meeting_people.h:35:1", kSpeakerConfidenceVariants);
constinit const NamedType AttributionSource =
    enumeration_type("AttributionSource", fnv1a64("vellumio::markdown::AttributionSource"), "",
                     "src/domain/vault/markdown/meeting_people.h:31:1", kAttributionSourceVariants);
constinit const NamedType SpeakerAttribution =
    record_type("SpeakerAttribution", fnv1a64("vellumio::markdown::SpeakerAttribution"), "",
                "src/domain/vault/markdown/meeting_people.h:94:1", kSpeakerAttributionFields);

}  // namespace types
}  // namespace vellumio::catalogue
