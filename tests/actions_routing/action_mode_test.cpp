// Action mode: spotting the wake phrase, the playbook and system prompt, and one instruction run
// against the chat-completions stand-in, including the overlay's action error in virtual time.
#include "actions/routing/action_mode.h"

#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "actions/routing/prompt_context.h"
#include "actions_routing/dictation_fixture.h"
#include "support/eventually.h"
#include "util/log.h"
#include "vault/templates/template.h"

namespace vellumio::actions {
namespace {

using namespace std::chrono_literals;
using testing_support::DictationFixture;

// Follows an instruction from dictated text to its outcome: phrase matching, choice of playbook
// templates, prompt assembly, then whole runs against a scripted server. The plain tests feed
// literals to functions that need no app. The RunActionTest ones call run_action_instruction and
// compare the records of that run: the request body, the captured log and the shell's events. A
// failed run also starts a delayed overlay error that outlives the call, so those tests pass in
// their own sleeper and wait for the event before they end.
const std::vector<std::string> kDefaultWords = {"vella", "vella code"};

TEST(WakePhraseList, ConfiguredFirstThenBuiltInsLongestFirst) {
  // Phrases are trimmed (the no-break space too), lower-cased and sorted by length, longest first,
  // and the blank one is dropped. "zzzzz" and "vella" both have five letters and the configured
  // one comes first, so ties are not settled by the alphabet.
  EXPECT_EQ(wake_phrase_list({"Zzzzz", "   ", " HEY Assistant\u00A0"}),
            (std::vector<std::string>{"hey assistant", "vel la code", "vella code", "vela code",
                                      "vel la", "zzzzz", "vella", "vela"}));
  // Full lower-casing of configured phrases, not only ASCII.
  EXPECT_EQ(wake_phrase_list({"\u00C9COUTE"}).at(3), "\u00E9coute");  // 7 bytes
}

TEST(DetectActionCommand, Table) {
  struct Case {
    const char* transcript;
    std::vector<std::string> words;
    std::optional<ActionCommand> want;
  };
  const auto cmd = [](const char* s, bool code = false) {
    return std::optional<ActionCommand>(ActionCommand{s, code});
  };
  // The phrase may start at the first, second or third word, so "Hi there vella" counts and "Okay
  // so then vella" does not. It has to end at a word boundary: a letter or digit right after it,
  // as in "vellax" or "vella2", rules it out. Punctuation and spaces after it are skipped, which
  // turns "vella : - . draft it " into "draft it". The built-in phrases work with an empty list
  // too, as the "Vela" row shows.
  const Case cases[] = {
      {"Vella write a polite decline", kDefaultWords, cmd("write a polite decline")},
      {"Hi there vella, draft a reply.", kDefaultWords, cmd("draft a reply.")},
      {"Okay so then vella write it", kDefaultWords, std::nullopt},  // fourth word
      {"vellax write it", kDefaultWords, std::nullopt},
      {"vella2 write it", kDefaultWords, std::nullopt},
      {"vella\u00E9 write it", kDefaultWords, std::nullopt},  // a Unicode letter follows
      {"Vella, write a note", kDefaultWords, cmd("write a note")},
      {"vella : - . draft it ", kDefaultWords, cmd("draft it")},
      {"VELLA code sort the list", kDefaultWords, cmd("sort the list", true)},
      {"vel la code add a test", kDefaultWords, cmd("add a test", true)},
      {"Vela, remind me", {}, cmd("remind me")},
      {"  \u201CVella write x", kDefaultWords, cmd("write x")},
      {"\"'vella write x", kDefaultWords, cmd("write x")},
      {"\u201Dvella write x", kDefaultWords, std::nullopt},  // a closing mark is a word character
      {"hey\u00A0vella\u3000write it", kDefaultWords, cmd("write it")},  // Unicode white space
      {"  vella  ,. ", kDefaultWords, std::nullopt},  // a phrase with nothing after it
      {"hey assistant, send it", {"Hey Assistant"}, cmd("send it")},
      {"HEY ASSISTANT send it", {" hey assistant "}, cmd("send it")},
      {"just some dictated text", kDefaultWords, std::nullopt},
      {"", kDefaultWords, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(detect_action_command(c.transcript, c.words), c.want) << c.transcript;
}

TEST(DetectActionCommand, LongerPhraseWinsAtTheSameWord) {
  // "vella code" (built in) is longer than the configured "vella co", which would leave "de …".
  auto c = detect_action_command("vella code fix the bug", {"vella co"});
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, (ActionCommand{"fix the bug", true}));
}

TEST(ActionCommandFromBinding, BlankRunsNothing) {
  EXPECT_EQ(action_command_from_binding(" \n\t "), std::nullopt);
  // A bound instruction is only trimmed. No wake phrase is looked for, so "vella" stays part of
  // the text and the code flag stays false.
  EXPECT_EQ(action_command_from_binding("  vella write it "),
            (ActionCommand{"vella write it", false}));
}

TEST(ActionPlaybook, SessionKindsTable) {
  struct Case {
    const char* kinds;
    bool in;
  };
  // The field is a comma-separated list whose entries are trimmed, then compared whole and with
  // case. A substring search would wrongly accept "dictation_actions", and "all" is no wildcard
  // here.
  for (auto [kinds, in] : {Case{"dictation_action", true}, Case{"meeting, dictation_action", true},
                           Case{" dictation_action ,x", true}, Case{"dictation_actions", false},
                           Case{"Dictation_Action", false}, Case{"dictation", false},
                           Case{"all", false}, Case{"", false}})
    EXPECT_EQ(is_action_playbook_template(kinds), in) << kinds;
  vault::ProcessingTemplate a, b;
  a.name = "Reply", a.description = "Answer a message", a.system_prompt = "Reply briefly.";
  a.session_kinds = "dictation, dictation_action";
  b.name = "Other", b.session_kinds = "meeting";
  // The template named Other comes first in the input but lacks dictation_action, so the playbook
  // holds Reply alone, reduced to name, description and prompt.
  EXPECT_EQ(action_playbook({b, a}),
            (std::vector<ActionPlaybookEntry>{{"Reply", "Answer a message", "Reply briefly."}}));
}

TEST(ActionSystemPrompt, PiecesInOrder) {
  const std::vector<ActionPlaybookEntry> playbook = {{"Reply", "Answer", "Be brief."},
                                                     {"Email", "Write mail", "Greet."}};
  const std::string voice = std::string(kVoiceToneHeader) + "Warm.";
  const std::string writing =
      build_action_system_prompt({"x", false}, DictationSurface::kEmail, "DATE", playbook, voice);
  const size_t persona = writing.find("You are Vella, the assistant built into Vellumio");
  const size_t date = writing.find("\n\nDATE\n\n");
  const size_t mode = writing.find("\n\nYou are a fast, capable writing assistant");
  const size_t cursor = writing.find("\n\nThe user's cursor is currently in a Email context");
  const size_t book = writing.find(
      "\n\nAction playbook \u2014 if the instruction matches one of these actions, follow that "
      "action's instructions; otherwise carry the instruction out directly:\n\n### Reply \u2014 "
      "Answer\nBe brief.\n\n### Email \u2014 Write mail\nGreet.");
  const size_t tone = writing.find("\n\n" + voice);
  EXPECT_EQ(persona, 0u);
  EXPECT_LT(persona, date);
  EXPECT_LT(date, mode);
  EXPECT_LT(mode, cursor);
  EXPECT_LT(cursor, book);
  EXPECT_NE(book, std::string::npos);
  EXPECT_LT(book, tone);
  // A missing tone block would be npos, the largest size_t, and still pass the comparison above;
  // this shows that the block is there and comes last.
  EXPECT_TRUE(writing.ends_with(voice));
  EXPECT_NE(writing.find("\"Velumio\", \"Vellumeo\", \"Vellum io\", \"Valumio\", or similar)"),
            std::string::npos);

  // Code mode: the code block, the cursor line, never the playbook; a blank tone is left out.
  const std::string code = build_action_system_prompt({"x", true}, DictationSurface::kDocs, "DATE",
                                                      playbook, std::string(" \n "));
  EXPECT_NE(code.find("\n\nYou are a precise coding assistant"), std::string::npos);
  // Playbook and tone both belong after the cursor line, so a prompt that ends on it has neither,
  // and no leftover header or blank lines.
  EXPECT_TRUE(code.ends_with("in a Docs context \u2014 format the result appropriately for it."));
  EXPECT_EQ(code.find("Action playbook"), std::string::npos);
  // The default surface has no cursor line.
  EXPECT_EQ(build_action_system_prompt({"x", false}, DictationSurface::kDefault, "D", {}, {})
                .find("The user's cursor"),
            std::string::npos);
}

TEST(ActionUserMessage, CutAfterTheFirstSeparator) {
  // The cut falls at the first "): ", which ends the session prefix. The later "): " in "x (y): z"
  // belongs to the message and stays.
  EXPECT_EQ(action_user_message("Processing error for session dictation_action "
                                "(freeform_instruction): LLM API call failed: x (y): z"),
            "LLM API call failed: x (y): z");
  EXPECT_EQ(action_user_message("no separator (here)"), "no separator (here)");
}

// Adds one template for each role: act_reply has dictation_action among its kinds and enters the
// playbook, meeting_only must stay out, and warm supplies the tone named by the route. The base
// constructor has already given the app its resolver, so these files are found only because
// templates are looked up later, during a run.
class RunActionTest : public DictationFixture {
 protected:
  RunActionTest() {
    templates.write("reply.md", "act_reply", "dictation", "Reply briefly.",
                    "dictation, dictation_action");
    templates.write("meeting.md", "meeting_only", "summary", "Summarise.", "meeting");
    templates.write("warm.md", "warm", "dictation", "  Be warm.  ");
  }
  DictationRoute route{DictationSurface::kEmail, std::nullopt, "warm"};
};

TEST_F(RunActionTest, SucceedsWithThePromptPiecesInOrder) {
  add_window("recording_overlay", false);
  // The answer is cleaned before it is returned: the think block and the zero-width space go, and
  // the outer white space is trimmed. What is left has 28 characters, the number in the success
  // log line.
  server.push(reply("<think>plan</think>\n  Thanks, but I can't make it.\u200B  "));
  log::CaptureSink logs;
  auto out = run_action_instruction(*app, settings, {"decline the meeting politely", false}, route);
  EXPECT_EQ(out.kind, ActionOutcome::Kind::kSucceeded);
  EXPECT_EQ(out.text, "Thanks, but I can't make it.");

  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/v1/chat/completions");
  auto messages = request_messages(0);
  const std::string system = messages.at(0).at("content");
  EXPECT_EQ(messages.at(1).at("content"), "decline the meeting politely");
  std::vector<size_t> at = {
      system.find("You are Vella, the assistant built into Vellumio"),
      system.find("\n\nCurrent date and time: "),
      system.find("\n\nYou are a fast, capable writing assistant"),
      system.find("\n\nThe user's cursor is currently in a Email context"),
      system.find("\n\nAction playbook \u2014 "),
      system.find("\n\n### N \u2014 D\nReply briefly."),
      system.find("\n\n" + std::string(kVoiceToneHeader) + "Be warm."),
  };
  EXPECT_EQ(at[0], 0u);
  for (size_t i = 1; i < at.size(); ++i) {
    // The order check alone would accept a missing piece, because npos is larger than a real
    // position.
    EXPECT_NE(at[i], std::string::npos) << i;
    EXPECT_LT(at[i - 1], at[i]) << i;
  }
  EXPECT_EQ(system.find("Summarise."), std::string::npos);
  EXPECT_TRUE(system.ends_with("Be warm."));

  auto shown = events("show-overlay");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]["payload"], "action");
  EXPECT_TRUE(logs.contains(log::Level::info,
                            "[action-mode] running instruction via provider=local-llm mode=General "
                            "has_selection=false instruction=\"decline the meeting politely\""));
  EXPECT_TRUE(logs.contains(log::Level::info, "[action-mode] success: 28 chars produced"));
}

TEST_F(RunActionTest, CodeModeLeavesThePlaybookOut) {
  auto command =
      detect_action_command("vella code sort a list of names", settings.action_mode_wake_words);
  ASSERT_TRUE(command);
  EXPECT_TRUE(command->is_code);
  server.push(reply("```\nsorted(names)\n```"));
  log::CaptureSink logs;
  auto out = run_action_instruction(*app, settings, *command, route);
  EXPECT_EQ(out.kind, ActionOutcome::Kind::kSucceeded);
  EXPECT_EQ(out.text, "sorted(names)");
  const std::string system = request_messages(0).at(0).at("content");
  EXPECT_NE(system.find("\n\nYou are a precise coding assistant"), std::string::npos);
  EXPECT_NE(system.find("in a Email context"), std::string::npos);
  EXPECT_EQ(system.find("Action playbook"), std::string::npos);
  EXPECT_EQ(system.find("You are a fast, capable writing assistant"), std::string::npos);
  EXPECT_EQ(request_messages(0).at(1).at("content"), "sort a list of names");
  EXPECT_TRUE(logs.contains(log::Level::info, "mode=Code has_selection=false"));
}

TEST_F(RunActionTest, AFailureShowsTheOverlayErrorAfterThePause) {
  // The second show-overlay event awaited below is written only when this window exists.
  add_window("recording_overlay", false);
  server.push(vellumio::testing::ScriptedResponse::text(500, "boom"));
  // entered tells the test that the pause has begun, and release lets the test end it.
  std::promise<void> entered, release;
  std::chrono::milliseconds slept{0};
  // The sleeper blocks until release is set, further down in the test's own thread, so the pause
  // has to run on another thread or the call below would hang. The future is shared because that
  // kind can be copied along with the lambda, which a plain one cannot.
  auto sleeper = [&, gate = release.get_future().share()](std::chrono::milliseconds d) {
    slept += d;  // the virtual clock
    // slept has to be added up before this signal: setting the promise is what makes the sum
    // visible to the waiting test thread. A second set_value would throw, so the sleeper serves
    // exactly one pause.
    entered.set_value();
    gate.wait();
  };
  log::CaptureSink logs;
  auto out = run_action_instruction(*app, settings, {"do it", false}, route, sleeper);
  EXPECT_EQ(out.kind, ActionOutcome::Kind::kFailed);
  const std::string message =
      "LLM API call failed: API request failed with status 500 Internal Server Error: boom"
      " \u2014 the service is not answering as it should: try again in a few minutes";
  EXPECT_EQ(out.text, message);
  auto lines = logs.lines();
  auto line = std::ranges::find_if(
      lines, [](const auto& l) { return l.text.starts_with("Action instruction failed: "); });
  ASSERT_NE(line, lines.end());
  // The log keeps the session prefix; out.text is the same error after the cut at "): ".
  EXPECT_EQ(line->text,
            "Action instruction failed: Processing error for session dictation_action "
            "(freeform_instruction): " +
                message);
  EXPECT_EQ(line->level, log::Level::error);
  EXPECT_EQ(line->target, "vellumio_app_lib::llm::dictation_adapter");
  EXPECT_TRUE(logs.contains(log::Level::warn,
                            "[action-mode] instruction FAILED \u2014 pasting raw transcript as "
                            "fallback: " +
                                message));

  // Nothing before the pause has run out.
  ASSERT_EQ(entered.get_future().wait_for(30s), std::future_status::ready);
  EXPECT_EQ(slept, 600ms);
  EXPECT_TRUE(events("overlay-action-error").empty());
  release.set_value();
  // The error event is written before the second show-overlay, so once that one is there both can
  // be read. The first show-overlay came from the start of the run.
  ASSERT_TRUE(vellumio::testing::eventually([&] { return events("show-overlay").size() == 2; }));
  auto error = events("overlay-action-error");
  ASSERT_EQ(error.size(), 1u);
  EXPECT_EQ(error[0]["to"], "recording_overlay");
  EXPECT_EQ(error[0]["payload"], message);
  EXPECT_EQ(events("show-overlay")[1]["payload"], "action_error");
}

TEST_F(RunActionTest, WithNoLanguageModelChosenTheErrorSaysWhereToChooseOne) {
  settings.post_process_provider_id = "";
  // An empty sleeper removes the wait but not the hand-over to another thread, hence the polling
  // below.
  auto out = run_action_instruction(*app, settings, {"do it", false}, route,
                                    [](std::chrono::milliseconds) {});
  EXPECT_EQ(out.kind, ActionOutcome::Kind::kFailed);
  EXPECT_EQ(out.text,
            "No language model is chosen for dictation. Choose one under Settings, Models, "
            "Intelligence, Dictation");
  EXPECT_EQ(server.request_count(), 0u);
  // No overlay window was added here, so this waits for the error event itself and not for a
  // show-overlay.
  ASSERT_TRUE(
      vellumio::testing::eventually([&] { return events("overlay-action-error").size() == 1; }));
  EXPECT_EQ(events("overlay-action-error")[0]["payload"], out.text);
}

TEST_F(RunActionTest, WithoutTheDatabaseNothingRuns) {
  // This app shares the shell but was never given a MeetingDatabase. The provider settings are
  // still complete, so the missing database is the only reason to stop.
  auto bare = std::make_unique<app::App>(shell.shell, 1);
  log::CaptureSink logs;
  auto out = run_action_instruction(*bare, settings, {"do it", false}, route);
  EXPECT_EQ(out.kind, ActionOutcome::Kind::kNotRun);
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_TRUE(logs.contains(log::Level::warn, "MeetingDatabase state is absent"));
}

}  // namespace
}  // namespace vellumio::actions
