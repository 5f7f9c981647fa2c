// The routine composer in process: the request it sends (through the real language-model
// client to a loopback stand-in), the catalogue built from a fake connector service, and the
// repairs that turn the model's answer into a disabled, sandboxed, read-only draft.
#include "commands/routines/routine_draft.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "commands/routines/routine_draft_texts.h"
#include "routines/toolset.h"
#include "support/http_stand_in.h"
#include "support/temp_dir.h"
#include "telemetry/analytics.h"
#include "util/crypto.h"
#include "util/log.h"
#include "util/time.h"

namespace vellumio::commands::routines {
namespace {

namespace rt = vellumio::routines;
using connectors::ConnectorToolSchema;
using nlohmann::json;
using vellumio::testing::HttpStandIn;
using vellumio::testing::ScriptedResponse;

// One chat-completions answer whose first choice carries `content` (null when none).
ScriptedResponse model_reply(std::optional<std::string> content) {
  // Both arms are json values, so a missing content becomes an explicit null and stays distinct
  // from an empty string, which is a separate case in the tests below.
  json message{{"role", "assistant"}, {"content", content ? json(*content) : json(nullptr)}};
  return ScriptedResponse::json(200, json{{"choices", {{{"message", message}}}}}.dump());
}

// Connection states handed out one read after the other (the last one repeats), and tool lists
// by toolkit name; every fetch is recorded.
class FakeConnectors final : public DraftConnectors {
 public:
  // Mutable because the reads that use up states, and the fetches recorded below, happen in const
  // methods.
  mutable std::deque<std::optional<std::vector<std::string>>> states;
  std::map<std::string, Result<std::vector<ConnectorToolSchema>>> tools;
  mutable std::vector<std::string> fetched;

  std::optional<std::vector<std::string>> active_toolkits() const override {
    // Needs at least one state. The copy is taken before the pop destroys the front element, and
    // the last state stays in place: with states A and B, successive reads give A, B, B.
    auto state = states.front();
    if (states.size() > 1) states.pop_front();
    return state;
  }
  Result<std::vector<ConnectorToolSchema>> toolkit_tools(const std::filesystem::path&,
                                                         std::string_view toolkit) const override {
    fetched.emplace_back(toolkit);
    auto it = tools.find(std::string(toolkit));
    // Leaving a toolkit out of the map is how a test makes its fetch fail; the attempt has already
    // been recorded by then.
    if (it == tools.end()) return fail("not signed in");
    return it->second;
  }
};

// The slug fills both leading fields, so a test that looks for a tool's name in the request finds
// the slug.
ConnectorToolSchema tool(std::string slug, std::string description = "") {
  return {slug, slug, std::move(description), "{}"};
}

class RoutineDraftTest : public ::testing::Test {
 protected:
  RoutineDraftTest() {
    // These callbacks read the fixture's members when they are called, not when they are set, so a
    // test can change model_error_ or cache_ok_ after construction and the next composition sees
    // it.
    services_.chat_model = [this]() -> Result<llm::agent::ChatLlm> {
      // Counted before the error check, so a lookup that fails still counts as one.
      ++model_lookups_;
      // The text is passed as an argument to a plain "{}" format, so braces inside it would not be
      // read as placeholders.
      if (model_error_) return fail("{}", *model_error_);
      llm::agent::ChatLlm llm;
      llm.provider.id = "custom";
      llm.provider.base_url = model_.url("/v1");
      llm.provider.requires_api_key = false;
      llm.model = "m1";
      return llm;
    };
    services_.cache_root = [this]() -> Result<std::filesystem::path> {
      if (!cache_ok_) return fail("no user folder");
      return dir_.path();
    };
    services_.analytics = &analytics_;
    // One second before midnight UTC. In Berlin, an hour ahead in early March, it is already
    // 00:59:59 on 8 March, yet the requests are expected to say 2025-03-07, which pins the date to
    // UTC even when the user's zone is another.
    services_.now = *time::parse_rfc3339("2025-03-07T23:59:59Z");
  }

