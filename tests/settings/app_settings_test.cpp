/*
 * Checks that a settings record survives the trip to JSON and back, and pins the exact text, error
 * messages and fallback values along the way. The cases start from one of three records: the
 * default one, a blank one, or the smallest object the decoder accepts, often with a single member
 * changed. Default values depend on the process environment, so a test that compares against them
 * holds an environment object for its whole body. The last tests look at the sources of those
 * defaults directly: consent texts, language lookup and key bindings.
 */
#include "settings/app_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "settings/default_settings_golden.h"
#include "settings/scoped_env.h"
#include "util/json.h"
#include "util/log.h"

namespace vellumio::settings {
namespace {

using json::Json;
using testing::fixed_defaults_env;
using testing::ScopedEnv;

// Uses EXPECT because the fatal ASSERT macros work only in functions returning void. On bad text
// the test is marked failed and carries on with a default-constructed value.
Json parse(std::string_view text) {
  auto j = json::parse(text);
  EXPECT_TRUE(j) << text;
  return j ? *j : Json();
}

// The three required keys and nothing else.
Json minimal() { return parse(R"({"bindings":{},"push_to_talk":false,"audio_feedback":true})"); }

// Compares whole text, so key order, indentation, the form of floats such as 1.0 and the unescaped
// dash in a binding name all count.
TEST(DefaultRecord, StoredFormMatchesGolden) {
  auto env = fixed_defaults_env();
  EXPECT_EQ(json::dump(encode_settings(get_default_settings()), 2),
            testing::kDefaultSettingsGolden);
}

TEST(DefaultRecord, GoldenReadsBackToTheDefaultRecord) {
  auto env = fixed_defaults_env();
  auto decoded = decode_settings(parse(testing::kDefaultSettingsGolden));
  ASSERT_TRUE(decoded) << decoded.error().full_message();
  EXPECT_EQ(decoded->settings, get_default_settings());
  // An empty list here proves that the golden text names every field, so no value in the
  // comparison above was filled in by the decoder.
  EXPECT_TRUE(decoded->absent_fields.empty());
}

TEST(DefaultRecord, FollowsTheSystemLanguage) {
  // LANGUAGE holds a colon-separated preference list. The first entry wins and its underscore
  // becomes a hyphen, so "pt_BR:en" gives "pt-BR".
  auto env = ScopedEnv({{"LANGUAGE", "pt_BR:en"}});
  auto s = get_default_settings();
  EXPECT_EQ(s.app_language, "pt-BR");
  // The notice is looked up by language without the region: "pt-BR" must yield the same text as
  // "pt".
  EXPECT_EQ(s.consent_notice_message, consent_notice_for_language("pt"));
}

// With several keys missing, the one reported follows the record's own order, not the order in the
// text: {"bindings":{}} lacks two keys and names push_to_talk. The ui_zoom case lacks all three,
// yet its bad value is reported because it is met while members are still being read.
TEST(Decode, RequiredFieldsInDeclarationOrder) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"{}", "missing field `bindings`"},
      {R"({"audio_feedback":true,"push_to_talk":true})", "missing field `bindings`"},
      {R"({"bindings":{}})", "missing field `push_to_talk`"},
      {R"({"bindings":{},"audio_feedback":false})", "missing field `push_to_talk`"},
      {R"({"bindings":{},"push_to_talk":true})", "missing field `audio_feedback`"},
      // A malformed value met before the end wins over a missing key.
      {R"({"ui_zoom":"big"})", "invalid type: string \"big\", expected f64"},
      {R"("settings")", "invalid type: string \"settings\", expected struct AppSettings"},
      {"5", "invalid type: integer `5`, expected struct AppSettings"},
      {"null", "invalid type: null, expected struct AppSettings"},
      {"true", "invalid type: boolean `true`, expected struct AppSettings"},
  };
  for (const auto& c : cases) {
    auto r = decode_settings(parse(c.text));
    // Fatal on purpose: the next line reads error(), which is valid only on a failed result.
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().full_message(), c.error) << c.text;
  }
}

