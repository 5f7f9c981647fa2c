// The connector settings commands through the dispatcher on a settings store of the test's
// own: chat exposure, limits stored as deviations from their defaults, the last usage, and
// which routines depend on a connector.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "commands/connectors/settings_commands.h"
#include "connectors/service.h"
#include "settings_commands_fixture.h"

namespace vellumio::commands::connectors {
namespace {

using nlohmann::json;
using vellumio::commands::testing::SettingsCommandsFixture;

// Checks how connector settings are changed, stored and reported, on a store that belongs to the
// fixture. A test may seed a starting state, sends commands through the dispatcher and compares
// both the answer and the stored record. The step tables are sequences: each row starts from what
// the row before left, so rows cannot be moved or dropped on their own. One test calls the command
// functions directly from two threads. The last one uses no store and hands routines and connected
// toolkits straight to dependants_for_toolkit.
class ConnectorSettingsTest : public ::testing::Test {
 protected:
  ConnectorSettingsTest() { register_connector_settings_commands(fx_.registry()); }

  json stored_limits() { return fx_.stored()["connector_limits"]; }
  json stored_chat() { return fx_.stored()["connectors_enabled_in_chat"]; }

  SettingsCommandsFixture fx_;
};

TEST_F(ConnectorSettingsTest, ChatExposureKeepsOneEntryPerToolkitInEnablingOrder) {
  // The lower-case entry stands first on purpose: enabling GMAIL has to drop it and append the
  // slug, which turns gmail, NOTION into NOTION, GMAIL.
  fx_.seed([](settings::AppSettings& s) { s.connectors_enabled_in_chat = {"gmail", "NOTION"}; });
  struct Step {
    std::string toolkit;
    bool enabled;
    json answer;  // the list, or the error text
    bool ok = true;
  } steps[] = {
      // Any letter case of the same slug is replaced by the slug itself, at the end.
      {"GMAIL", true, {"NOTION", "GMAIL"}},
      {"GMAIL", true, {"NOTION", "GMAIL"}},
      {"TAVILY", true, {"NOTION", "GMAIL", "TAVILY"}},
      {"GMAIL", true, {"NOTION", "TAVILY", "GMAIL"}},
      {"NOTION", false, {"TAVILY", "GMAIL"}},
      {"OUTLOOK", false, {"TAVILY", "GMAIL"}},
      // Only the exact slug is a connector here.
      {"gmail", false, "Unknown connector: gmail", false},
      {"SLACK", true, "Unknown connector: SLACK", false},
  };
  // For a refusal the reply's value is the error text, so the same comparison serves lists and
  // errors.
  for (const Step& s : steps) {
    auto reply =
        fx_.call("set_connector_chat_enabled", {{"toolkit", s.toolkit}, {"enabled", s.enabled}});
    EXPECT_EQ(reply.ok, s.ok) << s.toolkit;
    EXPECT_EQ(reply.value, s.answer) << s.toolkit;
  }
  // The two refused rows at the end changed nothing; this is the list as the NOTION row left it.
  EXPECT_EQ(stored_chat(), json({"TAVILY", "GMAIL"}));
  EXPECT_EQ(fx_.call("connectors_enabled_in_chat").value, json({"TAVILY", "GMAIL"}));

  // A stored lower-case entry goes when its toolkit is switched off.
  fx_.seed([](settings::AppSettings& s) { s.connectors_enabled_in_chat = {"gmail", "Gmail"}; });
  // Reading returns the entries as stored, both spellings included. They are cleared by the change
  // below, where switching off GMAIL removes every spelling of it.
  EXPECT_EQ(fx_.call("connectors_enabled_in_chat").value, json({"gmail", "Gmail"}));
  EXPECT_EQ(
      fx_.call("set_connector_chat_enabled", {{"toolkit", "GMAIL"}, {"enabled", false}}).value,
      json::array());
}

TEST_F(ConnectorSettingsTest, LimitsAreStoredAsDeviationsFromTheirDefaults) {
  // Builds Gmail's wording of the two limits, in the field layout of an answer.
  auto limit = [](const char* key, bool enabled) {
    const bool recent = std::string_view(key) == "recent_only";
    return json(
        {{"key", key},
         {"label", recent ? "Only mail from the last 90 days" : "Skip threads labelled Personal"},
         {"description", recent ? "Older threads stay out of every routine's reach"
                                : "Excluded before anything is read"},
         {"enabled", enabled}});
  };
  // The outer braces make an array of one, since Outlook has no skip_personal limit. Its
  // description says messages where Gmail's says threads, so the helper above cannot build it.
  const json outlook_recent_on = {
      {{"key", "recent_only"},
       {"label", "Only mail from the last 90 days"},
       {"description", "Older messages stay out of every routine's reach"},
       {"enabled", true}}};
  // By default recent_only is on and skip_personal is off, and only a differing choice is stored.
  // The first row stores recent_only false, the second adds skip_personal true, the third removes
  // recent_only again and the fourth empties the map. The toolkit may be written in any letter
  // case, the key may not: "Recent_only" is refused.
  struct Step {
    std::string toolkit, key;
    bool enabled;
    json answer;  // the limits, or the error text
    json stored;  // connector_limits afterwards
  } steps[] = {
      {"gmail",
       "recent_only",
       false,
       {limit("recent_only", false), limit("skip_personal", false)},
       {{"GMAIL", {{"recent_only", false}}}}},
      {"GMAIL",
       "skip_personal",
       true,
       {limit("recent_only", false), limit("skip_personal", true)},
       {{"GMAIL", {{"recent_only", false}, {"skip_personal", true}}}}},
      {"Gmail",
       "recent_only",
       true,
       {limit("recent_only", true), limit("skip_personal", true)},
       {{"GMAIL", {{"skip_personal", true}}}}},
      // Back to the default: the inner map empties and goes.
      {"GMAIL",
       "skip_personal",
       false,
       {limit("recent_only", true), limit("skip_personal", false)},
       json::object()},
      // Choosing the default that is already in force stores nothing.
      {"outlook", "recent_only", true, outlook_recent_on, json::object()},
      {"OUTLOOK", "skip_personal", true, "Outlook (mail) has no limit called skip_personal",
       json::object()},
      {"NOTION", "recent_only", false, "Notion has no limit called recent_only", json::object()},
      {"GMAIL", "Recent_only", false, "Gmail has no limit called Recent_only", json::object()},
      {"SLACK", "recent_only", false, "Unknown connector: SLACK", json::object()},
  };
  for (const Step& s : steps) {
    auto reply = fx_.call("set_connector_limit",
                          {{"toolkit", s.toolkit}, {"key", s.key}, {"enabled", s.enabled}});
    // A string as the expected answer marks a refusal, so the table needs no separate flag.
    EXPECT_EQ(reply.ok, !s.answer.is_string()) << s.toolkit << " " << s.key;
    EXPECT_EQ(reply.value, s.answer) << s.toolkit << " " << s.key;
    // Checked after refusals too, which must leave the store as it was.
    EXPECT_EQ(stored_limits(), s.stored) << s.toolkit << " " << s.key;
  }
}

TEST_F(ConnectorSettingsTest, StoredOverridesUnderOtherSpellingsAreLeftAlone) {
  // Overrides under a lower-case toolkit name or for unknown keys do not count and survive.
  fx_.seed([](settings::AppSettings& s) {
    // The override under "gmail" would switch recent_only off if spelling were ignored; the
    // "retired" key matches no limit Gmail has.
    s.connector_limits = {{"gmail", {{"recent_only", false}}}, {"GMAIL", {{"retired", true}}}};
  });
  auto reply = fx_.call("set_connector_limit",
                        {{"toolkit", "GMAIL"}, {"key", "skip_personal"}, {"enabled", true}});
  ASSERT_TRUE(reply.ok) << reply.value;
  // Still the default: the false stored under "gmail" was not applied.
  EXPECT_EQ(reply.value[0]["enabled"], true);
  EXPECT_EQ(reply.value[1]["enabled"], true);
  // The new override joins the map already there instead of replacing it, so "retired" stays
  // beside skip_personal.
  EXPECT_EQ(stored_limits(), json({{"gmail", {{"recent_only", false}}},
                                   {"GMAIL", {{"retired", true}, {"skip_personal", true}}}}));
}

TEST_F(ConnectorSettingsTest, SimultaneousChangesOfBothFieldsAllSurvive) {
  // Each change holds the store's lock from its read to its write, so none undoes another.
  std::jthread chat([this] {
    for (const char* t : {"GMAIL", "OUTLOOK", "NOTION", "TAVILY"})
      (void)set_connector_chat_enabled(t, true);
  });
  // Writes the other field of the same record, so a lost update would show as a missing chat entry
  // or a missing limit. The results are dropped because the stored record is what gets judged.
  std::jthread limits([this] {
    (void)set_connector_limit("GMAIL", "skip_personal", true);
    (void)set_connector_limit("GMAIL", "recent_only", false);
    (void)set_connector_limit("OUTLOOK", "recent_only", false);
  });
  // A jthread would join by itself only at the end of the test, which is too late for the reads
  // below.
  chat.join();
  limits.join();
  // The order is fixed although two threads ran, because a single thread adds all the chat
  // entries.
  EXPECT_EQ(stored_chat(), json({"GMAIL", "OUTLOOK", "NOTION", "TAVILY"}));
  EXPECT_EQ(stored_limits(), json({{"GMAIL", {{"recent_only", false}, {"skip_personal", true}}},
                                   {"OUTLOOK", {{"recent_only", false}}}}));
}

TEST_F(ConnectorSettingsTest, UsageIsTheLastReportedOrNull) {
  EXPECT_EQ(fx_.call("connector_usage").value, nullptr);
  auto service = std::make_shared<vellumio::connectors::ConnectorsService>(
      *vellumio::connectors::build_connector_client());
  fx_.app().manage(service);
  // Null again, now for a different reason: the service is there but no usage has been recorded.
  EXPECT_EQ(fx_.call("connector_usage").value, nullptr);
  // The budget is larger than 32 bits can hold (at most 4294967295), so a narrower integer on the
  // way would change it.
  service->record_usage({.calls_used = 7,
                         .call_budget = 9000000000,
                         .period = "month",
                         .resets_at = "2026-01-01T00:00:00Z"});
  auto reply = fx_.call("connector_usage");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.value, json({{"calls_used", 7},
                               {"call_budget", 9000000000},
                               {"period", "month"},
                               {"resets_at", "2026-01-01T00:00:00Z"}}));
  // The text is compared as well, since a parsed object sorts its keys and would hide the order in
  // which the fields were written.
  EXPECT_EQ(reply.text, R"({"calls_used":7,"call_budget":9000000000,"period":"month",)"
                        R"("resets_at":"2026-01-01T00:00:00Z"})");
}

// Sets just the four frontmatter fields given here; the rest of the routine keeps its defaults.
routines::Routine routine(std::string id, std::string name, std::vector<std::string> tools,
                          bool enabled = true) {
  routines::Routine r;
  r.frontmatter.id = std::move(id);
  r.frontmatter.display_name = std::move(name);
  r.frontmatter.tools = std::move(tools);
  r.frontmatter.enabled = enabled;
  return r;
}

TEST(DependantsForToolkit, EffectsAndToolsPerRoutine) {
  // Each routine covers a rule: "vault-only" uses no connector and may appear in no result,
  // "triage" names one tool twice and both stay, and "web" has a lower-case gmail_fetch_emails
  // that does not make it depend on Gmail.
  const std::vector<routines::Routine> routines = {
      routine("brief", "Brief", {"GMAIL_FETCH_EMAILS", "NOTION_SEARCH_NOTION_PAGE"}),
      routine("vault-only", "Vault only", {"search_vault", "read_note"}),
      routine("triage", "Triage",
              {"GMAIL_LIST_THREADS", "search_vault", "GMAIL_SEND_EMAIL", "GMAIL_LIST_THREADS"},
              /*enabled=*/false),
      routine("web", "Web", {"TAVILY_SEARCH", "gmail_fetch_emails", "OUTLOOK_GET_MESSAGE"}),
  };
  using Tools = std::vector<std::string>;
  auto dep = [](std::string id, std::string name, bool enabled, DependencyEffect effect,
                Tools tools) {
    return Dependant{std::move(id), std::move(name), enabled, effect, std::move(tools)};
  };
  constexpr auto kPauses = DependencyEffect::kPauses;
  constexpr auto kDegrades = DependencyEffect::kDegrades;
  // A routine degrades if another connector it uses is connected, and pauses otherwise. Vault
  // tools do not count as another: "triage" also has search_vault, yet it pauses without Gmail.
  // Connected names are compared without case: for TAVILY, "outlook" in the list is enough for
  // "web" to degrade through its Outlook tool.
  struct Case {
    std::string toolkit;
    std::vector<std::string> connected;
    std::vector<Dependant> expected;
  } cases[] = {
      // Notion connected: the brief still reaches it without Gmail.
      {"GMAIL",
       {"GMAIL", "NOTION"},
       {dep("brief", "Brief", true, kDegrades, {"GMAIL_FETCH_EMAILS"}),
        dep("triage", "Triage", false, kPauses,
            {"GMAIL_LIST_THREADS", "GMAIL_SEND_EMAIL", "GMAIL_LIST_THREADS"})}},
      // Notion needed but not connected does not count; the name is compared without case.
      {"gmail",
       {"GMAIL"},
       {dep("brief", "Brief", true, kPauses, {"GMAIL_FETCH_EMAILS"}),
        dep("triage", "Triage", false, kPauses,
            {"GMAIL_LIST_THREADS", "GMAIL_SEND_EMAIL", "GMAIL_LIST_THREADS"})}},
      // Nothing connected (signed out): every dependant pauses.
      {"NOTION", {}, {dep("brief", "Brief", true, kPauses, {"NOTION_SEARCH_NOTION_PAGE"})}},
      {"TAVILY", {"outlook"}, {dep("web", "Web", true, kDegrades, {"TAVILY_SEARCH"})}},
      {"OUTLOOK",
       {"TAVILY", "OUTLOOK"},
       {dep("web", "Web", true, kDegrades, {"OUTLOOK_GET_MESSAGE"})}},
      {"SLACK", {"GMAIL"}, {}},
  };
  // The vectors are compared whole, so dependants must come in the order of the routines and tools
  // in the order the routine names them.
  for (const Case& c : cases)
    EXPECT_EQ(dependants_for_toolkit(routines, c.toolkit, c.connected), c.expected) << c.toolkit;
  // These words are the "effect" values in the connector_dependants answer, so changing one
  // changes what clients receive.
  EXPECT_EQ(dependency_effect_name(kPauses), "pauses");
  EXPECT_EQ(dependency_effect_name(kDegrades), "degrades");
}

}  // namespace
}  // namespace vellumio::commands::connectors