  // Scripts one model answer and composes with it. Tests that expect no model request, or a
  // failing one, call compose_routine_draft directly, since an answer that is not used would stay
  // queued for the next call.
  Result<RoutineDraft> compose(std::optional<std::string> reply, std::string prompt = "Do it",
                               std::string zone = "Europe/Berlin") {
    model_.push(model_reply(std::move(reply)));
    return compose_routine_draft(services_, prompt, zone);
  }
  json last_body() const {
    // Gives the newest request, so in a loop it belongs to the latest composition; with no request
    // yet it is a JSON null.
    auto requests = model_.requests();
    return requests.empty() ? json() : json::parse(requests.back().body);
  }
  // Index 1 because the system text is message 0.
  std::string user_message() const { return last_body()["messages"][1]["content"]; }
  std::vector<telemetry::RecordedAnalyticsEvent> events() const { return sink_->events(); }

  HttpStandIn model_;
  vellumio::testing::TempDir dir_;
  DraftServices services_;
  // Must be declared before analytics_: members are initialised in declaration order, and
  // analytics_ is built from this pointer. The tests keep their own handle here to read back what
  // was recorded.
  std::shared_ptr<telemetry::RecordingAnalyticsSink> sink_ =
      std::make_shared<telemetry::RecordingAnalyticsSink>();
  telemetry::TelemetryState analytics_{sink_};
  std::optional<std::string> model_error_;
  bool cache_ok_ = true;
  int model_lookups_ = 0;
};

TEST(RoutineDraftTexts, SystemTextIsPinned) {
  // Size and hash together pin every byte of the text, so even a changed space fails here; a
  // deliberate edit to the text has to update both values.
  EXPECT_EQ(kComposerSystemText.size(), 1315u);
  EXPECT_EQ(crypto::sha256_hex(kComposerSystemText),
            "34576fcffc6fa6a3985f7171c60c5917e7fcb60cb39edf5af5b960853f93892b");
  EXPECT_TRUE(kComposerSystemText.starts_with("You turn a description into a Vellumio routine"));
  // The request compares the text as sent, so a newline at the end would become part of the system
  // message.
  EXPECT_FALSE(kComposerSystemText.ends_with("\n"));
}

TEST(RoutineDraftTexts, ShortDescriptionIsTheFirstSentence) {
  // The text is cut at the first sentence stop or line break and the blanks around the rest are
  // removed. "Two words ." loses its stop and the space before it, and " . Leading stop" leaves
  // nothing.
  const std::pair<std::string, std::string> cases[] = {
      {"Fetch emails. Supports filters.", "Fetch emails"},
      {"  List labels\nwith counts", "List labels"},
      {"Search the web", "Search the web"},
      {"", ""},
      {" . Leading stop", ""},
      {"Two words .", "Two words"},
  };
  for (const auto& [description, expected] : cases)
    EXPECT_EQ(short_tool_description(description), expected) << description;
}

TEST(RoutineDraftTexts, AnswerSchemaWithAndWithoutOfferedTools) {
  // Every property is listed as required and no others are allowed, so a value that does not apply
  // is sent as null, which the types of the optional ones permit. The trigger list has four kinds;
  // meeting_started is not among them, though an answer naming it is accepted in AnswerRepairs.
  const json none = draft_answer_schema({});
  EXPECT_EQ(none, json::parse(R"({
    "type": "object", "additionalProperties": false,
    "required": ["display_name", "trigger_kind", "schedule", "lead_minutes",
                 "external_guests_only", "tools", "instructions", "when_summary", "does_summary"],
    "properties": {
      "display_name": {"type": "string"},
      "trigger_kind": {"type": "string",
                       "enum": ["schedule", "event_upcoming", "meeting_ended", "manual"]},
      "schedule": {"type": ["string", "null"], "description": "Five-field cron, or `every Nh`, when trigger_kind is schedule. Must match when_summary exactly. Null for every other trigger_kind."},
      "lead_minutes": {"type": ["integer", "null"], "description": "Minutes before the meeting, when trigger_kind is event_upcoming."},
      "external_guests_only": {"type": ["boolean", "null"], "description": "Only fire for meetings with guests outside your organisation. Null when trigger_kind is not a meeting trigger."},
      "tools": {"type": ["array", "null"], "items": {"type": "string"}, "description": "No connectors are connected. Return an empty list."},
      "instructions": {"type": "string"},
      "when_summary": {"type": "string"},
      "does_summary": {"type": "string"}
    }})"));
  // Starting from the schema without tools and replacing one property shows that offering tools
  // changes nothing else. The names appear in the order they were given.
  json offered = none;
  offered["properties"]["tools"] = json::parse(R"({"type": ["array", "null"],
                      "items": {"type": "string", "enum": ["GMAIL_FETCH_EMAILS", "TAVILY_SEARCH"]},
                      "description": "Connector tools this task needs, chosen from the catalog. Empty if the vault alone is enough."})");
  EXPECT_EQ(draft_answer_schema({"GMAIL_FETCH_EMAILS", "TAVILY_SEARCH"}), offered);
}

TEST_F(RoutineDraftTest, BlankPromptFailsBeforeAnyModelWork) {
  // Blank covers more than ASCII: the last prompt is a no-break space followed by an ideographic
  // space.
  for (const char* prompt : {"", "  \n ", "\t\n", "\u00a0\u3000"}) {
    auto draft = compose_routine_draft(services_, prompt, "UTC");
    ASSERT_FALSE(draft) << prompt;
    EXPECT_EQ(draft.error().message(), "Describe what the routine should do.");
  }
  // The order matters as well as the message: the prompt is checked before a model is looked up,
  // so a user without a working model still gets the message about the prompt.
  EXPECT_EQ(model_lookups_, 0);
  EXPECT_EQ(model_.request_count(), 0u);
}

TEST_F(RoutineDraftTest, ModelFailuresPassThroughAndSendNoEvent) {
  // First failure: no model can be chosen, so the error comes back word for word and nothing is
  // sent.
  model_error_ = "Provider 'x' not found";
  auto no_target = compose_routine_draft(services_, "Do it", "UTC");
  ASSERT_FALSE(no_target);
  EXPECT_EQ(no_target.error().message(), "Provider 'x' not found");
  EXPECT_EQ(model_.request_count(), 0u);

  // Second failure: the lookup works again and the request goes out, but the server answers 500.
  // Only the start of the message is compared.
  model_error_.reset();
  model_.push(ScriptedResponse::text(500, "down"));
  auto failed = compose_routine_draft(services_, "Do it", "UTC");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("API request failed with status 500"))
      << failed.error().message();
  // The event marks a finished draft, so neither failure may record one.
  EXPECT_TRUE(events().empty());
}

