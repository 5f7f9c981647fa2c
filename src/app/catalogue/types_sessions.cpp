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
#include "vault/markdown/meeting_people.h"
#include "vault/media/eviction.h"

namespace vellumio::catalogue {

// The session row's enumerations, for the fields that carry them.
VELLUMIO_WIRE_NAMED_AS(db::SessionKind, types::SessionKind)
VELLUMIO_WIRE_NAMED_AS(db::CaptureMode, types::CaptureMode)
VELLUMIO_WIRE_NAMED_AS(db::ProviderPolicy, types::ProviderPolicy)
// The speaker attribution's enumerations.
VELLUMIO_WIRE_NAMED_AS(vault::markdown::SpeakerConfidence, types::SpeakerConfidence)
VELLUMIO_WIRE_NAMED_AS(vault::markdown::AttributionSource, types::AttributionSource)
VELLUMIO_WIRE_NAMED_AS(db::SessionRuntimeState, types::SessionRuntimeState)

namespace types {

constinit const NamedType SessionKind = VELLUMIO_WIRE_ENTRY(db, SessionKind, "");
constinit const NamedType CaptureMode = VELLUMIO_WIRE_ENTRY(db, CaptureMode, "");
constinit const NamedType ProviderPolicy = VELLUMIO_WIRE_ENTRY(db, ProviderPolicy, "");
constinit const NamedType MeetingSession = VELLUMIO_WIRE_ENTRY(db, MeetingSession, "");
constinit const NamedType SessionArtifact = VELLUMIO_WIRE_ENTRY(db, SessionArtifact, "");
constinit const NamedType SessionRuntimeState = VELLUMIO_WIRE_ENTRY(db, SessionRuntimeState, "");
constinit const NamedType SessionLifecyclePayload =
    VELLUMIO_WIRE_ENTRY(db, SessionLifecyclePayload, "");
constinit const NamedType MediaScope = VELLUMIO_WIRE_ENTRY(
    vault, MediaScope,
    " Which subset of a session's media a pass targets.\n"
    " Video is by far the cheaper half to give up (a meeting keeps one video container but "
    "several full-fidelity audio stems), yet it is the half a user is most often willing to "
    "lose; splitting the two lets someone reclaim the video without giving up the audio that "
    "re-processing, diarization and speaker attribution all read back.");
constinit const NamedType EvictReport = VELLUMIO_WIRE_ENTRY(
    vault, EvictReport, " Result of an eviction pass (or a dry-run preview of one).");
// The speaker records keep the identity of the module they were first described in.
constinit const NamedType SpeakerConfidence = wire_type<vault::markdown::SpeakerConfidence>(
    "SpeakerConfidence", fnv1a64("vellumio::markdown::SpeakerConfidence"), "");
constinit const NamedType AttributionSource = wire_type<vault::markdown::AttributionSource>(
    "AttributionSource", fnv1a64("vellumio::markdown::AttributionSource"), "");
constinit const NamedType SpeakerAttribution = wire_type<vault::markdown::SpeakerAttribution>(
    "SpeakerAttribution", fnv1a64("vellumio::markdown::SpeakerAttribution"), "");

}  // namespace types
}  // namespace vellumio::catalogue
