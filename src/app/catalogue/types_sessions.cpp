// The entries of one recorded session and its media: the session row with its kind, capture
// mode and provider policy, the session's stored model outputs, the scope and report of a media
// eviction pass, and the speaker attribution of a meeting.
#include "catalogue/event_types.h"
#include "catalogue/named_types.h"
#include "catalogue/type_exprs.h"
#include "catalogue/wire_entries.h"
#include "db/session.h"
#include "db/session_artifacts.h"
#include "db/session_updates.h"

namespace vellumio::catalogue {

// The session row's enumerations, for the fields that carry them.
template <>
inline constexpr const NamedType* wire_entry::named_as<db::SessionKind> = &types::SessionKind;
template <>
inline constexpr const NamedType* wire_entry::named_as<db::CaptureMode> = &types::CaptureMode;
template <>
inline constexpr const NamedType* wire_entry::named_as<db::ProviderPolicy> = &types::ProviderPolicy;
template <>
inline constexpr const NamedType* wire_entry::named_as<db::SessionRuntimeState> =
    &types::SessionRuntimeState;

namespace {

constexpr TypeExpr kSpeakerConfidence = reference(types::SpeakerConfidence);
constexpr TypeExpr kOptSpeakerConfidence = optional(kSpeakerConfidence);
constexpr TypeExpr kAttributionSource = reference(types::AttributionSource);
constexpr TypeExpr kOptAttributionSource = optional(kAttributionSource);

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

constinit const NamedType SessionKind = VELLUMIO_WIRE_ENTRY(db, SessionKind, "");
constinit const NamedType CaptureMode = VELLUMIO_WIRE_ENTRY(db, CaptureMode, "");
constinit const NamedType ProviderPolicy = VELLUMIO_WIRE_ENTRY(db, ProviderPolicy, "");
constinit const NamedType MeetingSession = VELLUMIO_WIRE_ENTRY(db, MeetingSession, "");
constinit const NamedType SessionArtifact = VELLUMIO_WIRE_ENTRY(db, SessionArtifact, "");
constinit const NamedType SessionRuntimeState = VELLUMIO_WIRE_ENTRY(db, SessionRuntimeState, "");
constinit const NamedType SessionLifecyclePayload =
    VELLUMIO_WIRE_ENTRY(db, SessionLifecyclePayload, "");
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
