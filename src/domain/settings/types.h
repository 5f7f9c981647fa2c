// The small records and enumerations nested in the settings record, and their JSON readers and
// writers.
//
// Each record's fields are listed once, in an X-macro table (key, type, value when the key is
// absent, whether the key is required). The table declares the struct's members here and
// drives the reader and writer in types.cpp, so a field added to a table is read, written and
// defaulted without any other edit. The declaration order is also the position of the field in
// the positional (array) form that the readers accept.
//
// Enumerations are stored as their lower-case wire names; `EnumInfo<E>::kNames` lists them in
// declaration order, which is also the order of the enumerators.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/json.h"

namespace vellumio::settings {

using StringList = std::vector<std::string>;
using StringMap = std::map<std::string, std::string>;

// What the reader does with a field whose key is absent from a stored object.
enum class Missing {
  kRequired,  // the read fails with "missing field `key`"
  kDefault,   // the field takes its value from the table's default column
  kEmpty,     // the field takes its empty value (none, "", false, 0, [] or {})
};

// Declares one member of a record from a row of its field table; the default column doubles as
// the member's initializer, so `Record{}` is the record as read from an empty object.
#define VELLUMIO_SETTINGS_MEMBER(key, type, value, missing) type key = value;

// The body of a settings record: its name for error texts, where it is declared (for the
// command catalogue), one member per row of FIELDS (declared by MEMBER), and member-wise
// equality.
#define VELLUMIO_SETTINGS_RECORD_BODY(Type, FIELDS, MEMBER)                            \
  static constexpr std::string_view kTypeName = #Type;                                 \
  static constexpr std::source_location kDeclaredAt = std::source_location::current(); \
  FIELDS(MEMBER)                                                                       \
  bool operator==(const Type&) const = default;

#define VELLUMIO_SHORTCUT_BINDING_FIELDS(X)      \
  X(id, std::string, {}, kRequired)              \
  X(name, std::string, {}, kRequired)            \
  X(description, std::string, {}, kRequired)     \
  X(default_binding, std::string, {}, kRequired) \
  X(current_binding, std::string, {}, kRequired)

// One global shortcut. The `bindings` map key and `id` are read independently.
struct ShortcutBinding {
  VELLUMIO_SETTINGS_RECORD_BODY(ShortcutBinding, VELLUMIO_SHORTCUT_BINDING_FIELDS,
                                VELLUMIO_SETTINGS_MEMBER)
};

// Its front-end form as a JSON object, for the records that carry one: every key in its table's
// order, as append_frontend_json writes it.
#define VELLUMIO_SETTINGS_PUT(key, type, value, missing) j[#key] = binding.key;
template <class BasicJson>
void to_json(BasicJson& j, const ShortcutBinding& binding) {
  j = BasicJson::object();
  VELLUMIO_SHORTCUT_BINDING_FIELDS(VELLUMIO_SETTINGS_PUT)
}
#undef VELLUMIO_SETTINGS_PUT

#define VELLUMIO_POST_PROCESS_PROVIDER_FIELDS(X)                         \
  X(id, std::string, {}, kRequired)                                      \
  X(label, std::string, {}, kRequired)                                   \
  X(base_url, std::string, {}, kRequired)                                \
  X(allow_base_url_edit, bool, false, kDefault)                          \
  X(models_endpoint, std::optional<std::string>, std::nullopt, kDefault) \
  X(supports_structured_output, bool, false, kDefault)                   \
  X(requires_api_key, bool, true, kDefault)                              \
  X(managed_by_vellumio, bool, false, kDefault)                          \
  X(show_in_curated_models, bool, false, kDefault)

// A language-model provider for post-processing, chat and meeting processing.
struct PostProcessProvider {
  VELLUMIO_SETTINGS_RECORD_BODY(PostProcessProvider, VELLUMIO_POST_PROCESS_PROVIDER_FIELDS,
                                VELLUMIO_SETTINGS_MEMBER)
};

#define VELLUMIO_MEETING_STT_PROVIDER_FIELDS(X) \
  X(id, std::string, {}, kRequired)             \
  X(label, std::string, {}, kRequired)          \
  X(base_url, std::string, {}, kRequired)       \
  X(allow_base_url_edit, bool, false, kDefault)

// A speech-to-text provider entry, local or cloud.
struct MeetingSttProvider {
  VELLUMIO_SETTINGS_RECORD_BODY(MeetingSttProvider, VELLUMIO_MEETING_STT_PROVIDER_FIELDS,
                                VELLUMIO_SETTINGS_MEMBER)
};

#define VELLUMIO_LLM_PROMPT_FIELDS(X) \
  X(id, std::string, {}, kRequired)   \
  X(name, std::string, {}, kRequired) \
  X(prompt, std::string, {}, kRequired)

// A named prompt of the older post-processing prompt list.
struct LLMPrompt {
  VELLUMIO_SETTINGS_RECORD_BODY(LLMPrompt, VELLUMIO_LLM_PROMPT_FIELDS, VELLUMIO_SETTINGS_MEMBER)
};

#define VELLUMIO_EVENT_FILTERS_FIELDS(X)                               \
  X(external_guests_only, bool, false, kDefault)                       \
  X(requires_conferencing_url, bool, false, kDefault)                  \
  X(title_matches, std::optional<std::string>, std::nullopt, kDefault) \
  X(calendars, StringList, {}, kDefault)                               \
  X(skip_declined, bool, false, kDefault)

// Which calendar events qualify; every field defaults to no restriction.
struct EventFilters {
  VELLUMIO_SETTINGS_RECORD_BODY(EventFilters, VELLUMIO_EVENT_FILTERS_FIELDS,
                                VELLUMIO_SETTINGS_MEMBER)
};

#define VELLUMIO_HARNESS_SETTINGS_FIELDS(X)           \
  X(enabled, bool, false, kDefault)                   \
  X(enabled_for_chat, bool, false, kDefault)          \
  X(enabled_for_routines, bool, false, kDefault)      \
  X(enabled_for_summaries, bool, false, kDefault)     \
  X(backend_id, std::string, "claude_code", kDefault) \
  X(model, std::string, {}, kDefault)                 \
  X(max_runs_per_window, std::uint32_t, 20, kDefault)

// The local coding-agent runtime; everything is off until the user switches it on.
struct HarnessSettings {
  VELLUMIO_SETTINGS_RECORD_BODY(HarnessSettings, VELLUMIO_HARNESS_SETTINGS_FIELDS,
                                VELLUMIO_SETTINGS_MEMBER)
};

// ---- Enumerations -------------------------------------------------------------------------

template <class E>
struct EnumInfo;  // kNames: the wire names, indexed by the enumerator's value; kDeclaredAt

#define VELLUMIO_SETTINGS_ENUM_NAMES(E, ...)                                             \
  template <>                                                                            \
  struct EnumInfo<E> {                                                                   \
    static constexpr std::array kNames = std::to_array<std::string_view>({__VA_ARGS__}); \
    static constexpr std::source_location kDeclaredAt = std::source_location::current(); \
  };

enum class SoundTheme { kMarimba, kPop, kCustom };
VELLUMIO_SETTINGS_ENUM_NAMES(SoundTheme, "marimba", "pop", "custom")

enum class OverlayPosition { kNone, kTop, kBottom };
VELLUMIO_SETTINGS_ENUM_NAMES(OverlayPosition, "none", "top", "bottom")

// Read more leniently than the others: any letter case, or the numbers 1 (trace) to 5 (error).
enum class LogLevel { kTrace, kDebug, kInfo, kWarn, kError };
VELLUMIO_SETTINGS_ENUM_NAMES(LogLevel, "trace", "debug", "info", "warn", "error")

enum class ModelUnloadTimeout { kNever, kImmediately, kMin2, kMin5, kMin10, kMin15, kHour1, kSec5 };
VELLUMIO_SETTINGS_ENUM_NAMES(ModelUnloadTimeout, "never", "immediately", "min2", "min5", "min10",
                             "min15", "hour1", "sec5")

enum class RecordingRetentionPeriod { kNever, kPreserveLimit, kDays3, kWeeks2, kMonths3 };
VELLUMIO_SETTINGS_ENUM_NAMES(RecordingRetentionPeriod, "never", "preserve_limit", "days3", "weeks2",
                             "months3")

enum class PasteMethod { kCtrlV, kDirect, kNone, kShiftInsert, kCtrlShiftV, kExternalScript };
VELLUMIO_SETTINGS_ENUM_NAMES(PasteMethod, "ctrl_v", "direct", "none", "shift_insert",
                             "ctrl_shift_v", "external_script")

enum class ClipboardHandling { kDontModify, kCopyToClipboard };
VELLUMIO_SETTINGS_ENUM_NAMES(ClipboardHandling, "dont_modify", "copy_to_clipboard")

enum class AutoSubmitKey { kEnter, kCtrlEnter, kCmdEnter };
VELLUMIO_SETTINGS_ENUM_NAMES(AutoSubmitKey, "enter", "ctrl_enter", "cmd_enter")

enum class VideoQuality { kLow, kMedium, kHigh };
VELLUMIO_SETTINGS_ENUM_NAMES(VideoQuality, "low", "medium", "high")

enum class KeyboardImplementation { kDeskshell, kKeyListener };
VELLUMIO_SETTINGS_ENUM_NAMES(KeyboardImplementation, "deskshell", "key_listener")

enum class TypingTool { kAuto, kWtype, kKwtype, kDotool, kYdotool, kXdotool };
VELLUMIO_SETTINGS_ENUM_NAMES(TypingTool, "auto", "wtype", "kwtype", "dotool", "ydotool", "xdotool")

enum class AutoRecordMode { kOff, kPrompt, kAuto };
VELLUMIO_SETTINGS_ENUM_NAMES(AutoRecordMode, "off", "prompt", "auto")

enum class TelemetryMode { kOff, kErrorsOnly, kFull };
VELLUMIO_SETTINGS_ENUM_NAMES(TelemetryMode, "off", "errors_only", "full")

#undef VELLUMIO_SETTINGS_ENUM_NAMES

template <class E>
constexpr std::string_view wire_name(E value) {
  return EnumInfo<E>::kNames[static_cast<std::size_t>(value)];
}

// ---- Readers and writers ------------------------------------------------------------------

// Reads one stored value. T is any record or enumeration above, or AppSettings. Failures are one
// line of text in the fixed forms ("missing field `id`", "invalid type: null, expected a
// boolean", "unknown variant `Pop`, expected one of `marimba`, `pop`, `custom`", ...). Pure.
template <class T>
Result<T> deserialize(const json::Json& value);

// The stored form: every record an object with all its keys (absent values as null), every
// enumeration its bare wire name.
template <class T>
json::Json serialize(const T& value);

// Appends the front-end JSON form of a nested record (keys in declaration order, compact); the
// record-level form is AppSettings::serialize.
template <class T>
void append_frontend_json(std::string& out, const T& value);

}  // namespace vellumio::settings