TEST_F(RoutineDraftTest, RequestWithoutConnectors) {
  // The prompt and the zone both carry stray blanks: the prompt is trimmed to "Weekly recap", and
  // the zone, being nothing but blanks, turns into UTC.
  auto draft = compose(R"({"instructions":"Summarise the week."})", "  Weekly recap\n ", " \t ");
  ASSERT_TRUE(draft) << draft.error().message();
  const json body = last_body();
  EXPECT_EQ(body["model"], "m1");
  // The whole message is compared, so an extra member beside role and content would fail too.
  EXPECT_EQ(body["messages"][0], json({{"role", "system"}, {"content", kComposerSystemText}}));
  EXPECT_EQ(user_message(),
            "The user's timezone is UTC. Today is 2025-03-07.\n\n"
            "No connectors are connected, so no connector tools are available.\n"
            "Description:\nWeekly recap");
  EXPECT_EQ(
      body["response_format"],
      json({{"type", "json_schema"},
            {"json_schema",
             {{"name", "routine_draft"}, {"strict", true}, {"schema", draft_answer_schema({})}}}}));
  EXPECT_FALSE(
      body["response_format"]["json_schema"]["schema"]["properties"]["tools"]["items"].contains(
          "enum"));
  EXPECT_EQ(body["max_tokens"], 2048);
  // Reasoning and caching stay off; the label goes only to the product's own proxy.
  EXPECT_FALSE(body.contains("reasoning"));
  EXPECT_FALSE(body.contains("operation"));
  // The draft stores the replaced zone, not the blank one passed in, so it matches what the model
  // was told.
  EXPECT_EQ(draft->frontmatter.timezone, "UTC");
}