TEST(Decode, MinimalObjectTakesMissingKeyValues) {
  auto env = fixed_defaults_env();
  auto r = decode_settings(minimal());
  ASSERT_TRUE(r) << r.error().full_message();
  const AppSettings& s = r->settings;
  EXPECT_TRUE(s.bindings.empty());  // stays as stored
  // Both flags are the opposite of the default record's (push_to_talk true, audio_feedback false),
  // so these checks tell a stored value from a default.
  EXPECT_FALSE(s.push_to_talk);
  EXPECT_TRUE(s.audio_feedback);
  // "none" when missing, although the default record names built-in templates.
  EXPECT_EQ(s.default_meeting_summary_template_id, std::nullopt);
  EXPECT_EQ(s.default_meeting_title_template_id, std::nullopt);
  EXPECT_EQ(s.default_meeting_action_items_template_id, std::nullopt);
  EXPECT_EQ(s.external_script_path, std::nullopt);

  // Every other field equals the default record's.
  AppSettings expected = get_default_settings();
  // Undoes exactly the six fields in which the minimal record differs: three stored ones and three
  // template ids. external_script_path needs no edit since its default is already none.
  expected.bindings.clear();
  expected.push_to_talk = false;
  expected.audio_feedback = true;
  expected.default_meeting_summary_template_id.reset();
  expected.default_meeting_title_template_id.reset();
  expected.default_meeting_action_items_template_id.reset();
  EXPECT_EQ(s, expected);

  // The three subtracted keys are those present in the minimal object. Absent optional fields are
  // counted too, even though they decode to none.
  EXPECT_EQ(r->absent_fields.size(), settings_field_keys().size() - 3);
  // First and last entries pin the list to the record's field order. In the alphabetical order of
  // the stored text, action_mode_enabled would come first.
  EXPECT_EQ(r->absent_fields.front(), "audio_feedback_volume");
  EXPECT_EQ(r->absent_fields.back(), "harness");
}

// Reads the minimal record with one more member and reports the decoded record or the error.
Result<AppSettings> with_member(std::string_view key, std::string_view value_text) {
  // Starting from the minimal object keeps the required keys satisfied, so an error can only come
  // from the added member.
  Json j = minimal();
  // Assignment through the index adds a new key or replaces a present one, which is how cases for
  // bindings and push_to_talk override the minimal values. The value is JSON text, so a string
  // case must carry its own quotes.
  j[std::string(key)] = parse(value_text);
  auto r = decode_settings(j);
  // The error is rewrapped because the two results hold different value types. On success the list
  // of absent fields is dropped.
  if (!r) return std::unexpected(r.error());
  return r->settings;
}

