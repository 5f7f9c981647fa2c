// Rewriting a dictation with a template, the token rule of the product's own provider, and the
// polish events the overlay shows while a rewrite streams in.
#include "actions/routing/rewrite.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "actions/routing/polish.h"
#include "actions/routing/prompt_context.h"
#include "actions_routing/dictation_fixture.h"
#include "llm/streaming.h"
#include "util/log.h"

namespace vellumio::actions {
namespace {

using testing_support::CountingAuth;
using testing_support::DictationFixture;

// Runs dictations through process_dictation_with_template and reads the effects from the request,
// the log and a token counter. The class adds an email template, a padded theme and a counting
// account to the fixture's app, so a test can tell which provider asks for a token. A skip and a
// failure both give nullopt, which is why the tests tell them apart by the log. The last two tests
// do without this class: one strips characters from literals, the other follows polish events
// through the shell.
class RewriteTest : public DictationFixture {
 protected:
  RewriteTest() {
    templates.write("email_tpl.md", "email_tpl", "dictation", "Rewrite as an email.");
    templates.write("warm.md", "warm", "dictation", "\n Be warm. \n");
    // auth is initialised before this body runs, and the app shares the same object, so
    // auth->calls counts the app's own requests.
    app->manage<auth::Account>(auth);
  }
  std::shared_ptr<CountingAuth> auth = std::make_shared<CountingAuth>("tok-1");
};

TEST_F(RewriteTest, SkipsWithoutATemplate) {
  log::CaptureSink logs;
  EXPECT_EQ(process_dictation_with_template(*app, settings, "hi", std::nullopt, std::nullopt),
            std::nullopt);
  // A missing id is skipped in silence, a blank one with a debug line, so this check has to come
  // before the next call.
  EXPECT_TRUE(logs.lines().empty());
  EXPECT_EQ(process_dictation_with_template(*app, settings, "hi", "  ", "warm"), std::nullopt);
  EXPECT_TRUE(logs.contains(log::Level::debug, "Post-processing skipped: no template selected"));
  auto bare = std::make_unique<app::App>(shell.shell, 1);
  EXPECT_EQ(process_dictation_with_template(*bare, settings, "hi", "email_tpl", std::nullopt),
            std::nullopt);
  EXPECT_TRUE(logs.contains(
      log::Level::warn, "MeetingDatabase not available for template-based dictation processing"));
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(auth->calls, 0);
}

TEST_F(RewriteTest, LocalProviderRewritesWithoutAToken) {
  // The zero-width space is removed before the length is logged, hence 2 chars and not 3.
  server.push(reply("a\u200Bb"));
  log::CaptureSink logs;
  auto out = process_dictation_with_template(*app, settings, "hello there", "email_tpl", "warm");
  EXPECT_EQ(out, "ab");
  EXPECT_EQ(auth->calls, 0);
  EXPECT_TRUE(logs.contains(log::Level::debug,
                            "Dictation template processing succeeded (template=email_tpl). "
                            "Output: 2 chars"));
  auto got = server.requests().at(0);
  EXPECT_EQ(got.header("authorization"), "");
  auto messages = request_messages(0);
  // The theme's block follows the template's prompt.
  const std::string system = messages.at(0).at("content");
  EXPECT_TRUE(system.starts_with("Rewrite as an email.")) << system;
  EXPECT_TRUE(system.ends_with(std::string(kVoiceToneHeader) + "Be warm.")) << system;
  EXPECT_EQ(messages.at(1).at("content"), "hello there");
}

TEST_F(RewriteTest, ManagedProviderSendsTheAccountToken) {
  settings.post_process_provider_id = "vellumio_cloud";
  // The product's proxy answers {"result": …}.
  server.push(vellumio::testing::ScriptedResponse::json(200, R"({"result":"Polished."})"));
  EXPECT_EQ(process_dictation_with_template(*app, settings, "x", "email_tpl", std::nullopt),
            "Polished.");
  // Only get_valid_access_token raises the counter, so 1 also shows which of the two token methods
  // was used. It is read before the direct managed_provider_token calls below, which could raise
  // it again.
  EXPECT_EQ(auth->calls, 1);
  EXPECT_EQ(server.requests().at(0).header("authorization"), "Bearer tok-1");

  // An empty token counts as none; so does a missing account service.
  EXPECT_EQ(managed_provider_token(*app, settings), "tok-1");
  auto bare = std::make_unique<app::App>(shell.shell, 1);
  EXPECT_EQ(managed_provider_token(*bare, settings), std::nullopt);
  bare->manage<auth::Account>(std::make_shared<CountingAuth>(""));
  EXPECT_EQ(managed_provider_token(*bare, settings), std::nullopt);
  // The app has an account with a token here, so the nullopt comes from the provider id, which
  // matches none in the settings.
  settings.post_process_provider_id = "unknown";
  EXPECT_EQ(managed_provider_token(*app, settings), std::nullopt);
}

TEST_F(RewriteTest, AFailedCallNamesTheTemplate) {
  server.push(vellumio::testing::ScriptedResponse::text(500, "down"));
  log::CaptureSink logs;
  EXPECT_EQ(process_dictation_with_template(*app, settings, "x", "email_tpl", std::nullopt),
            std::nullopt);
  EXPECT_TRUE(logs.contains(log::Level::error,
                            "Dictation template processing failed (template=email_tpl): Processing "
                            "error for session dictation (template:email_tpl): "));
  // The failure here comes from the template lookup, so no answer is queued for it; the log wraps
  // it the same way as the server error above.
  EXPECT_EQ(process_dictation_with_template(*app, settings, "x", "nope", std::nullopt),
            std::nullopt);
  EXPECT_TRUE(logs.contains(log::Level::error,
                            "(template=nope): Processing error for session "
                            "dictation (template:nope): Template 'nope' not found"));
}

TEST(StripZeroWidth, AllFourWherevertheyStand) {
  // The soft hyphen U+00AD is not one of the four and stays, which guards against a wider filter.
  EXPECT_EQ(strip_zero_width("\uFEFFa\u200Bb\u200Cc\u200Dd\u00AD"), "abcd\u00AD");
  EXPECT_EQ(strip_zero_width(""), "");
}

TEST_F(DictationFixture, PolishEventsGrowThenEnd) {
  auto polished = std::make_shared<llm::SharedPolishedText>();
  llm::PolishDeltaHandler on_delta(
      [&](const DictationPolishPayload& p) { stream_dictation_polish(*app, p); }, "raw words",
      polished);
  // Each event carries the whole text so far, not the new piece: A, AB, ABC. The zero-width space
  // after B is gone before the second event.
  for (auto piece : {"A", "B\u200B", "C"}) on_delta(piece);
  // The final text replaces the streamed one and may differ from it, here by the "!".
  stream_dictation_polish(*app, {"raw words", "ABC!", true});

  std::vector<nlohmann::json> lines;
  for (const auto& l : shell.lines())
    if (l.value("event", "") == "dictation:polish") lines.push_back(l);
  ASSERT_EQ(lines.size(), 4u);
  const std::vector<std::string> texts = {"A", "AB", "ABC", "ABC!"};
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i]["to"], "recording_overlay");
    EXPECT_EQ(lines[i]["payload"]["raw"], "raw words");
    EXPECT_EQ(lines[i]["payload"]["polished"], texts[i]);
    EXPECT_EQ(lines[i]["payload"]["done"], i == 3);
  }
  // The keys in their declared order.
  EXPECT_EQ(polish_payload_json({"r", "p\u200D", true}),
            R"({"raw":"r","polished":"p","done":true})");
}

}  // namespace
}  // namespace vellumio::actions