TEST_F(RoutineDraftTest, DraftDefaults) {
  // lead_minutes is set although the trigger is a schedule, to show that it is dropped;
  // external_guests_only is set as well and is kept.
  auto draft = compose(
      R"({"display_name":" Weekly ","trigger_kind":"schedule","schedule":"0 15 * * 5",)"
      R"("lead_minutes":7,"external_guests_only":true,"tools":[],)"
      R"("instructions":"Summarise the week.","when_summary":"Fridays at 15:00, your time zone",)"
      R"("does_summary":""})");
  ASSERT_TRUE(draft) << draft.error().message();
  // Only the fields that should differ from a default draft are assigned, so the comparison also
  // checks that the others, among them the id, sandbox, trust and tools, stay at their defaults.
  RoutineDraft expected;
  rt::RoutineFrontmatter& fm = expected.frontmatter;
  fm.display_name = " Weekly ";
  fm.enabled = false;
  fm.trigger.kind = rt::TriggerKind::Schedule;
  fm.trigger.filters.external_guests_only = true;
  fm.schedule = "0 15 * * 5";
  fm.timezone = "Europe/Berlin";
  expected.instructions = "Summarise the week.";
  expected.when_summary = "Fridays at 15:00, your time zone";
  expected.does_summary = "Summarise the week.";
  EXPECT_EQ(*draft, expected);

  // An ordered_json keeps the order in which members were written, while plain json sorts them by
  // key and would hide a change of order.
  nlohmann::ordered_json written = *draft;
  std::vector<std::string> keys;
  for (const auto& [key, value] : written.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"frontmatter", "instructions", "when_summary",
                                            "does_summary", "missing_toolkits"}));
  EXPECT_EQ(written["frontmatter"]["id"], "");
  EXPECT_EQ(written["frontmatter"]["sandbox"], "sandboxed");
  EXPECT_EQ(written["frontmatter"]["trust"], "read_only");
  EXPECT_EQ(written["missing_toolkits"], json::array());
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].name, "routine_drafted");
  // The attributes are compared whole, so adding one to the event fails here until it is listed.
  EXPECT_EQ(json::parse(events()[0].attributes_json), json({{"trigger", "schedule"},
                                                            {"tool_count", 0},
                                                            {"fell_back_to_manual", false},
                                                            {"missing_toolkit_count", 0}}));
}

// nlohmann's own message for `text`.
std::string parser_message(const std::string& text) {
  // Asks the library for its wording instead of copying it, so the expected errors hold whatever
  // the library's phrasing. Text that does parse gives a "parsed: " string, which matches no
  // expected error.
  try {
    const json parsed = json::parse(text);
    return "parsed: " + parsed.dump();
  } catch (const json::parse_error& e) {
    return e.what();
  }
}

TEST_F(RoutineDraftTest, AnswersThatGiveNoDraft) {
  const std::string fenced = "```json\n{\"instructions\":\"x\"}\n```";
  // Three stages can refuse an answer. A fence or trailing text fails the parse. Valid JSON
  // without usable instructions, such as a list, a number, or instructions that are blank or not a
  // string, fails the check after it. A null or blank content is refused before the parser sees
  // it.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {fenced, "The model's answer was not valid JSON: " + parser_message(fenced)},
      {R"({"instructions":"x"} extra)",
       "The model's answer was not valid JSON: " + parser_message(R"({"instructions":"x"} extra)")},
      {"[]", "The draft had no instructions."},
      {"3", "The draft had no instructions."},
      {R"({"instructions":" \n"})", "The draft had no instructions."},
      {R"({"instructions":["x"]})", "The draft had no instructions."},
      {std::nullopt, "The model returned nothing."},
      {"", "The model returned nothing."},
      {" \n ", "The model returned nothing."},
  };
  // Each turn pushes one answer and uses it up, since even a refused answer was requested from the
  // model; the cases therefore cannot shift against each other.
  for (const auto& [reply, message] : cases) {
    auto draft = compose(reply);
    ASSERT_FALSE(draft) << reply.value_or("null");
    EXPECT_EQ(draft.error().message(), message);
  }
  EXPECT_TRUE(events().empty());
}