TEST(Decode, FieldValueErrors) {
  // Enum names are matched with case, so "Pop" fails where "pop" is accepted. Null is refused for
  // fields that aren't optional, and errors inside nested records carry the inner message without
  // a path to the member.
  struct Case {
    const char* key;
    const char* value;
    const char* error;
  } cases[] = {
      {"selected_language", "null", "invalid type: null, expected a string"},
      {"keyboard_implementation", R"("Deskshell")",
       "unknown variant `Deskshell`, expected `deskshell` or `key_listener`"},
      {"history_limit", "-1", "invalid value: integer `-1`, expected u64"},
      {"history_limit", "5.5", "invalid type: floating point `5.5`, expected u64"},
      {"paste_delay_ms", "18446744073709551616",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {"live_meeting_summary_interval_minutes", "4294967296",
       "invalid value: integer `4294967296`, expected u32"},
      {"media_retention_days", "-3", "invalid value: integer `-3`, expected u32"},
      {"audio_feedback_volume", "true", "invalid type: boolean `true`, expected f32"},
      {"push_to_talk", "null", "invalid type: null, expected a boolean"},
      {"custom_words", R"("um")", "invalid type: string \"um\", expected a sequence"},
      {"custom_filler_words", "{}", "invalid type: map, expected a sequence"},
      {"post_process_api_keys", "[]", "invalid type: sequence, expected a map"},
      {"post_process_models", R"({"openai":1})", "invalid type: integer `1`, expected a string"},
      {"connector_limits", R"({"GMAIL":[]})", "invalid type: sequence, expected a map"},
      {"connector_limits", R"({"GMAIL":{"recent_only":"no"}})",
       "invalid type: string \"no\", expected a boolean"},
      {"bindings", R"({"cancel":{"id":"cancel"}})", "missing field `name`"},
      {"post_process_providers", R"([{"id":"a","label":"A"}])", "missing field `base_url`"},
      {"meeting_stt_providers", R"({})", "invalid type: map, expected a sequence"},
      {"post_process_prompts", R"([["a","b"]])",
       "invalid length 2, expected struct LLMPrompt with 3 elements"},
      {"calendar_auto_record_filters", "null", "invalid type: null, expected struct EventFilters"},
      {"harness", R"({"max_runs_per_window":5.0})",
       "invalid type: floating point `5.0`, expected u32"},
      {"log_level", "0", "invalid value: integer `0`, expected 1-5"},
      {"sound_theme", R"("Pop")",
       "unknown variant `Pop`, expected one of `marimba`, `pop`, `custom`"},
  };
  for (const auto& c : cases) {
    auto r = with_member(c.key, c.value);
    ASSERT_FALSE(r) << c.key << " = " << c.value;
    EXPECT_EQ(r.error().full_message(), c.error) << c.key << " = " << c.value;
  }
}

TEST(Decode, AcceptedValueForms) {
  // Whole numbers are accepted for floating point fields, though the reverse is refused.
  auto s = with_member("ui_zoom", "2");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->ui_zoom, 2.0);
  s = with_member("audio_feedback_volume", "1");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->audio_feedback_volume, 1.0f);
  s = with_member("sound_theme", R"("pop")");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->sound_theme, SoundTheme::kPop);
  // Log level names ignore case here, unlike the other enum names tested.
  s = with_member("log_level", R"("WARN")");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->log_level, LogLevel::kWarn);
  // A level may also be stored as a number from 1 to 5; 4 and "WARN" mean the same level.
  s = with_member("log_level", "4");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->log_level, LogLevel::kWarn);
  s = with_member("selected_microphone", "null");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->selected_microphone, std::nullopt);
  s = with_member("custom_filler_words", R"(["um","uh"])");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->custom_filler_words, (StringList{"um", "uh"}));
  s = with_member("media_retention_days", "30");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->media_retention_days, 30u);
  // Unknown keys are skipped whatever their value, so a file holding extra members still loads.
  s = with_member("a_key_of_a_later_release", R"({"x":[1,2]})");
  ASSERT_TRUE(s);
  s = with_member("connector_limits", R"({"GMAIL":{"recent_only":false}})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->connector_limits.at("GMAIL").at("recent_only"), false);
  // A binding keyed apart from its own id keeps both.
  s = with_member("bindings", R"({"x":{"id":"y","name":"n","description":"d",
                                       "default_binding":"a","current_binding":"b"}})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->bindings.at("x").id, "y");
  // Nested records may come as arrays inside the record.
  s = with_member("meeting_stt_providers", R"([["x","X","http://x"]])");
  ASSERT_TRUE(s);
  // Only three of the four elements are given, and the missing last one, allow_base_url_edit,
  // reads as false. A prompt record has no such optional tail, which is why its two-element array
  // is an error.
  EXPECT_EQ(s->meeting_stt_providers,
            (std::vector<MeetingSttProvider>{{"x", "X", "http://x", false}}));
}

// The record in the positional form: element i is field i's stored value.
Json as_array(const AppSettings& s, std::size_t length) {
  Json obj = encode_settings(s);
  Json arr = Json::array();
  // Positions come from this key list, since the encoded object is sorted by name and its order
  // would put values in the wrong slots.
  auto keys = settings_field_keys();
  // A length below the key count cuts the tail off; one above it pads with nulls, which gives the
  // overlong array its extra element.
  for (std::size_t i = 0; i < length; ++i)
    arr.push_back(i < keys.size() ? obj.at(std::string(keys[i])) : Json(nullptr));
  return arr;
}

