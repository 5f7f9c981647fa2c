// The back end's own serialisers against the catalogue: what the agent, routine, export,
// connector and permission code writes has the wire form of the entry the front-end's
// declarations are generated from, and every enumeration's words are the entry's variants.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "catalogue/event_types.h"
#include "catalogue/named_types.h"
#include "catalogue/wire_form.h"
#include "commands/companion/companion_commands.h"
#include "commands/connectors/settings_commands.h"
#include "commands/export/meeting_export.h"
#include "commands/onboarding/onboarding.h"
#include "commands/page_assets/page_assets.h"
#include "commands/routines/definition_json.h"
#include "connectors/tool_access.h"
#include "llm/agent/interactive.h"
#include "llm/agent/step.h"
#include "plugins/plugin_args.h"
#include "routines/claim.h"
#include "routines/definition.h"
#include "routines/runner.h"
#include "routines/webhook/queue.h"
#include "sync/team_realm/model.h"
#include "util/wire_json.h"
#include "vault/cache/notes_index.h"
#include "vault/notes/chrome.h"
#include "vault/notes/mod.h"

namespace vellumio::catalogue {
namespace {

using Step = llm::agent::AgentStep;

json::OrderedJson ordered(const std::string& text) { return json::OrderedJson::parse(text); }

std::vector<std::string> variant_names(const NamedType& type) {
  std::vector<std::string> out;
  for (const auto& v : type.variants) out.emplace_back(v.name);
  return out;
}

// Each step as the agent streams it: the tag "type" first, the kind's fields beside it.
TEST(WireForms, EveryAgentStepTravelsAsItsTaggedObject) {
  const struct {
    Step step;
    std::string type;
  } cases[] = {
      {Step{Step::Thinking{"weighing it"}}, "thinking"},
      {Step{Step::ToolCall{"c1", "read_meeting", R"({"id":"m1"})"}}, "tool_call"},
      {Step{Step::ToolResult{"c1", "read_meeting", true, "Weekly sync…"}}, "tool_result"},
      {Step{Step::ToolResult{"c2", "send_mail", false, "denied"}}, "tool_result"},
      {Step{Step::Message{"Looking at last week."}}, "message"},
      {Step{Step::Done{"Here is the summary."}}, "done"},
      {Step{Step::Error{"provider unreachable"}}, "error"},
      {Step{Step::Usage{1200, 80, 1000}}, "usage"},
  };
  std::vector<std::string> seen;
  for (const auto& c : cases) {
    const auto wire = ordered(c.step.serialize());
    SCOPED_TRACE(wire.dump());
    EXPECT_EQ(wire.at("type"), c.type);
    EXPECT_EQ(wire_form_mismatch(types::AgentStep, wire), "");
    if (seen.empty() || seen.back() != c.type) seen.push_back(c.type);
  }
  EXPECT_EQ(seen, variant_names(types::AgentStep));
  // The tool result keeps the call's name, as the agent loop writes it.
  EXPECT_EQ(ordered(cases[2].step.serialize()).at("name"), "read_meeting");
  // A usage step of an older trace, without the cached count, is still a usage step.
  EXPECT_EQ(wire_form_mismatch(types::AgentStep,
                               ordered(R"({"type":"usage","input_tokens":5,"output_tokens":1})")),
            "");
  EXPECT_NE(wire_form_mismatch(types::AgentStep, ordered(R"({"text":"no tag"})")), "");
}

// A step inside an event's payload is its direct form, as the catalogue's step entry has it;
// what an open dialog picked is the path or the paths themselves, nothing beside them.
TEST(WireForms, StepEventsAndDialogPicksTravelAsTheirEntriesSay) {
  for (const Step& step : {Step{Step::ToolCall{"c1", "read_meeting", R"({"id":"m1"})"}},
                           Step{Step::Usage{12, 3, 0}}}) {
    const auto wire = wire::to_ordered_json(llm::agent::AgentStepEvent{"run-1", step});
    SCOPED_TRACE(wire.dump());
    EXPECT_EQ(wire_form_mismatch(types::AgentStepEvent, wire), "");
    EXPECT_EQ(json::dump(wire), R"({"run_id":"run-1","step":)" + step.serialize() + "}");
  }
  const struct {
    plugins::DialogPicked picked;
    std::string text;
  } picks[] = {
      {{"/a"}, R"("/a")"},
      {{std::vector<std::string>{"/a", "/b"}}, R"(["/a","/b"])"},
      {{std::vector<std::string>{}}, "[]"},
  };
  for (const auto& p : picks) {
    const nlohmann::ordered_json wire = p.picked;
    EXPECT_EQ(json::dump(wire), p.text);
    EXPECT_EQ(wire_form_mismatch(types::DialogPicked, wire), "") << p.text;
  }
  EXPECT_NE(wire_form_mismatch(types::DialogPicked, ordered(R"({"path":"/a"})")), "");
  EXPECT_EQ(variant_names(types::DialogPicked), (std::vector<std::string>{"Path", "Paths"}));
  EXPECT_EQ(types::DialogPicked.variants[1].documentation,
            " Every picked path, when several may be picked.");
}

// A routine's action inside its definition: the agent action is the tag alone, a webhook's
// fields stand beside "kind"; where the output went is a tagged object of its own.
TEST(WireForms, RoutineActionsAndDeliveriesTravelFlattenedBesideTheirKind) {
  routines::RoutineFrontmatter agent;
  agent.id = "prep";
  agent.display_name = "Prep";
  auto hook = agent;
  hook.action =
      routines::WebhookAction{"https://hooks.example/in", "prep", {routines::PayloadPart::Summary}};

  const auto agent_json = wire::to_ordered_json(agent);
  const auto hook_json = wire::to_ordered_json(hook);
  EXPECT_EQ(wire_form_mismatch(types::RoutineFrontmatter, agent_json), "");
  EXPECT_EQ(wire_form_mismatch(types::RoutineFrontmatter, hook_json), "");
  EXPECT_EQ(agent_json.at("action"), ordered(R"({"kind":"agent"})"));
  EXPECT_EQ(hook_json.at("action"),
            ordered(R"({"kind":"webhook","url":"https://hooks.example/in","secret_ref":"prep",)"
                    R"("include":["summary"]})"));
  // The webhook variant's payload is the webhook record itself, unnamed.
  ASSERT_EQ(types::Action.variants.size(), 2u);
  ASSERT_EQ(types::Action.variants[1].fields.size(), 1u);
  EXPECT_TRUE(types::Action.variants[1].fields[0].name.empty());
  EXPECT_EQ(types::Action.variants[1].fields[0].type.named, &types::WebhookAction);
  EXPECT_NE(wire_form_mismatch(types::Action, ordered(R"({"kind":"webhook"})")), "");

  const routines::DeliveredTo delivered[] = {
      {routines::DeliveredTo::Note{"n1", "notes", "Prep"}},
      {routines::DeliveredTo::MeetingSection{"m1", "prep"}},
      {routines::DeliveredTo::MeetingDoc{"m1", "prep.md", "Prep"}},
  };
  for (const auto& d : delivered) {
    SCOPED_TRACE(d.to_json_text());
    EXPECT_EQ(wire_form_mismatch(types::DeliveredTo, nlohmann::ordered_json(d)), "");
  }
}

// Every enumeration that a C++ type carries: its words, in order, are the entry's variants.
TEST(WireForms, EnumerationWordsAreTheEntrysVariants) {
  auto words = [](size_t count, auto word) {
    std::vector<std::string> out;
    for (size_t i = 0; i < count; ++i) out.emplace_back(word(i));
    return out;
  };
  using namespace vellumio::commands;
  const struct {
    const NamedType& type;
    std::vector<std::string> words;
  } cases[] = {
      {types::ExportFormat, words(3,
                                  [](size_t i) {
                                    return meeting_export::export_format_word(
                                        meeting_export::ExportFormat(i));
                                  })},
      {types::MeetingPermissionStatus,
       words(5, [](size_t i) { return to_word(MeetingPermissionStatus(i)); })},
      {types::FolderPermission, words(3,
                                      [](size_t i) {
                                        return sync::team_realm::to_word(
                                            sync::team_realm::FolderPermission(i));
                                      })},
      {types::TriggerKind,
       words(5, [](size_t i) { return routines::to_wire(routines::TriggerKind(i)); })},
      {types::PayloadPart,
       words(6, [](size_t i) { return routines::to_wire(routines::PayloadPart(i)); })},
      {types::SandboxMode,
       words(2, [](size_t i) { return routines::to_wire(routines::SandboxMode(i)); })},
      {types::TrustMode,
       words(3, [](size_t i) { return routines::to_wire(routines::TrustMode(i)); })},
      {types::FailurePolicy,
       words(3, [](size_t i) { return routines::to_wire(routines::FailurePolicy(i)); })},
      {types::RunState,
       words(6, [](size_t i) { return routines::run_state_text(routines::RunState(i)); })},
      {types::WebhookDeliveryState, words(3,
                                          [](size_t i) {
                                            return routines::webhook::to_string(
                                                routines::webhook::WebhookDeliveryState(i));
                                          })},
      {types::ToolAccess, words(2,
                                [](size_t i) {
                                  return vellumio::connectors::tool_access_name(
                                      vellumio::connectors::ToolAccess(i));
                                })},
      {types::DependencyEffect, words(2,
                                      [](size_t i) {
                                        return commands::connectors::dependency_effect_name(
                                            commands::connectors::DependencyEffect(i));
                                      })},
      {types::PageAssetKind,
       words(3, [](size_t i) { return page_assets::kind_text(page_assets::PageAssetKind(i)); })},
      {types::NoteKind,
       words(4, [](size_t i) { return vault::cache::note_kind_text(vault::cache::NoteKind(i)); })},
      {types::FolderKind,
       words(2, [](size_t i) { return vault::folder_kind_name(vault::FolderKind(i)); })},
      {types::IconTint,
       words(10, [](size_t i) { return vault::icon_tint_name(vault::IconTint(i)); })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type.name);
    EXPECT_EQ(c.words, variant_names(c.type));
  }
}

// The kept forms: browsers by their capitalised names, the automation answer in upper camel
// case, and no PDF among the export formats.
TEST(WireForms, KeptFormsAreTakenAsWrittenAndNoOthers) {
  // (The program's reading of a browser argument is shown through the running program.)
  EXPECT_EQ(wire_form_mismatch(types::Browser, "Chrome"), "");
  EXPECT_NE(wire_form_mismatch(types::Browser, "chrome"), "");

  const std::string answer(commands::companion::kAutomationNotDetermined);
  EXPECT_EQ(answer, "NotDetermined");
  EXPECT_EQ(wire_form_mismatch(types::AutomationStatus, answer), "");
  EXPECT_NE(wire_form_mismatch(types::AutomationStatus, "not_determined"), "");

  for (const char* word : {"markdown", "text", "docx"}) {
    EXPECT_EQ(wire_form_mismatch(types::ExportFormat, word), "") << word;
    EXPECT_TRUE(commands::meeting_export::export_format_from_json(json::Json(word))) << word;
  }
  EXPECT_NE(wire_form_mismatch(types::ExportFormat, "pdf"), "");
  auto pdf = commands::meeting_export::export_format_from_json(json::Json("pdf"));
  ASSERT_FALSE(pdf);
  EXPECT_EQ(pdf.error().message(),
            "unknown variant `pdf`, expected one of `markdown`, `text`, `docx`");
}

// The note's fields are listed once: the `Note` entry's body is what the note field-list
// builder gives, and the record of a note with its text flattens that same entry.
TEST(WireForms, NoteFieldsAreListedOnceAndFlattenedIntoTheNoteWithItsText) {
  const auto fields = note_fields();
  ASSERT_EQ(fields.size(), 11u);
  EXPECT_EQ(types::Note.fields.data(), fields.data());
  ASSERT_FALSE(types::NoteWithContent.fields.empty());
  const auto& flat = types::NoteWithContent.fields.front();
  EXPECT_TRUE(flat.flatten);
  EXPECT_EQ(flat.type.named, &types::Note);
  vault::Note note;
  note.id = "plan";
  note.folder_id = "notes";
  note.title = "Plan";
  note.file_path = "notes/plan.md";
  note.created_at = note.updated_at = "2025-01-01T00:00:00Z";
  json::OrderedJson wire = note;
  EXPECT_EQ(wire_form_mismatch(types::Note, wire), "");
}

}  // namespace
}  // namespace vellumio::catalogue