TEST_F(RoutineDraftTest, AnswerRepairs) {
  // In the table below, empty braces for lead or schedule mean that the draft must hold no value
  // there, not a zero or an empty string.
  struct Case {
    std::string answer;  // members besides "instructions":"Go"
    rt::TriggerKind kind;
    std::optional<uint32_t> lead;
    std::optional<std::string> schedule;
    std::string when;
    // True just for an answer that asked for a schedule without giving a usable one. An unknown
    // trigger also ends as manual, but without the warning and the flag.
    bool fell_back = false;
  };
  // Replaces the model's own when_summary after a fallback, because "Daily" would describe a
  // schedule that the draft no longer has.
  const std::string kFell = "On demand \u2014 set a schedule in the editor";
  // Four cron fields are one too few, so "0 9 * *" falls back, while "every 2h" is accepted.
  // Trigger names are matched by exact case: "Schedule" is unknown and gives manual, yet keeps the
  // summary "Daily". Lead minutes are held between 1 and 1440, so 0 becomes 1 and 5000 becomes
  // 1440; null, a fraction, a negative number or a string gives 30. Lead minutes and schedules are
  // dropped for triggers that do not use them.
  const Case cases[] = {
      {R"("trigger_kind":"schedule","schedule":null,"when_summary":"Daily")",
       rt::TriggerKind::Manual,
       {},
       {},
       kFell,
       true},
      {R"("trigger_kind":"schedule","when_summary":"Daily")",
       rt::TriggerKind::Manual,
       {},
       {},
       kFell,
       true},
      {R"("trigger_kind":"schedule","schedule":"  ")",
       rt::TriggerKind::Manual,
       {},
       {},
       kFell,
       true},
      {R"("trigger_kind":"schedule","schedule":"0 9 * *")",
       rt::TriggerKind::Manual,
       {},
       {},
       kFell,
       true},
      {R"("trigger_kind":"schedule","schedule":"every 2h","when_summary":"Every two hours")",
       rt::TriggerKind::Schedule,
       {},
       "every 2h",
       "Every two hours"},
      {R"("trigger_kind":"Schedule","schedule":"0 9 * * *","when_summary":"Daily")",
       rt::TriggerKind::Manual,
       {},
       {},
       "Daily"},
      {R"("trigger_kind":"weekly")", rt::TriggerKind::Manual, {}, {}, "On demand"},
      {R"("trigger_kind":5)", rt::TriggerKind::Manual, {}, {}, "On demand"},
      {R"("trigger_kind":"event_upcoming","lead_minutes":0)",
       rt::TriggerKind::EventUpcoming,
       1,
       {},
       "On demand"},
      {R"("trigger_kind":"event_upcoming","lead_minutes":5000)",
       rt::TriggerKind::EventUpcoming,
       1440,
       {},
       "On demand"},
      {R"("trigger_kind":"event_upcoming","lead_minutes":12.5)",
       rt::TriggerKind::EventUpcoming,
       30,
       {},
       "On demand"},
      {R"("trigger_kind":"event_upcoming","lead_minutes":null)",
       rt::TriggerKind::EventUpcoming,
       30,
       {},
       "On demand"},
      {R"("trigger_kind":"event_upcoming","lead_minutes":-3)",
       rt::TriggerKind::EventUpcoming,
       30,
       {},
       "On demand"},
      {R"("trigger_kind":"event_upcoming","lead_minutes":"10","when_summary":" ")",
       rt::TriggerKind::EventUpcoming,
       30,
       {},
       "On demand"},
      {R"("trigger_kind":"event_upcoming","lead_minutes":10,"schedule":"0 9 * * *")",
       rt::TriggerKind::EventUpcoming,
       10,
       {},
       "On demand"},
      {R"("trigger_kind":"meeting_started","lead_minutes":10,"when_summary":"When one starts")",
       rt::TriggerKind::MeetingStarted,
       {},
       {},
       "When one starts"},
      {R"("trigger_kind":"meeting_ended")", rt::TriggerKind::MeetingEnded, {}, {}, "On demand"},
      {R"("trigger_kind":"manual","lead_minutes":10)",
       rt::TriggerKind::Manual,
       {},
       {},
       "On demand"},
  };
  for (const Case& c : cases) {
    // A new sink for each case, so a warning from an earlier case cannot satisfy or spoil the
    // check on this one.
    log::CaptureSink log;
    // Events pile up in the fixture's sink over the whole loop, so each case compares with the
    // count it started from.
    const size_t events_before = events().size();
    // Puts braces around the case's members and adds the instructions, without which the answer
    // would be refused before any repair.
    auto draft = compose("{" + c.answer + R"(,"instructions":"Go"})");
    ASSERT_TRUE(draft) << c.answer << ": " << draft.error().message();
    const rt::Trigger& trigger = draft->frontmatter.trigger;
    EXPECT_EQ(trigger.kind, c.kind) << c.answer;
    EXPECT_EQ(trigger.lead_minutes, c.lead) << c.answer;
    EXPECT_EQ(draft->frontmatter.schedule, c.schedule) << c.answer;
    EXPECT_EQ(draft->when_summary, c.when) << c.answer;
    // Compared with the flag rather than just expected, so a warning on a case that needed no
    // fallback fails as well.
    EXPECT_EQ(log.contains(log::Level::warn,
                           "[routines] composer returned a schedule trigger with no usable cron"),
              c.fell_back)
        << c.answer;
    ASSERT_EQ(events().size(), events_before + 1);
    const json sent = json::parse(events().back().attributes_json);
    EXPECT_EQ(sent["fell_back_to_manual"], c.fell_back) << c.answer;
    // The event reports the trigger after repair: an answer of "weekly" is recorded as manual.
    EXPECT_EQ(sent["trigger"], rt::to_wire(c.kind)) << c.answer;
  }
}