TEST(Decode, ArrayForm) {
  auto env = fixed_defaults_env();
  AppSettings s = get_default_settings();
  // Both values differ from the defaults (true and an empty name), so the checks below can tell an
  // element that was read from one that was filled in.
  s.push_to_talk = false;
  s.user_name = "Ada";
  auto keys = settings_field_keys();
  // Turns the index of external_script_path into a length that includes it. This is the shortest
  // array accepted: the field may be left out of an object, but an array must reach it.
  const std::size_t through_script =
      std::size_t(std::ranges::find(keys, "external_script_path") - keys.begin()) + 1;

  auto full = decode_settings(as_array(s, keys.size()));
  ASSERT_TRUE(full) << full.error().full_message();
  EXPECT_EQ(full->settings, s);

  auto shortest = decode_settings(as_array(s, through_script));
  ASSERT_TRUE(shortest) << shortest.error().full_message();
  EXPECT_FALSE(shortest->settings.push_to_talk);
  EXPECT_EQ(shortest->settings.user_name, "");  // after the array's end: missing-key value
  // The encoded record names a built-in template, but its slot lies past the cut, so the
  // missing-key value none applies, as in the object form.
  EXPECT_EQ(shortest->settings.default_meeting_summary_template_id, std::nullopt);
  EXPECT_EQ(shortest->absent_fields.size(), keys.size() - through_script);

  // One element fewer cuts off external_script_path itself. The message gives the length found and
  // the full field count, not the shortest length accepted.
  auto too_short = decode_settings(as_array(s, through_script - 1));
  ASSERT_FALSE(too_short);
  EXPECT_EQ(too_short.error().full_message(),
            fmt::format("invalid length {}, expected struct AppSettings with {} elements",
                        through_script - 1, keys.size()));

  // A surplus element is refused even though it is null, while an unknown key in an object is
  // ignored.
  auto too_long = decode_settings(as_array(s, keys.size() + 1));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().full_message(),
            fmt::format("invalid length {}, expected fewer elements in array", keys.size() + 1));
}

TEST(Encode, EveryFieldWrittenEvenWhenEmpty) {
  AppSettings s;  // value-initialised: every optional none, every list and map empty
  Json j = encode_settings(s);
  EXPECT_EQ(j.size(), settings_field_keys().size());
  EXPECT_TRUE(j.at("selected_microphone").is_null());
  EXPECT_EQ(j.at("custom_words"), Json::array());
  EXPECT_EQ(j.at("bindings"), Json::object());
  // This list is optional, so none is written as null, whereas the plain list custom_words is
  // written as []. The two forms must stay distinct for the value to read back unchanged.
  EXPECT_TRUE(j.at("custom_filler_words").is_null());
  EXPECT_TRUE(j.at("media_retention_days").is_null());
  // Enums in a blank record are written by name as well. Telemetry is "off" here but "errors_only"
  // in the default record, so a blank record is no substitute for the defaults.
  EXPECT_EQ(j.at("sound_theme"), "marimba");
  EXPECT_EQ(j.at("paste_method"), "ctrl_v");
  EXPECT_EQ(j.at("telemetry_mode"), "off");
}

