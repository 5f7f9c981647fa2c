// The front-end JSON of the settings record (AppSettings::serialize).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "settings/app_settings.h"
#include "settings/scoped_env.h"
#include "support/temp_dir.h"
#include "util/json.h"

namespace vellumio::settings {
namespace {

using testing::fixed_defaults_env;

// Both tests work on the raw text, because parsing it would hide how numbers are spelled and which
// bytes are escaped.
std::string frontend(const AppSettings& s) {
  std::string out;
  s.serialize(out);
  return out;
}

TEST(FrontendForm, DefaultRecordMatchesGolden) {
  // The environment is pinned before the defaults are built, since the own-cloud addresses are
  // computed from it.
  auto env = fixed_defaults_env();
  std::string text = frontend(get_default_settings());
  std::string golden =
      vellumio::testing::read_file(VELLUMIO_TEST_DATA "/default_settings_frontend.json");
  while (!golden.empty() && golden.back() == '\n') golden.pop_back();
  EXPECT_EQ(text, golden);

  // The ordered parse keeps members as written, which the first, last and positional key checks
  // depend on.
  auto parsed = json::parse_ordered(text);
  ASSERT_TRUE(parsed) << parsed.error().message();
  ASSERT_EQ(parsed->size(), 113u);
  EXPECT_EQ(parsed->begin().key(), "bindings");
  EXPECT_EQ((--parsed->end()).key(), "harness");
  // Keys in the record's declaration order, every one present.
  std::size_t i = 0;
  for (const auto& [key, value] : parsed->items()) EXPECT_EQ(key, settings_field_keys()[i++]);
  // An unset optional is written as null and its key stays in the record.
  EXPECT_TRUE(parsed->at("selected_microphone").is_null());
  EXPECT_TRUE(parsed->at("media_retention_days").is_null());
  EXPECT_TRUE(parsed->at("custom_filler_words").is_null());
  EXPECT_EQ(parsed->at("pro_cloud_default_applied"), false);
}

TEST(FrontendForm, ValueForms) {
  AppSettings s = get_default_settings();
  s.model_unload_timeout = ModelUnloadTimeout::kMin2;
  s.recording_retention_period = RecordingRetentionPeriod::kDays3;
  s.keyboard_implementation = KeyboardImplementation::kKeyListener;
  s.log_level = LogLevel::kWarn;
  // The nearest float to 0.35 is slightly below it, so widening to double gives
  // 0.3499999940395355.
  s.audio_feedback_volume = 0.35f;
  // JSON has no spelling for NaN or infinity; both come out as null.
  s.word_correction_threshold = std::numeric_limits<double>::quiet_NaN();
  s.ui_zoom = std::numeric_limits<double>::infinity();
  // The largest 64-bit value shows that integers do not pass through a double, which would round
  // it up to 18446744073709551616.
  s.paste_delay_ms = std::numeric_limits<std::uint64_t>::max();
  // Zero must stay distinct from unset: it is written as 0, not null.
  s.media_retention_days = 0;
  s.custom_filler_words = StringList{"um", "uh"};
  s.user_name = "A \"quoted\"\\ name\n\t\x01 \xC3\xA9";
  // 0xFF cannot occur in UTF-8, so the writer puts U+FFFD (bytes EF BF BD) in its place.
  s.user_avatar = "bad \xFF byte";
  // Given as send, read but expected as read, send: the inner members come out sorted by key.
  s.connector_limits = {{"gmail", {{"send", true}, {"read", false}}}};
  s.selected_microphone = "USB Mic";

  std::string text = frontend(s);
  auto has = [&](std::string_view member) {
    EXPECT_NE(text.find(member), std::string::npos) << member;
  };
  has(R"("model_unload_timeout":"min2")");
  has(R"("recording_retention_period":"days3")");
  has(R"("keyboard_implementation":"key_listener")");
  has(R"("log_level":"warn")");
  has(R"("audio_feedback_volume":0.3499999940395355)");
  has(R"("word_correction_threshold":null)");
  has(R"("ui_zoom":null)");
  has(R"("paste_delay_ms":18446744073709551615)");
  has(R"("media_retention_days":0)");
  has(R"("custom_filler_words":["um","uh"])");
  has("\"user_name\":\"A \\\"quoted\\\"\\\\ name\\n\\t\\u0001 \xC3\xA9\"");
  has("\"user_avatar\":\"bad \xEF\xBF\xBD byte\"");
  has(R"("connector_limits":{"gmail":{"read":false,"send":true}})");
  has(R"("selected_microphone":"USB Mic")");
  has(R"("harness":{"enabled":false,"enabled_for_chat":false,"enabled_for_routines":false,)"
      R"("enabled_for_summaries":false,"backend_id":"claude_code","model":"",)"
      R"("max_runs_per_window":20})");

  // Apart from the two non-finite floats, the text reads back as the stored form does.
  s.word_correction_threshold = 0.5;
  s.ui_zoom = 1.25;
  auto parsed = json::parse(frontend(s));
  ASSERT_TRUE(parsed);
  auto decoded = decode_settings(*parsed);
  ASSERT_TRUE(decoded) << decoded.error().message();
  // Changed only after the text was made: the bad byte was replaced on writing, so the decoded
  // record holds the replacement character.
  s.user_avatar = "bad \xEF\xBF\xBD byte";
  EXPECT_EQ(decoded->settings, s);
}

}  // namespace
}  // namespace vellumio::settings