TEST_F(RoutineDraftTest, NamesFlagsAndSummaries) {
  // Each tuple holds the name, the guest flag and the does_summary. A blank or non-string name
  // becomes "New routine" while a usable one keeps its blanks; "yes" is not a boolean and counts
  // as false; a missing or blank summary takes the instructions untrimmed, as " Go " shows.
  const std::pair<std::string, std::tuple<std::string, bool, std::string>> cases[] = {
      {R"({"display_name":"   ","instructions":"Go","does_summary":"Does it"})",
       {"New routine", false, "Does it"}},
      {R"({"display_name":7,"external_guests_only":true,"instructions":" Go "})",
       {"New routine", true, " Go "}},
      {R"({"display_name":" Mine ","external_guests_only":"yes","instructions":"Go",)"
       R"("does_summary":"  "})",
       {" Mine ", false, "Go"}},
  };
  for (const auto& [answer, expected] : cases) {
    auto draft = compose(answer);
    ASSERT_TRUE(draft) << answer;
    EXPECT_EQ(draft->frontmatter.display_name, std::get<0>(expected)) << answer;
    EXPECT_EQ(draft->frontmatter.trigger.filters.external_guests_only, std::get<1>(expected));
    EXPECT_EQ(draft->does_summary, std::get<2>(expected)) << answer;
  }
}