TEST(Encode, FloatsInShortestFormAndThirtyTwoBitWidened) {
  AppSettings s;
  s.audio_feedback_volume = 0.8f;
  s.word_correction_threshold = 0.18;
  s.ui_zoom = 1.0;
  // No indent is passed, so the text is compact, and the searches below rely on there being no
  // space after a colon.
  std::string text = json::dump(encode_settings(s));
  // 0.8f is not exactly 0.8. Widened to a double it prints as 0.800000011920929, the shortest text
  // that identifies that double.
  EXPECT_NE(text.find(R"("audio_feedback_volume":0.800000011920929,)"), std::string::npos);
  // The closing brace belongs to the pattern because this key sorts last in the record; the other
  // two are followed by a comma.
  EXPECT_NE(text.find(R"("word_correction_threshold":0.18})"), std::string::npos);
  EXPECT_NE(text.find(R"("ui_zoom":1.0,)"), std::string::npos);
  // 0.5 is exact in binary, so widening adds no digits.
  s.audio_feedback_volume = 0.5f;
  EXPECT_EQ(encode_settings(s).at("audio_feedback_volume").dump(), "0.5");

  // Narrowing the long decimal gives back the very same float, so saving and loading does not
  // drift.
  auto back = with_member("audio_feedback_volume", "0.800000011920929");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->audio_feedback_volume, 0.8f);
}

TEST(Encode, NonFiniteFloatWritesItsDefault) {
  // The sink has to exist before the record is encoded, or the warning would be logged with
  // nothing capturing it.
  log::CaptureSink sink;
  AppSettings s;
  s.ui_zoom = std::numeric_limits<double>::quiet_NaN();
  s.audio_feedback_volume = std::numeric_limits<float>::infinity();
  Json j = encode_settings(s);
  // JSON has no NaN or infinity, so the field's default, 1.0 for both, takes the place of the
  // value.
  EXPECT_EQ(j.at("ui_zoom"), 1.0);
  EXPECT_EQ(j.at("audio_feedback_volume"), 1.0);
  EXPECT_TRUE(sink.contains(log::Level::warn, "[settings] ui_zoom has no finite value"));
  EXPECT_TRUE(decode_settings(j));
}

TEST(Encode, MapsSortedByKeyAndRoundTrip) {
  auto env = fixed_defaults_env();
  AppSettings s = get_default_settings();
  // Entries are listed out of order here and in the nested maps below, so sorted output can't be
  // an accident of insertion.
  s.post_process_api_keys = {{"openai", "k1"}, {"anthropic", "k2"}};
  s.connector_limits = {{"SLACK", {{"b", true}, {"a", false}}},
                        {"GMAIL", {{"recent_only", false}}}};
  s.sound_theme = SoundTheme::kCustom;
  s.log_level = LogLevel::kError;
  s.media_retention_days = 14;
  // An empty list, not none: it must be written as [] and come back as a present but empty list.
  s.custom_filler_words = StringList{};
  s.post_process_prompts = {{"p1", "Tidy", "Fix grammar"}};
  s.harness.enabled = true;
  s.calendar_auto_record_filters.calendars = {"Work"};
  std::string text = json::dump(encode_settings(s));
  // The patterns include the values because the same provider names also appear as keys in other
  // maps of the record.
  EXPECT_LT(text.find("\"anthropic\":\"k2\""), text.find("\"openai\":\"k1\""));
  EXPECT_NE(text.find(R"("connector_limits":{"GMAIL":{"recent_only":false},)"
                      R"("SLACK":{"a":false,"b":true}})"),
            std::string::npos);
  EXPECT_NE(text.find(R"("custom_filler_words":[])"), std::string::npos);

  // Goes through the text rather than the JSON object, so number formatting and parsing are
  // covered by the comparison too.
  auto back = decode_settings(parse(text));
  ASSERT_TRUE(back) << back.error().full_message();
  EXPECT_EQ(back->settings, s);
}

