// The settings record's entry and the named types that belong to single settings or to the
// settings and shortcut commands. Each settings record's field list is built row for row from
// its field table (VELLUMIO_APP_SETTINGS_FIELDS and the nested records' tables): the key, the
// type from the member's C++ type and whether a stored object may lack the key come from the
// row, and only the fields' notes are written here. Each enumeration's variants are its wire
// names (settings::EnumInfo), so a field or a value added to a table reaches the catalogue.
#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "catalogue/named_types.h"
#include "catalogue/type_exprs.h"
#include "catalogue/wire_entries.h"
#include "commands/settings/settings_commands.h"
#include "settings/app_settings.h"
#include "shortcut/bindings.h"

namespace vellumio::catalogue {

// The catalogue's entry of each settings record and enumeration a field reaches.
#define VELLUMIO_SETTINGS_NAMED(T) VELLUMIO_WIRE_NAMED_AS(settings::T, types::T)
// Each line pairs the C++ type in `settings` with the entry of the same spelling in `types`, so
// the name must exist in both namespaces. The lines stand before the field lists because
// settings_field<T> takes a member's type through wire_entry::kExpr<T>. A new nested record or
// enumeration needs a line here as well as its entry near the end of the file. AppSettings has no
// line, being the outer record whose members reach the others.
VELLUMIO_SETTINGS_NAMED(ShortcutBinding)
VELLUMIO_SETTINGS_NAMED(PostProcessProvider)
VELLUMIO_SETTINGS_NAMED(MeetingSttProvider)
VELLUMIO_SETTINGS_NAMED(LLMPrompt)
VELLUMIO_SETTINGS_NAMED(EventFilters)
VELLUMIO_SETTINGS_NAMED(HarnessSettings)
VELLUMIO_SETTINGS_NAMED(SoundTheme)
VELLUMIO_SETTINGS_NAMED(OverlayPosition)
VELLUMIO_SETTINGS_NAMED(LogLevel)
VELLUMIO_SETTINGS_NAMED(ModelUnloadTimeout)
VELLUMIO_SETTINGS_NAMED(RecordingRetentionPeriod)
VELLUMIO_SETTINGS_NAMED(PasteMethod)
VELLUMIO_SETTINGS_NAMED(ClipboardHandling)
VELLUMIO_SETTINGS_NAMED(AutoSubmitKey)
VELLUMIO_SETTINGS_NAMED(VideoQuality)
VELLUMIO_SETTINGS_NAMED(KeyboardImplementation)
VELLUMIO_SETTINGS_NAMED(TypingTool)
VELLUMIO_SETTINGS_NAMED(AutoRecordMode)
VELLUMIO_SETTINGS_NAMED(TelemetryMode)
#undef VELLUMIO_SETTINGS_NAMED

namespace {

// The count the front-end's type names a size (the same width as the 64-bit count it is).
constexpr std::string_view kSizeKeys[] = {"history_limit"};
// A key the front-end's type always carries, although a stored object without it reads as none.
constexpr std::string_view kAlwaysPresentKeys[] = {"external_script_path"};

// One field of a settings record from its row of the record's field table: the key, the type
// from the member's C++ type, whether a stored object may lack it, and its note.
template <class T>
constexpr FieldDescription settings_field(std::string_view key, settings::Missing missing,
                                          std::span<const wire::Note> notes) {
  // A row whose mark is anything but kRequired makes its key optional, unless the key stands in
  // kAlwaysPresentKeys. So external_script_path comes out as not optional whatever its row says,
  // while another key with the same mark may be left out. The exception concerns the described
  // type alone and does not change how a stored object is read.
  const bool may_be_missing =
      missing != settings::Missing::kRequired && !wire::lists(kAlwaysPresentKeys, key);
  // The match on kSizeKeys goes by key text alone, without the record's name, so a field called
  // history_limit in a nested settings record would be described as kSize too. The same holds for
  // kAlwaysPresentKeys above. Both arms of the conditional are compiled, so wire_entry::kExpr<T>
  // must exist for the member's type even where kSize replaces it.
  return FieldDescription{key, wire::lists(kSizeKeys, key) ? kSize : wire_entry::kExpr<T>,
                          may_be_missing, false, wire::note_in(notes, key)};
}

// The field list of a settings record, row for row from its table; `kNotes` in scope.
#define VELLUMIO_SETTINGS_ROW(key, type, value, missing) \
  settings_field<type>(#key, settings::Missing::missing, kNotes),
// The lambda runs where it is written and gives the finished array. Its using-directive lets a
// table spell the settings types without a prefix and keeps those names out of the surrounding
// namespace, and its local kNotes is the name that VELLUMIO_SETTINGS_ROW picks up. Each row ends
// in a comma, which a braced list allows after the last element, and std::to_array counts the
// rows, so a table needs at least one. A type with a bare comma, such as a two-argument template,
// would split into two macro arguments and has to reach the row under an alias.
#define VELLUMIO_SETTINGS_FIELDS(TABLE, NOTES)                              \
  [] {                                                                      \
    using namespace settings;                                               \
    constexpr std::span<const wire::Note> kNotes = NOTES;                   \
    return std::to_array<FieldDescription>({TABLE(VELLUMIO_SETTINGS_ROW)}); \
  }()

// Where a settings record (its record body) or enumeration (its wire names) is declared.
template <class T>
struct SettingsDeclaration {
  // The location is worked out during compilation and kept as a static member, so the type
  // SettingsDeclaration<T> can stand for it as a template argument. An enumeration cannot have
  // members of its own, so its location comes from settings::EnumInfo<T>; a record carries
  // kDeclaredAt itself.
  static constexpr std::source_location at = [] {
    // This has to be `if constexpr`: the branch not taken is discarded for the given T. With a
    // plain `if`, T::kDeclaredAt would also be compiled for an enumeration, where it names
    // nothing, and the build would fail.
    if constexpr (std::is_enum_v<T>)
      return settings::EnumInfo<T>::kDeclaredAt;
    else
      return T::kDeclaredAt;
  }();
};
// One spelling serves both kinds of type: kPlace<settings::LogLevel> goes through EnumInfo and
// kPlace<settings::LLMPrompt> through the record's own member. PlaceOf receives the location
// wrapped in a type, and the entries below take the resulting text as their place argument.
template <class T>
constexpr std::string_view kPlace = wire_entry::PlaceOf<SettingsDeclaration<T>>::value;

// The variants of a settings enumeration from its wire names, with their notes.
template <class E>
constexpr std::span<const wire::Note> kVariantNotes{};

// The finished array is a static member, so it lives as long as the entries that are initialised
// from it. Using SettingsVariants<E>::value also uses kVariantNotes<E>, so a specialisation of the
// notes for E must be declared before the first such use.
template <class E>
struct SettingsVariants {
  // A reference to the enumeration's own list of wire names, not a second copy. Its size is a
  // constant, which the array type in the lambda below depends on, so a value added to kNames
  // lengthens the result without an edit here.
  static constexpr auto& names = settings::EnumInfo<E>::kNames;
  static constexpr auto value = [] {
    // The braces value-initialise each element, and the loop then sets the name and the
    // documentation. What remains keeps its initial state, so `fields` stays empty: these variants
    // are plain names without data.
    std::array<VariantDescription, names.size()> out{};
    for (size_t i = 0; i < names.size(); ++i) {
      // Index i is the same in both arrays, so the variants keep the order of kNames, and that is
      // the order in which declaration() in typescript.cpp writes the members of the union.
      out[i].name = names[i];
      // The note is found by wire name and not by position, so a notes table may list its rows in
      // another order than kNames. For VideoQuality the name "low" picks up the text that starts
      // with 0.4x at 8 fps. If a wire name changes, the key in the notes table has to change with
      // it, or the two no longer meet.
      out[i].documentation = wire::note_in(kVariantNotes<E>, names[i]);
    }
    return out;
  }();
};

// ---- Settings nested types ---------------------------------------------------------------

// ---- Settings and shortcut types ---------------------------------------------------------

constexpr wire::Note kVideoQualityNotes[] = {
    {"low",
     " About 0.4x the native resolution at 8 fps, HEVC. The default.\n"
     " About 9 MB per minute from a 1080p source."},
    {"medium",
     " About 0.5x the native resolution at 12 fps, HEVC.\n"
     " About 21 MB per minute from a 1080p source."},
    {"high",
     " About 0.75x the native resolution at 20 fps, HEVC.\n"
     " About 54 MB per minute from a 1080p source."},
};
// Replaces the empty span of the primary template for this one enumeration. It must stay ahead of
// the VideoQuality entry, whose use of SettingsVariants<settings::VideoQuality> instantiates the
// notes; a specialisation declared after that point is not valid C++. Another enumeration gets
// notes for its values in the same way, with a table and a specialisation placed here.
template <>
constexpr std::span<const wire::Note> kVariantNotes<settings::VideoQuality> = kVideoQualityNotes;

// The first text of a row must equal a key of VELLUMIO_HARNESS_SETTINGS_FIELDS, since the pairing
// goes by that text. The second begins with a space because doc_comment() in typescript.cpp writes
// " *" directly before each line. A "\n" starts a new comment line and so is followed by a space
// of its own: the note of "model" becomes two lines, while adjacent literals without "\n" join
// into one.
constexpr wire::Note kHarnessSettingsNotes[] = {
    {"enabled", " Master switch for the local agent runtime."},
    {"enabled_for_chat", " Run Vella chat replies on the local agent."},
    {"enabled_for_routines", " Run routines on the local agent. Approvals park and resume."},
    {"enabled_for_summaries",
     " Run meeting summaries on the local agent.\n"
     " Off by default and worth leaving off: summaries are long jobs that use up a usage window "
     "fast and depend on structured output that the agent runtime cannot guarantee. The switch "
     "exists because the design asks for the row, not as a recommendation."},
    {"backend_id", " The agent back end: \"claude_code\" or \"codex\"."},
    {"model",
     " Model to request.\n"
     " An empty text leaves the agent's own default; the program does not override it."},
    {"max_runs_per_window",
     " Maximum unattended runs per rolling usage window.\n"
     " The agent shares that window with the user's own use of it, and a measured run costs 8 to "
     "23 thousand cache tokens before doing any work, so an unattended routine can drain it."},
};

// A namespace-scope constant, so the array has static storage for the HarnessSettings entry
// further down. The row with the key `enabled`, for example, becomes a FieldDescription named
// "enabled" that carries the master-switch note from the table above.
constexpr auto kHarnessSettingsFields =
    VELLUMIO_SETTINGS_FIELDS(VELLUMIO_HARNESS_SETTINGS_FIELDS, kHarnessSettingsNotes);
// The `{}` makes kNotes an empty span, so no key of this record finds a note. To document one, add
// a notes table like kHarnessSettingsNotes and pass it here; the field table itself stays as it
// is.
constexpr auto kShortcutBindingFields =
    VELLUMIO_SETTINGS_FIELDS(VELLUMIO_SHORTCUT_BINDING_FIELDS, {});
constexpr auto kPostProcessProviderFields =
    VELLUMIO_SETTINGS_FIELDS(VELLUMIO_POST_PROCESS_PROVIDER_FIELDS, {});
constexpr auto kMeetingSttProviderFields =
    VELLUMIO_SETTINGS_FIELDS(VELLUMIO_MEETING_STT_PROVIDER_FIELDS, {});
constexpr auto kLLMPromptFields = VELLUMIO_SETTINGS_FIELDS(VELLUMIO_LLM_PROMPT_FIELDS, {});

// ---- The settings record -----------------------------------------------------------------

constexpr wire::Note kAppSettingsNotes[] = {
    {"meeting_transcription_model",
     " Model used specifically for meeting transcription (whisper preferred).\n"
     " Falls back to `selected_model` if empty."},
    {"dictation_streaming_enabled",
     " Live streaming dictation: transcription shows in the overlay while the user speaks and is "
     "pasted on release. Experimental and opt-in, off by default: re-transcribing the growing "
     "buffer lacks the batch path's repetition removal and is more exposed to voice-activity false "
     "positives on steady noise, so it can repeat hallucinated words; the batch path stays the "
     "default."},
    {"dictation_polish_streaming",
     " Stream the post-process polish as a live diff in the overlay; when off, post-processing "
     "takes the non-streaming path; on error it falls back to the raw text."},
    {"ui_zoom",
     " Interface scale for the main window, as a zoom factor (1.0 = 100%).\n"
     " The interface sizes text in absolute pixels, so zooming the web view is the one lever that "
     "scales type, icons and spacing together."},
    {"meeting_processing_model",
     " The model used when `meeting_processing_provider_id` routes meetings (and the Vella chat) "
     "through a provider that dictation may also use: cloud and bring-your-own-key providers serve "
     "many models behind one provider id, so meetings keep their own slot instead of sharing the "
     "dictation entry of `post_process_models`."},
    {"live_meeting_summary_enabled",
     " Live in-meeting summary refreshes; off by default, because each refresh is a language-model "
     "call and long recurring meetings can spend meaningful tokens."},
    {"live_meeting_summary_interval_minutes",
     " Minutes between live-summary refreshes; the command layer enforces a minimum of 5 minutes, "
     "so the cadence can be slowed but not made more expensive than the default."},
    {"consent_notice_enabled",
     " Post a recording notice into the meeting chat when recording starts.\n"
     " Off by default: it posts publicly, on the user's behalf."},
    {"consent_notice_pin_in_meet",
     " Pin the notice in Google Meet, where the chat is otherwise invisible to anyone who joins "
     "after it was posted."},
    {"auto_boost_mic_input_volume",
     " When true, a meeting that starts with the operating system's input-volume slider below the "
     "low threshold gets it raised for the duration of the recording and restored at stop; when "
     "false only a warning banner with a Fix button shows."},
    {"calendar_auto_record",
     " When true, a meeting with a conferencing link starts a local recording (and opens the join "
     "URL) at \"`start - LEAD_SECONDS`\"; opt-in, false by default, because it opens a browser and "
     "records."},
    {"calendar_auto_join",
     " Open the meeting's join link when auto-record fires.\n"
     " Split from `calendar_auto_record`; false by default, joining being a button of its own on "
     "the auto-record card."},
    {"calendar_auto_record_filters",
     " Which calendar events may auto-record.\n"
     " The same filter vocabulary as routine triggers."},
    {"autorecord_mode",
     " How aggressively a detected live call becomes a recording.\n"
     " Replaces `calendar_auto_record`; migrated by `migrate_autorecord_mode`."},
    {"autorecord_impromptu",
     " Whether calls that are not on any calendar may auto-record.\n"
     " Kept apart from the event filters because an impromptu call has no attendee list."},
    {"autorecord_default_folder",
     " Where a meeting goes when no account mapping applies.\n"
     " When null, the meeting goes to the impromptu folder \"Inbox\"."},
    {"autorecord_account_folders",
     " `calendar_key` (today: connected account email) -> vault folder path."},
    {"autorecord_migrated", " One-way latch for `migrate_autorecord_mode`."},
    {"autorecord_explainer_seen",
     " Whether the one-time notice that the program now offers to record meetings has been shown; "
     "the front-end sets it once the user has seen it."},
    {"media_retention_days",
     " Days after which a session's local heavy media (audio and video, never the markdown, YAML "
     "or JSON-lines files) becomes eligible for automatic eviction once a confirmed cloud upload "
     "exists; the automatic sweep never overrides that upload condition. Null (the default) turns "
     "the feature off and no background sweep runs."},
    {"dictation_app_aware_enabled",
     " App-aware dictation: route post-processing by target app/tab surface."},
    {"dictation_surface_routes",
     " Surface key to template id; the surface keys are \"chat\", \"email\", \"docs\", \"notes\", "
     "\"code\" and \"default\"."},
    {"dictation_app_surface_overrides", " Maps a bundle id to a surface key."},
    {"dictation_domain_surface_overrides",
     " Maps a web domain to a surface key; domains match by suffix."},
    {"dictation_surface_themes", " Maps a surface key to a theme template id."},
    {"dictation_app_themes",
     " Maps a bundle id or a domain to a theme template id; this beats the surface theme."},
    {"action_mode_enabled",
     " Master switch for dictation Action Mode (wake-word + dedicated hotkey)."},
    {"action_mode_wake_words",
     " Wake words that trigger Action Mode when they lead an utterance; a wake word ending in "
     "\"code\" selects code-output mode."},
    {"prefer_calendar_event_title",
     " Name a meeting after its linked calendar event instead of asking the model for a title. Off "
     "by default (most meetings are not on a calendar, and a recurring event's title says little "
     "about one instance); falls back to the model whenever there is no linked event or the event "
     "has no usable title, so a meeting is never left untitled."},
    {"default_meeting_transcript_template_id",
     " Retired: reading it runs nothing. It drove an automatic whole-transcript rewrite after "
     "every meeting, which no longer exists; the field still exists so that settings files written "
     "earlier load, and it is not read."},
    {"user_name",
     " The user's name, used to label microphone-dominant speech in meeting transcripts and for "
     "voice enrollment."},
    {"user_avatar",
     " JSON-encoded AvatarValue for the signed-in user's avatar.\n"
     " Empty string = no avatar (UI shows initials)."},
    {"app_theme",
     " Interface colour theme id; the empty string means the default theme \"vellumio\", and "
     "unknown ids also fall back to the default in the interface."},
    {"intelligence_default_seeded",
     " True once an automatic default language model has been applied at least once (the local "
     "seed); it gates the one-time seeding, so a later manual choice is never overwritten on later "
     "launches."},
    {"pro_cloud_default_applied",
     " True once the managed cloud model has been applied as the default of a Pro account; a "
     "one-way latch, so that a model the user picks later is never replaced on a later launch."},
    {"cloud_default_v2_applied",
     " True once the managed cloud model has been re-pointed at the current `CLOUD_DEFAULT_MODEL`; "
     "a one-way latch that lets a changed default reach existing installations once, then never "
     "re-evaluates."},
    {"auto_summarize_captures",
     " Run the capture-summary template automatically after every capture ingest; off by default, "
     "so that language-model spending is opt-in."},
    {"connectors_enabled_in_chat",
     " Composio toolkit slugs whose tools the agent may use in chat, for example \"GMAIL\"; empty "
     "by default, since connecting an account and exposing it to the model are separate decisions. "
     "Routines carry their own per-routine list and do not consult this one."},
    {"connector_limits",
     " Per-toolkit limits the user has explicitly set, keyed by toolkit slug and then by limit key "
     "(for example \"GMAIL\" and \"recent_only\"). Only deviations from a limit's default are "
     "stored, so a limit introduced later arrives switched on for existing users."},
    {"capture_download_cap_mb", " Max consent-gated media download size, in MB."},
    {"screen_context_ocr",
     " Post-meeting screen-context OCR: extract on-screen text from the recorded video into "
     "\"screen-context.jsonl\" and slide chapters."},
    {"segmented_video_recording",
     " Crash-safe segment rotation for screen video: record in parts of about 5 minutes, named "
     "\"{sid}.part-NNN.mp4\", that are stitched into the canonical \"{sid}.mp4\" at stop. Off by "
     "default; when false the recording writes the single file directly."},
    {"fmp4_video_recording",
     " Fragmented-MP4 screen recording (opt-in, for macOS): one continuously playable file written "
     "fragment by fragment, so that a recording killed mid-capture stays playable up to its last "
     "fragment. Off by default; takes precedence over `segmented_video_recording` when both are "
     "on."},
    {"harness",
     " Run agent surfaces against a coding harness installed on the machine (Claude Code, Codex), "
     "so that inference is billed to the user's own account with that tool."},
};

// The notes cover part of the table's keys, and a row without one still gives a field.
// VELLUMIO_SETTINGS_ROW drops the table's default value, so statements such as "off by default" in
// the notes are prose that does not follow the table: a changed default has to be changed in its
// note by hand. The same goes for setting names quoted inside a note.
constexpr auto kAppSettingsFields =
    VELLUMIO_SETTINGS_FIELDS(VELLUMIO_APP_SETTINGS_FIELDS, kAppSettingsNotes);

#undef VELLUMIO_SETTINGS_FIELDS
#undef VELLUMIO_SETTINGS_ROW

}  // namespace

// The settings field-list builder: the record body of the `AppSettings` entry.
std::span<const FieldDescription> app_settings_fields() { return kAppSettingsFields; }

namespace types {

// The name is turned into text and joined to the prefix, so VELLUMIO_SETTINGS_ID(SoundTheme) is
// fnv1a64("vellumio::settings::SoundTheme"). The identity therefore depends on that spelling and
// not on the C++ type: renaming the argument gives the entry a new identity, while moving the
// type's declaration does not.
#define VELLUMIO_SETTINGS_ID(name) fnv1a64("vellumio::settings::" #name)

// `constinit` makes the compiler reject an initialiser that would have to run at start-up, so code
// in another source file can use the entry during its own static initialisation. The same holds
// for the other entries below. The empty documentation text makes doc_comment() return nothing, so
// no comment precedes the type in the generated source.
constinit const NamedType SoundTheme =
    enumeration_type("SoundTheme", VELLUMIO_SETTINGS_ID(SoundTheme), "",
                     kPlace<settings::SoundTheme>, SettingsVariants<settings::SoundTheme>::value);
constinit const NamedType OverlayPosition = enumeration_type(
    "OverlayPosition", VELLUMIO_SETTINGS_ID(OverlayPosition), "", kPlace<settings::OverlayPosition>,
    SettingsVariants<settings::OverlayPosition>::value);
// An entry spells its type four times: as the name, in the identity, in kPlace and in
// SettingsVariants. Nothing ties the four together, so an entry copied from its neighbour with one
// spelling left unchanged can still compile and describe another enumeration's values or place.
constinit const NamedType LogLevel =
    enumeration_type("LogLevel", VELLUMIO_SETTINGS_ID(LogLevel), "", kPlace<settings::LogLevel>,
                     SettingsVariants<settings::LogLevel>::value);
constinit const NamedType ModelUnloadTimeout = enumeration_type(
    "ModelUnloadTimeout", VELLUMIO_SETTINGS_ID(ModelUnloadTimeout), "",
    kPlace<settings::ModelUnloadTimeout>, SettingsVariants<settings::ModelUnloadTimeout>::value);
constinit const NamedType RecordingRetentionPeriod =
    enumeration_type("RecordingRetentionPeriod", VELLUMIO_SETTINGS_ID(RecordingRetentionPeriod), "",
                     kPlace<settings::RecordingRetentionPeriod>,
                     SettingsVariants<settings::RecordingRetentionPeriod>::value);
constinit const NamedType PasteMethod =
    enumeration_type("PasteMethod", VELLUMIO_SETTINGS_ID(PasteMethod), "",
                     kPlace<settings::PasteMethod>, SettingsVariants<settings::PasteMethod>::value);
constinit const NamedType ClipboardHandling = enumeration_type(
    "ClipboardHandling", VELLUMIO_SETTINGS_ID(ClipboardHandling), "",
    kPlace<settings::ClipboardHandling>, SettingsVariants<settings::ClipboardHandling>::value);
constinit const NamedType AutoSubmitKey = enumeration_type(
    "AutoSubmitKey", VELLUMIO_SETTINGS_ID(AutoSubmitKey), "", kPlace<settings::AutoSubmitKey>,
    SettingsVariants<settings::AutoSubmitKey>::value);
// The text here describes the preset as a whole; the scale, frame rate and codec of each value
// stand in kVideoQualityNotes and come in through SettingsVariants. declaration() prints the first
// above the type and the others above their own union members.
constinit const NamedType VideoQuality = enumeration_type(
    "VideoQuality", VELLUMIO_SETTINGS_ID(VideoQuality),
    " User-facing preset that controls screen-recording file size.\n"
    " Each preset maps to a (resolution scale, frame rate, codec) triple when the capture session "
    "is started.",
    kPlace<settings::VideoQuality>, SettingsVariants<settings::VideoQuality>::value);
constinit const NamedType KeyboardImplementation =
    enumeration_type("KeyboardImplementation", VELLUMIO_SETTINGS_ID(KeyboardImplementation), "",
                     kPlace<settings::KeyboardImplementation>,
                     SettingsVariants<settings::KeyboardImplementation>::value);
constinit const NamedType TypingTool =
    enumeration_type("TypingTool", VELLUMIO_SETTINGS_ID(TypingTool), "",
                     kPlace<settings::TypingTool>, SettingsVariants<settings::TypingTool>::value);
// The values are explained in the type's own text because this enumeration has no kVariantNotes
// specialisation. The names "prompt" and "auto" are therefore plain prose here: a wire name
// changed in settings::EnumInfo reaches the variants but not this text.
constinit const NamedType AutoRecordMode = enumeration_type(
    "AutoRecordMode", VELLUMIO_SETTINGS_ID(AutoRecordMode),
    " How aggressively the program starts a meeting recording on its own.\n"
    " \"prompt\" is the default: a card shows with the meeting already named and filed, and one "
    "click records; \"auto\" skips the click. They are separate values because never recording "
    "without being asked and never having to click are both legitimate wants, and one toggle "
    "cannot serve both.\n"
    " Replaces the older `calendar_auto_record` flag.",
    kPlace<settings::AutoRecordMode>, SettingsVariants<settings::AutoRecordMode>::value);
constinit const NamedType TelemetryMode = enumeration_type(
    "TelemetryMode", VELLUMIO_SETTINGS_ID(TelemetryMode), "", kPlace<settings::TelemetryMode>,
    SettingsVariants<settings::TelemetryMode>::value);

// A record entry takes its field list from the array built above in place of variants, and its
// kPlace resolves to the record's own kDeclaredAt. The name text is what ts_type() writes wherever
// a field refers to the entry, so it is also the name that generated code imports.
constinit const NamedType ShortcutBinding =
    record_type("ShortcutBinding", VELLUMIO_SETTINGS_ID(ShortcutBinding), "",
                kPlace<settings::ShortcutBinding>, kShortcutBindingFields);
constinit const NamedType PostProcessProvider =
    record_type("PostProcessProvider", VELLUMIO_SETTINGS_ID(PostProcessProvider), "",
                kPlace<settings::PostProcessProvider>, kPostProcessProviderFields);
constinit const NamedType MeetingSttProvider =
    record_type("MeetingSttProvider", VELLUMIO_SETTINGS_ID(MeetingSttProvider), "",
                kPlace<settings::MeetingSttProvider>, kMeetingSttProviderFields);
constinit const NamedType LLMPrompt = record_type("LLMPrompt", VELLUMIO_SETTINGS_ID(LLMPrompt), "",
                                                  kPlace<settings::LLMPrompt>, kLLMPromptFields);
// That the switches default to off is stated here as text. The defaults themselves stand in the
// value column of VELLUMIO_HARNESS_SETTINGS_FIELDS, which the field list leaves out, so changing
// one there calls for an edit here too.
constinit const NamedType HarnessSettings = record_type(
    "HarnessSettings", VELLUMIO_SETTINGS_ID(HarnessSettings),
    " Local coding-agent runtime settings. Experimental.\n"
    " `enabled` is the master switch; the per-surface flags apply only while it is on. All "
    "default to off: turning the runtime on changes where content goes (to that agent's "
    "provider, under the user's own account and its retention rules) and which quota pays for "
    "it, so nothing may switch itself on.",
    kPlace<settings::HarnessSettings>, kHarnessSettingsFields);
// Uses the same array that app_settings_fields() returns, so the two cannot differ. The record has
// no text of its own; its documentation sits on the fields.
constinit const NamedType AppSettings =
    record_type("AppSettings", VELLUMIO_SETTINGS_ID(AppSettings), "", kPlace<settings::AppSettings>,
                kAppSettingsFields);

#undef VELLUMIO_SETTINGS_ID

// This view is described through VELLUMIO_WIRE_ENTRY and not from a settings table, so it does not
// follow AppSettings by itself. When one of the six settings is renamed, the correspondence in
// this text has to be brought up to date by hand.
constinit const NamedType DictationRoutingSettings = VELLUMIO_WIRE_ENTRY(
    commands, DictationRoutingSettings,
    " Frontend view of app-aware dictation routing settings. Maps the six\n"
    " `AppSettings` fields behind app-aware dictation: `enabled` is the switch "
    "`dictation_app_aware_enabled`, and surface_routes, app_surface_overrides, "
    "domain_surface_overrides, surface_themes and app_themes are each the settings field of "
    "that name with the prefix `dictation_`.");
// The answer type of the shortcut commands comes from the `shortcut` namespace, so it too goes
// through VELLUMIO_WIRE_ENTRY and takes neither a settings identity nor a field table.
constinit const NamedType BindingResponse = VELLUMIO_WIRE_ENTRY(shortcut, BindingResponse, "");

}  // namespace types

}  // namespace vellumio::catalogue