// Follows connected toolkits through each filter: which are fetched, which of their tools are
// offered to the model, and which of the tools it names survive into the draft.
TEST_F(RoutineDraftTest, CatalogueOffersConnectedReadTools) {
  FakeConnectors fake;
  // Five connected toolkits, of which three are fetched: "SLACK" is not in the catalogue, and
  // "notion" does not match because the name is compared by exact case.
  fake.states = {std::vector<std::string>{"GMAIL", "SLACK", "notion", "OUTLOOK", "TAVILY"}};
  // Of these four the sending tool is not offered, and the one without a description is listed by
  // its slug alone.
  fake.tools["GMAIL"] = std::vector{tool("GMAIL_FETCH_EMAILS", "Fetch emails. With filters."),
                                    tool("GMAIL_SEND_EMAIL", "Send an email."),
                                    tool("GMAIL_LIST_LABELS", " List labels\nAll of them"),
                                    tool("GMAIL_GET_PROFILE")};
  // Both tools change something, so this toolkit is fetched but ends with nothing to offer, and
  // its heading is left out of the message.
  fake.tools["OUTLOOK"] =
      std::vector{tool("OUTLOOK_SEND_EMAIL", "Send."), tool("OUTLOOK_DELETE_MESSAGE", "Delete.")};
  // A list is ready for this toolkit, so its absence from the request comes from the toolkit not
  // being fetched and not from a failed fetch.
  fake.tools["notion"] = std::vector{tool("NOTION_RETRIEVE_PAGE", "Read a page")};
  // TAVILY's fetch fails.
  services_.connectors = &fake;

  log::CaptureSink log;
  // Mixes an offered tool named twice, one that was held back, one from a toolkit that was not
  // fetched, and a number.
  auto draft = compose(R"({"instructions":"Go","tools":["GMAIL_FETCH_EMAILS","GMAIL_SEND_EMAIL",7,)"
                       R"("GMAIL_FETCH_EMAILS","NOTION_RETRIEVE_PAGE"]})");
  ASSERT_TRUE(draft) << draft.error().message();
  // The failed fetch is recorded like the others; it removes that toolkit from the catalogue
  // without failing the draft.
  EXPECT_EQ(fake.fetched, (std::vector<std::string>{"GMAIL", "OUTLOOK", "TAVILY"}));
  EXPECT_EQ(user_message(),
            "The user's timezone is Europe/Berlin. Today is 2025-03-07.\n\n"
            "Connected tools you may choose from:\n"
            "\nGmail:\n"
            "  GMAIL_FETCH_EMAILS \u2014 Fetch emails\n"
            "  GMAIL_LIST_LABELS \u2014 List labels\n"
            "  GMAIL_GET_PROFILE\n"
            "\nDescription:\nDo it");
  // The schema's allowed values are the same three tools, in the same order, as the message lists.
  EXPECT_EQ(last_body()["response_format"]["json_schema"]["schema"],
            draft_answer_schema({"GMAIL_FETCH_EMAILS", "GMAIL_LIST_LABELS", "GMAIL_GET_PROFILE"}));

  // Repeats are kept in the tools, while the toolkits derived from them are listed once.
  EXPECT_EQ(draft->frontmatter.tools,
            (std::vector<std::string>{"GMAIL_FETCH_EMAILS", "GMAIL_FETCH_EMAILS"}));
  EXPECT_EQ(rt::required_toolkits(draft->frontmatter.tools), std::vector<std::string>{"GMAIL"});
  EXPECT_TRUE(log.contains(log::Level::warn,
                           "[routines] draft named an unavailable tool: GMAIL_SEND_EMAIL"));
  EXPECT_TRUE(log.contains(log::Level::warn,
                           "[routines] draft named an unavailable tool: NOTION_RETRIEVE_PAGE"));
  // Two warnings for three rejected entries: the number is skipped without one.
  EXPECT_EQ(log.count("draft named an unavailable tool"), 2u);
  EXPECT_EQ(draft->missing_toolkits, std::vector<std::string>{});
  ASSERT_EQ(events().size(), 1u);
  // Counts the tools as stored, so the repeated name counts twice.
  EXPECT_EQ(json::parse(events()[0].attributes_json)["tool_count"], 2);
}