TEST(ConsentNotice, ByLanguageTag) {
  const std::string de = consent_notice_for_language("de");
  const std::string en = consent_notice_for_language("en");
  const std::string zh = consent_notice_for_language("zh");
  const std::string zh_tw = consent_notice_for_language("zh-TW");
  const std::string fr = consent_notice_for_language("fr");
  EXPECT_EQ(en,
            "I'm using Vellumio to take notes on this call. Let me know if you'd prefer I stop.");
  EXPECT_EQ(zh_tw, "我正在使用 Vellumio 記錄這次通話的筆記。如果你們希望我停止，請告訴我。");
  // Tags match without regard to case and with either separator. Hant, TW, HK or MO after zh
  // selects the Traditional Chinese text, other zh tags the plain zh one. Elsewhere the part after
  // the language is ignored, and an unknown or empty tag falls back to English. "tw" alone is
  // English, since it counts as a region only after zh.
  struct Case {
    const char* tag;
    // A reference to one of the strings above, which must therefore outlive the table.
    const std::string& text;
  } cases[] = {
      {"de-AT", de},      {"DE", de},       {"de_de", de},
      {"zh-Hant", zh_tw}, {"zh_HK", zh_tw}, {"zh-Hant-TW", zh_tw},
      {"zh-mo", zh_tw},   {"ZH-TW", zh_tw}, {"zh-CN", zh},
      {"zh-Hans", zh},    {"nl", en},       {"", en},
      {"en-GB", en},      {"tw", en},       {"fr-CA-x-longprivateuse", fr},
  };
  for (const auto& c : cases) EXPECT_EQ(consent_notice_for_language(c.tag), c.text) << c.tag;
  EXPECT_NE(consent_notice_for_language("pt_BR").find("Estou usando o Vellumio"),
            std::string::npos);
  EXPECT_NE(consent_notice_for_language("ja").find("Vellumio を使っています"), std::string::npos);
}

// LANGUAGE is consulted before LC_ALL, and LC_ALL before LANG. An empty first entry is skipped, so
// ":fr" gives "fr", and encoding and modifier suffixes are dropped: "pt_BR.UTF-8@latin" becomes
// "pt-BR". C and POSIX mean English, and a C in LC_ALL settles the matter even when LANG names
// German.
TEST(AppLanguage, FromTheSystem) {
  struct Case {
    std::optional<std::string> language, lc_all, lang;
    const char* expected;
  } cases[] = {
      {std::nullopt, std::nullopt, "en_US.UTF-8", "en-US"},
      {"de_AT:en_GB", std::nullopt, "en_US.UTF-8", "de-AT"},
      {":fr", std::nullopt, std::nullopt, "fr"},
      {std::nullopt, "pt_BR.UTF-8@latin", "en_US", "pt-BR"},
      {std::nullopt, "C", "de_DE.UTF-8", "en"},
      {std::nullopt, std::nullopt, "C.UTF-8", "en"},
      {std::nullopt, std::nullopt, "POSIX", "en"},
      {std::nullopt, std::nullopt, std::nullopt, "en"},
  };
  for (const auto& c : cases) {
    // All four variables are listed, LC_MESSAGES included, so that the locale of the machine
    // running the test can't leak into a case.
    auto env = ScopedEnv({{"LANGUAGE", c.language},
                          {"LC_ALL", c.lc_all},
                          {"LC_MESSAGES", std::nullopt},
                          {"LANG", c.lang}});
    EXPECT_EQ(default_app_language(), c.expected)
        << c.language.value_or("-") << " " << c.lc_all.value_or("-") << " " << c.lang.value_or("-");
  }
}

TEST(DefaultValues, SurfaceRoutesAndWakeWords) {
  EXPECT_EQ(default_dictation_surface_routes(), (StringMap{{"chat", "builtin_chat"},
                                                           {"email", "builtin_email"},
                                                           {"docs", "builtin_docs"},
                                                           {"notes", "builtin_notes"}}));
  EXPECT_EQ(default_action_mode_wake_words(), (StringList{"vella", "vella code"}));
  auto bindings = default_bindings();
  ASSERT_EQ(bindings.size(), 11u);
  EXPECT_EQ(bindings.at("quick_ask_reopen").name, "Quick Ask \u2014 Last Question");
  // Each default binding is filed under its own id, although the decoder accepts entries where the
  // two differ. The current keys start equal to the default ones, which also holds for the actions
  // that have no keys yet.
  for (const auto& [id, b] : bindings) {
    EXPECT_EQ(b.id, id);
    EXPECT_EQ(b.current_binding, b.default_binding);
  }
}

}  // namespace
}  // namespace vellumio::settings
