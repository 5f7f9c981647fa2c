/*
 * Turns application settings into JSON and back, and supplies the default values that depend on
 * language or need a table. Decoding, salvaging, encoding, the key list and the defaults all work
 * from the one record spec of AppSettings, so a change to its field list reaches them together.
 * The consent notice is chosen separately: the system language becomes a hyphenated tag, which is
 * matched whole, then for Traditional Chinese, then by its language part, and ends at English.
 */
#include "settings/app_settings.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <utility>

#include "settings/codec.h"
#include "settings/repair.h"
#include "settings/system_language.h"

namespace vellumio::settings {
namespace codec {

// The array form must reach external_script_path: the fields before it have no value for a
// short array, while every later one falls back to its missing-key value.
template <>
inline constexpr std::string_view kLastPositionalField<AppSettings> = "external_script_path";

VELLUMIO_SETTINGS_RECORD_SPEC(AppSettings, VELLUMIO_APP_SETTINGS_FIELDS)

}  // namespace codec

namespace {

const auto& fields() { return codec::record_spec<AppSettings>().fields; }

struct ConsentNotice {
  std::string_view tag;
  std::string_view text;
};

// Row order matters, because two constants below pick their rows by index. Tags are compared
// without regard to ASCII case, so "zh-TW" may keep its usual spelling although the lookup passes
// lower-case tags.
constexpr ConsentNotice kConsentNotices[] = {
    {"ar", "أستخدم Vellumio لتدوين ملاحظات هذه المكالمة. أخبروني إن كنتم تفضّلون أن أتوقف."},
    {"cs",
     "Používám Vellumio k zapisování poznámek z tohoto hovoru. Dejte mi vědět, pokud byste byli "
     "raději, abych přestal."},
    {"de",
     "Ich nutze Vellumio, um Notizen zu diesem Gespräch zu machen. Sagt mir Bescheid, wenn ihr "
     "lieber möchtet, dass ich damit aufhöre."},
    {"en", "I'm using Vellumio to take notes on this call. Let me know if you'd prefer I stop."},
    {"es",
     "Estoy usando Vellumio para tomar notas de esta llamada. Avísenme si prefieren que deje de "
     "hacerlo."},
    {"fr",
     "J'utilise Vellumio pour prendre des notes pendant cet appel. Dites-moi si vous préférez que "
     "j'arrête."},
    {"it",
     "Sto usando Vellumio per prendere appunti durante questa chiamata. Fatemi sapere se "
     "preferite che smetta."},
    {"ja",
     "この通話のメモを取るために Vellumio を使っています。やめたほうがよければお知らせください。"},
    {"ko",
     "이 통화의 메모를 작성하기 위해 Vellumio를 사용하고 있습니다. 중단하기를 원하시면 "
     "알려주세요."},
    {"pl",
     "Używam Vellumio do robienia notatek z tej rozmowy. Dajcie znać, jeśli wolelibyście, żebym "
     "przestał."},
    {"pt",
     "Estou usando o Vellumio para fazer anotações desta chamada. Me avisem se preferirem que eu "
     "pare."},
    {"ru",
     "Я использую Vellumio, чтобы вести заметки по этому звонку. Скажите, если вы предпочитаете, "
     "чтобы я это отключил."},
    {"tr",
     "Bu görüşmenin notlarını almak için Vellumio kullanıyorum. Bırakmamı tercih ederseniz "
     "söyleyin."},
    {"uk",
     "Я використовую Vellumio, щоб вести нотатки з цього дзвінка. Скажіть, якщо ви волієте, щоб "
     "я це вимкнув."},
    {"vi",
     "Tôi đang dùng Vellumio để ghi chú cuộc gọi này. Hãy cho tôi biết nếu bạn muốn tôi dừng "
     "lại."},
    {"zh", "我正在使用 Vellumio 记录这次通话的笔记。如果你们希望我停止，请告诉我。"},
    {"zh-TW", "我正在使用 Vellumio 記錄這次通話的筆記。如果你們希望我停止，請告訴我。"},
};

// Index 3 is "en" and index 16 is "zh-TW", counted from 0. A row added or removed above either one
// shifts it: a new row before "de" would make "de" the fallback for unknown languages.
constexpr std::string_view kEnglishNotice = kConsentNotices[3].text;
constexpr std::string_view kTraditionalChineseNotice = kConsentNotices[16].text;

bool ascii_iequal(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// Counts code points by skipping UTF-8 continuation bytes, whose top two bits are 10. "é" is the
// bytes C3 A9: C3 counts, A9 does not, giving 1.
std::size_t char_count(std::string_view utf8) {
  return static_cast<std::size_t>(std::ranges::count_if(
      utf8, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The notice for a tag that matches a table tag exactly (ignoring ASCII case); a tag longer
// than any plausible language tag is not looked up.
const std::string_view* notice_for_tag(std::string_view tag) {
  // The limit covers only this lookup. "zh-hant-tw-x-abc" has 16 characters and gets no match
  // here, yet consent_notice_for_language still splits it and finds the Traditional Chinese
  // notice.
  if (char_count(tag) > 15) return nullptr;
  for (const auto& n : kConsentNotices)
    if (ascii_iequal(n.tag, tag)) return &n.text;
  return nullptr;
}

}  // namespace

std::span<const std::string_view> settings_field_keys() {
  // Static, because the returned span only points into this vector, which must outlive every
  // caller's use. It is built on the first call.
  static const std::vector<std::string_view> keys = [] {
    std::vector<std::string_view> out;
    for (const auto& f : fields()) out.push_back(f.key);
    return out;
  }();
  return keys;
}

Result<DecodedSettings> decode_settings(const json::Json& value) {
  DecodedSettings out;
  // Reads through the same codec call as deserialize, but also passes absent_fields to be filled.
  // An error from the codec returns at once, and the partly filled result is dropped.
  out.settings =
      VL_TRY(codec::read_record(value, codec::record_spec<AppSettings>(), &out.absent_fields));
  return out;
}

Result<SalvagedSettings> salvage_settings(const json::Json& value) {
  SalvagedSettings out;
  // The salvaging reader gets reset_fields to fill, but it can still fail as a whole, so callers
  // must handle an error here too.
  out.settings = VL_TRY(
      codec::read_record_salvaging(value, codec::record_spec<AppSettings>(), out.reset_fields));
  return out;
}

json::Json encode_settings(const AppSettings& settings) {
  return codec::write_record(settings, codec::record_spec<AppSettings>());
}

AppSettings get_default_settings() {
  AppSettings s;
  // Defaults come from the field list: a member that is not in it keeps what AppSettings's own
  // construction gives it.
  for (const auto& f : fields()) f.set_default(s);
  return s;
}

template <>
Result<AppSettings> deserialize<AppSettings>(const json::Json& value) {
  return codec::read_record(value, codec::record_spec<AppSettings>());
}

template <>
json::Json serialize<AppSettings>(const AppSettings& value) {
  return encode_settings(value);
}

void AppSettings::serialize(std::string& response) const {
  // Passes the response string straight to the codec, without building a JSON value first as
  // encode_settings does.
  codec::emit_record(response, *this, codec::record_spec<AppSettings>());
}

BindingMap default_bindings() {
  struct Row {
    const char* id;
    const char* name;
    const char* description;
    const char* binding;
  };
  // An empty binding still yields an entry: "action_dictation" and "new_recording" are in the map
  // with no keys assigned.
  static constexpr Row kRows[] = {
      {"transcribe", "Transcribe", "Converts your speech into text.", "ctrl+space"},
      {"transcribe_with_post_process", "Transcribe with Post-Processing",
       "Converts your speech into text and applies AI post-processing.", "ctrl+shift+space"},
      {"action_dictation", "Action Dictation",
       "Speak a command and insert the AI-generated result.", ""},
      {"cancel", "Cancel", "Cancels the current recording.", "escape"},
      {"start_meeting", "Start Meeting", "Starts a new meeting recording in your Inbox.",
       "ctrl+alt+m"},
      {"create_note", "New Note", "Creates a blank note in your Inbox.", "ctrl+alt+n"},
      {"new_recording", "New Recording", "Starts a new recording note in your Inbox.", ""},
      {"toggle_companion", "Companion Panel", "Show or hide the reading companion panel.",
       "ctrl+alt+k"},
      {"capture_highlight", "Capture Highlight",
       "Save the selected text in your browser as a highlight.", "ctrl+alt+h"},
      {"quick_ask", "Quick Ask", "Ask from anywhere. Tap to type, hold to talk.", "ctrl+alt+space"},
      {"quick_ask_reopen", "Quick Ask \u2014 Last Question",
       "Reopen the bar with your last question.", "ctrl+alt+shift+a"},
  };
  BindingMap out;
  // The binding is given twice, to the last two members of ShortcutBinding, so both start out
  // equal: "cancel" gets "escape" in each.
  for (const auto& r : kRows)
    out.emplace(r.id, ShortcutBinding{r.id, r.name, r.description, r.binding, r.binding});
  return out;
}

std::string default_app_language() {
  // An unknown system language and an empty one are treated alike and give "en". Otherwise only
  // the separator changes, so "pt_BR" becomes "pt-BR" and keeps its case.
  std::string lang = system_ui_language().value_or("");
  if (lang.empty()) return "en";
  std::ranges::replace(lang, '_', '-');
  return lang;
}

std::string consent_notice_for_language(std::string_view raw_tag) {
  std::string tag(raw_tag);
  // Repeated here because a caller may pass a raw tag with underscores, and the split below looks
  // only for hyphens.
  std::ranges::replace(tag, '_', '-');
  std::string lowered;
  // The root locale keeps the result independent of the user's language: under Turkish rules "IT"
  // would lower to a dotless "ı" and miss the "it" row.
  icu::UnicodeString::fromUTF8(tag).toLower(icu::Locale::getRoot()).toUTF8String(lowered);
  if (auto* text = notice_for_tag(lowered)) return std::string(*text);

  // The parts are views into lowered, so it must stay unchanged while they are in use. The loop
  // pushes a part before it tests for the end, so even an empty tag yields one empty part and
  // parts[0] is valid. "zh-hant-hk" gives "zh", "hant", "hk".
  std::vector<std::string_view> parts;
  std::string_view rest = lowered;
  while (true) {
    std::size_t dash = rest.find('-');
    parts.push_back(rest.substr(0, dash));
    if (dash == std::string_view::npos) break;
    rest.remove_prefix(dash + 1);
  }
  // Must come before the lookup by language part: "zh-hk" has no row of its own and would
  // otherwise get the Simplified text of "zh".
  if (parts[0] == "zh" && std::ranges::any_of(parts, [](std::string_view p) {
        return p == "tw" || p == "hk" || p == "mo" || p == "hant";
      }))
    return std::string(kTraditionalChineseNotice);
  // Drops region and script: "pt-br" finds no whole match but gets the "pt" notice, while "sv-se"
  // finds neither and falls through to English.
  if (auto* text = notice_for_tag(parts[0])) return std::string(*text);
  return std::string(kEnglishNotice);
}

std::string default_consent_notice_message() {
  return consent_notice_for_language(default_app_language());
}

std::vector<std::string> default_action_mode_wake_words() {
  // The in-app assistant's name as speech recognition writes it; "… code" asks for code output.
  return {"vella", "vella code"};
}

StringMap default_dictation_surface_routes() {
  return {{"chat", "builtin_chat"},
          {"email", "builtin_email"},
          {"docs", "builtin_docs"},
          {"notes", "builtin_notes"}};
}

}  // namespace vellumio::settings