TEST_F(RoutineDraftTest, MissingToolkitsReadTheConnectionsAgain) {
  using States = std::optional<std::vector<std::string>>;
  // The first value is what the second read of the connections returns, the other the toolkits
  // that must then be reported missing. A state that is not loaded reports none, unlike an empty
  // list, which reports both.
  const std::pair<States, std::vector<std::string>> cases[] = {
      {std::vector<std::string>{"GMAIL", "TAVILY"}, {}},
      {std::vector<std::string>{"gmail", "Tavily"}, {}},  // any letter case counts here
      {std::vector<std::string>{"GMAIL", "SLACK"}, {"TAVILY"}},
      {std::vector<std::string>{}, {"GMAIL", "TAVILY"}},
      {std::nullopt, {}},
  };
  for (const auto& [later, missing] : cases) {
    FakeConnectors fake;
    // The first state builds the catalogue, where names need exact case; the later one is read for
    // the missing toolkits. A connection lost while the model was answering is thus reported,
    // though its tool stays in the draft.
    fake.states = {std::vector<std::string>{"TAVILY", "GMAIL"}, later};
    fake.tools["GMAIL"] = std::vector{tool("GMAIL_FETCH_EMAILS")};
    fake.tools["TAVILY"] = std::vector{tool("TAVILY_SEARCH", "Search the web")};
    services_.connectors = &fake;
    auto draft = compose(R"({"instructions":"Go","tools":["TAVILY_SEARCH","GMAIL_FETCH_EMAILS"]})");
    ASSERT_TRUE(draft) << draft.error().message();
    EXPECT_EQ(draft->frontmatter.tools,
              (std::vector<std::string>{"TAVILY_SEARCH", "GMAIL_FETCH_EMAILS"}));
    // Where both are missing they come as GMAIL, then TAVILY, although the answer named the tools
    // the other way round.
    EXPECT_EQ(draft->missing_toolkits, missing);
    EXPECT_EQ(json::parse(events().back().attributes_json)["missing_toolkit_count"],
              missing.size());
  }
  // In the service's order: Web search before Gmail.
  EXPECT_NE(user_message().find("\nWeb search:\n  TAVILY_SEARCH \u2014 Search the web\n\nGmail:\n"
                                "  GMAIL_FETCH_EMAILS\n"),
            std::string::npos)
      << user_message();
}

TEST_F(RoutineDraftTest, CatalogueShrinksWithoutLoadedStatesOrUserFolder) {
  FakeConnectors fake;
  fake.tools["GMAIL"] = std::vector{tool("GMAIL_FETCH_EMAILS")};
  services_.connectors = &fake;
  // The flag says whether the user folder can be had. Each row stops the catalogue at a different
  // point, and the result has to be the same: a draft without tools, not an error.
  const std::pair<std::optional<std::vector<std::string>>, bool> cases[] = {
      {std::nullopt, true},                                // never loaded
      {std::vector<std::string>{"gmail", "SLACK"}, true},  // no catalogue toolkit by exact name
      {std::vector<std::string>{"GMAIL"}, false},          // the user folder cannot be had
  };
  for (const auto& [state, folder] : cases) {
    // A single state repeats, so the catalogue and the later check for missing toolkits read the
    // same connections.
    fake.states = {state};
    cache_ok_ = folder;
    log::CaptureSink log;
    auto draft = compose(R"({"instructions":"Go","tools":["GMAIL_FETCH_EMAILS"]})");
    ASSERT_TRUE(draft) << draft.error().message();
    // The model gets the same sentence as a user with nothing connected, even in the last case,
    // where a toolkit is connected but its tools cannot be fetched.
    EXPECT_NE(user_message().find(
                  "\n\nNo connectors are connected, so no connector tools are available.\n"),
              std::string::npos);
    EXPECT_TRUE(draft->frontmatter.tools.empty());
    // The model named the tool anyway; since it was not offered, it is dropped with a warning,
    // just as with a full catalogue.
    EXPECT_TRUE(log.contains("[routines] draft named an unavailable tool: GMAIL_FETCH_EMAILS"));
  }
  // Checked once after the loop, as the same fake serves the three cases. In the last one this
  // shows that a missing user folder stops the work before a fetch is tried.
  EXPECT_TRUE(fake.fetched.empty());
}

}  // namespace
}  // namespace vellumio::commands::routines
