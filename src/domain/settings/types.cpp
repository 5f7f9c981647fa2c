/*
 * Converts the nested settings records and enumerations to and from JSON. deserialize and
 * serialize choose their path at compile time: a record goes through its field spec to the shared
 * record reader or writer, another type through its own Codec. The small error builders give
 * failures a uniform wording, and the explicit instantiations at the end let other source files
 * link against templates whose bodies stand only here.
 */
#include "settings/types.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "settings/codec.h"
#include "util/json_fields.h"

namespace vellumio::settings {
namespace codec {

std::string describe(const Json& v) { return json::describe(v); }

Error type_error(const Json& v, std::string_view expected) {
  return json::invalid_type(v, expected);
}

Error value_error(const Json& v, std::string_view expected) {
  return json::invalid_value(v, expected);
}

Error length_error(std::size_t length, std::string_view expected) {
  return Error::format("invalid length {}, expected {}", length, expected);
}

Error missing_field(std::string_view key) { return Error::format("missing field `{}`", key); }

// The wording depends on the count: two names give "`a` or `b`", three give "one of `a`, `b`,
// `c`", with no "or" before the last.
Error unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  std::string expected;
  if (names.empty()) {
    expected = "there are no variants";
  } else if (names.size() == 1) {
    expected = fmt::format("`{}`", names[0]);
  } else if (names.size() == 2) {
    expected = fmt::format("`{}` or `{}`", names[0], names[1]);
  } else {
    expected = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i)
      expected += fmt::format("{}`{}`", i ? ", " : "", names[i]);
  }
  return Error::format("unknown variant `{}`, expected {}", name, expected);
}

Result<LogLevel> Codec<LogLevel>::read(const Json& v) {
  const auto& names = EnumInfo<LogLevel>::kNames;
  if (v.is_string()) {
    const auto& text = v.get_ref<const std::string&>();
    std::string lower;
    // The root locale keeps the result independent of the user's language; under Turkish rules
    // "INFO" would get a dotless i and match nothing.
    icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(lower);
    // The index found is cast straight to the enumerator, so kNames must keep the declaration
    // order.
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == lower) return static_cast<LogLevel>(i);
    // Quotes the text as it was stored, not its lower-case form.
    return std::unexpected(unknown_variant(text, names));
  }
  // A non-negative number may be held as signed or unsigned, so both are accepted. Negative
  // numbers and floats fall through to the type error, whereas 0 and 6 get the range error.
  bool non_negative =
      v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
  if (non_negative) {
    auto n = v.get<std::uint64_t>();
    if (n < 1 || n > names.size()) return std::unexpected(value_error(v, "1-5"));
    // 1 becomes kTrace and 5 kError; the range check above keeps 0 from wrapping round here.
    return static_cast<LogLevel>(n - 1);
  }
  return std::unexpected(type_error(v, "a string or integer representing log level"));
}

VELLUMIO_SETTINGS_RECORD_SPEC(ShortcutBinding, VELLUMIO_SHORTCUT_BINDING_FIELDS)
VELLUMIO_SETTINGS_RECORD_SPEC(PostProcessProvider, VELLUMIO_POST_PROCESS_PROVIDER_FIELDS)
VELLUMIO_SETTINGS_RECORD_SPEC(MeetingSttProvider, VELLUMIO_MEETING_STT_PROVIDER_FIELDS)
VELLUMIO_SETTINGS_RECORD_SPEC(LLMPrompt, VELLUMIO_LLM_PROMPT_FIELDS)
VELLUMIO_SETTINGS_RECORD_SPEC(EventFilters, VELLUMIO_EVENT_FILTERS_FIELDS)
VELLUMIO_SETTINGS_RECORD_SPEC(HarnessSettings, VELLUMIO_HARNESS_SETTINGS_FIELDS)

}  // namespace codec

template <class T>
Result<T> deserialize(const json::Json& value) {
  if constexpr (codec::SettingsRecord<T>)
    return codec::read_record(value, codec::record_spec<T>());
  else
    return codec::Codec<T>::read(value);
}

template <class T>
json::Json serialize(const T& value) {
  if constexpr (codec::SettingsRecord<T>)
    return codec::write_record(value, codec::record_spec<T>());
  else
    return codec::Codec<T>::write(value);
}

// Has no Codec branch, so it works for records only, and enumerations are instantiated without it.
template <class T>
void append_frontend_json(std::string& out, const T& value) {
  codec::emit_record(out, value, codec::record_spec<T>());
}

#define VELLUMIO_SETTINGS_INSTANTIATE(T)                      \
  template Result<T> deserialize<T>(const json::Json& value); \
  template json::Json serialize<T>(const T& value);

#define VELLUMIO_SETTINGS_INSTANTIATE_RECORD(T) \
  VELLUMIO_SETTINGS_INSTANTIATE(T)              \
  template void append_frontend_json<T>(std::string & out, const T& value);

// A type added to types.h needs a line here too, or its callers in other source files fail to
// link.
VELLUMIO_SETTINGS_INSTANTIATE_RECORD(ShortcutBinding)
VELLUMIO_SETTINGS_INSTANTIATE_RECORD(PostProcessProvider)
VELLUMIO_SETTINGS_INSTANTIATE_RECORD(MeetingSttProvider)
VELLUMIO_SETTINGS_INSTANTIATE_RECORD(LLMPrompt)
VELLUMIO_SETTINGS_INSTANTIATE_RECORD(EventFilters)
VELLUMIO_SETTINGS_INSTANTIATE_RECORD(HarnessSettings)
VELLUMIO_SETTINGS_INSTANTIATE(SoundTheme)
VELLUMIO_SETTINGS_INSTANTIATE(OverlayPosition)
VELLUMIO_SETTINGS_INSTANTIATE(LogLevel)
VELLUMIO_SETTINGS_INSTANTIATE(ModelUnloadTimeout)
VELLUMIO_SETTINGS_INSTANTIATE(RecordingRetentionPeriod)
VELLUMIO_SETTINGS_INSTANTIATE(PasteMethod)
VELLUMIO_SETTINGS_INSTANTIATE(ClipboardHandling)
VELLUMIO_SETTINGS_INSTANTIATE(AutoSubmitKey)
VELLUMIO_SETTINGS_INSTANTIATE(VideoQuality)
VELLUMIO_SETTINGS_INSTANTIATE(KeyboardImplementation)
VELLUMIO_SETTINGS_INSTANTIATE(TypingTool)
VELLUMIO_SETTINGS_INSTANTIATE(AutoRecordMode)
VELLUMIO_SETTINGS_INSTANTIATE(TelemetryMode)

}  // namespace vellumio::settings
