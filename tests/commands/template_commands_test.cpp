/*
 * Exercises the processing template and meeting bundle commands at two levels: dispatched in
 * process, and sent as lines of JSON to the built program. Tests put template files straight into
 * the vault's `.templates` folder, run commands over them, and compare the answers with the files
 * left on disk and the analytics events recorded. The in-process tests share a fixture whose
 * temporary folder is the scope for both the commands and the database, so a test sees no state
 * but its own. Successes and refusals come back in the same form, a flag with parsed JSON, which
 * lets error texts be compared exactly.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/dispatch_fixture.h"
#include "commands/templates/templates.h"
#include "db/meeting_database.h"
#include "support/headless_program.h"
#include "support/temp_dir.h"
#include "telemetry/analytics.h"
#include "util/log.h"
#include "vault/templates/template_builtins.h"

namespace vellumio::commands {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// `file_id` goes into the name and the prompt, `id` into the frontmatter, so a test can write a
// file whose name and template id disagree. The kinds are quoted so that a list such as `meeting,
// voice_memo` stays one YAML string.
std::string template_file(std::string_view file_id, std::string_view id, std::string_view kinds,
                          int64_t sort_order) {
  return fmt::format(
      "---\nid: {}\nschema_version: 1\nname: {}\ndescription: d\nschema_name: s\n"
      "session_kinds: '{}'\noutput_type: summary\nsort_order: {}\ncreated_at: c\nupdated_at: u\n"
      "---\n\n# System Prompt\n\nprompt of {}\n",
      id, file_id, kinds, sort_order, file_id);
}

// Carries the full set of keys a read returns, because tests save this object and compare the
// answer with it as a whole. `default_prompt` equals `system_prompt` for the same reason.
json template_json(std::string id, bool builtin = false) {
  return json{{"id", id},
              {"name", "N"},
              {"description", "D"},
              {"system_prompt", "S"},
              {"default_prompt", "S"},
              {"json_schema", nullptr},
              {"schema_name", "x"},
              {"extract_field", nullptr},
              {"session_kinds", "meeting"},
              {"output_type", "summary"},
              {"is_builtin", builtin},
              {"sort_order", 5},
              {"created_at", "c"},
              {"updated_at", "u"}};
}

// The dispatcher over the template commands, a scope of the test's own and a recording
// analytics sink.
struct Fixture {
  // Declared first, so the folder outlives the members that work in it: members are destroyed in
  // reverse order.
  TempDir tmp;
  app::testing::AppFixture fx;
  // Shared with the telemetry state, so that the test can still read the recorded events after
  // handing the sink over.
  std::shared_ptr<telemetry::RecordingAnalyticsSink> sink =
      std::make_shared<telemetry::RecordingAnalyticsSink>();

  Fixture() {
    // The resolver captures `this`, so a fixture must stay where it was built; a copy or a move
    // would leave the lambda pointing at the old object.
    vault::ScopeResolver scope = [this]() -> Result<fs::path> { return tmp.path(); };
    register_template_commands(fx.registry, scope);
    fx.app.manage(std::make_shared<db::MeetingDatabase>(scope));
    fx.app.manage(std::make_shared<telemetry::TelemetryState>(sink));
  }
  fs::path templates() const { return tmp / "vault" / ".templates"; }
  // One call, answered on this thread: {ok, parsed answer or error text}.
  std::pair<bool, json> call(std::string name, json args) {
    app::testing::Answers answers;
    fx.call(answers, std::move(name), std::move(args));
    auto got = answers.wait_for(1);
    // An expectation rather than an assertion, because gtest's fatal assertions cannot be used in
    // a function that returns a value. The early return then keeps `got[0]` from being read when
    // no answer came.
    EXPECT_EQ(got.size(), 1u);
    if (got.empty()) return {false, nullptr};
    return {got[0].ok, json::parse(got[0].text)};
  }
  // Keeps the order of the answer, so comparing the ids checks the sorting as well as the filter.
  std::vector<std::string> listed_ids(json args) {
    auto [ok, list] = call("list_processing_templates", std::move(args));
    EXPECT_TRUE(ok) << list;
    std::vector<std::string> ids;
    for (const auto& t : list) ids.push_back(t["id"]);
    return ids;
  }
};

TEST(TemplateCommands, ListFiltersByKindAndKeepsOnePerId) {
  Fixture f;
  EXPECT_EQ(f.listed_ids(json::object()), std::vector<std::string>{});  // no folder yet

  // The sort orders run against the alphabet: d 0, c 1, b 2, a 3, e 4. An unfiltered list must
  // therefore read d, c, b, a, e.
  write_file(f.templates() / "a.md", template_file("a", "a", "meeting, voice_memo", 3));
  write_file(f.templates() / "b.md", template_file("b", "b", "all", 2));
  write_file(f.templates() / "c.md", template_file("c", "c", "ALL", 1));
  write_file(f.templates() / "d.md", template_file("d", "d", "Voice_memo,dictation", 0));
  write_file(f.templates() / "e.md", template_file("e", "e", "dictation_theme", 4));
  // A second file claiming id `a` with the same sort order. The list must show `a` once.
  write_file(f.templates() / "twin.md", template_file("twin", "a", "meeting", 3));
  // The bracket is left open, so the frontmatter is not valid YAML. This file is skipped with a
  // warning while the others are still listed.
  write_file(f.templates() / "broken.md", "---\nid: [\n---\n");
  // Missing from every expected list, although its kinds are `all` and its sort order is 0: the
  // extension is matched by case.
  write_file(f.templates() / "f.MD", template_file("f", "f", "all", 0));

  // Has to exist before the list calls below, since the warning about the broken file is raised
  // while they run.
  log::CaptureSink logs;
  struct Case {
    json args;
    std::vector<std::string> ids;
  };
  // A null kind means no filter. Otherwise the kinds are compared as whole words and by case:
  // `voice_memo` does not match d's `Voice_memo`, `dictation` does not match e's
  // `dictation_theme`, and c's `ALL` does not count as `all`. So `dictation` gives d, which lists
  // it, and b, which applies to all.
  const std::vector<Case> cases = {
      {json::object(), {"d", "c", "b", "a", "e"}},
      {json{{"sessionKind", nullptr}}, {"d", "c", "b", "a", "e"}},
      {json{{"sessionKind", "voice_memo"}}, {"b", "a"}},
      {json{{"sessionKind", "dictation"}}, {"d", "b"}},
      {json{{"sessionKind", "recording"}}, {"b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(f.listed_ids(c.args), c.ids) << c.args;
  EXPECT_TRUE(
      logs.contains(log::Level::warn, "[template] skip " + (f.templates() / "broken.md").string()));

  // The argument is matched by case too, but an unknown kind is an error that lists the accepted
  // ones, not an empty list.
  auto [ok, err] = f.call("list_processing_templates", json{{"sessionKind", "Meeting"}});
  EXPECT_FALSE(ok);
  EXPECT_EQ(err,
            "invalid args `sessionKind` for command `list_processing_templates`: unknown variant "
            "`Meeting`, expected one of `meeting`, `dictation`, `voice_memo`, `recorded_import`, "
            "`recording`");
}

TEST(TemplateCommands, GetSaveDeleteReset) {
  Fixture f;
  // Nothing has seeded the built-in templates in this fixture, so even a built-in id is unknown
  // here. An unknown id answers ok with null, not an error.
  EXPECT_EQ(f.call("get_processing_template", json{{"templateId", "builtin_title"}}),
            std::pair(true, json(nullptr)));
  // An id that is a path gets the same null as an unknown one.
  EXPECT_EQ(f.call("get_processing_template", json{{"templateId", "../x"}}),
            std::pair(true, json(nullptr)));

  // A file named A whose frontmatter says B: looked up as A, it is template B.
  write_file(f.templates() / "A.md", template_file("A", "B", "all", 1));
  auto [ok, got] = f.call("get_processing_template", json{{"templateId", "A"}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(got["id"], "B");
  // There is no file named B, so the answer is false even though the file A.md calls itself B.
  EXPECT_EQ(f.call("delete_processing_template", json{{"templateId", "B"}}),
            std::pair(true, json(false)));

  // The caller's `is_builtin` is stored as given and comes back on the read. It is also what makes
  // the deletion below fail.
  EXPECT_EQ(f.call("save_processing_template", json{{"template", template_json("mine", true)}}),
            std::pair(true, json(nullptr)));
  EXPECT_EQ(f.call("get_processing_template", json{{"templateId", "mine"}}),
            std::pair(true, template_json("mine", true)));
  EXPECT_EQ(f.call("delete_processing_template", json{{"templateId", "mine"}}),
            std::pair(false, json("Failed to delete template: cannot delete built-in template "
                                  "'mine'")));
  // The refused deletion has left the file in place.
  EXPECT_TRUE(fs::exists(f.templates() / "mine.md"));
  // A separator in the id would place the file in another folder, so the save is refused with the
  // id quoted in the error.
  EXPECT_EQ(
      f.call("save_processing_template", json{{"template", template_json("a/b")}}),
      std::pair(false, json("Failed to save template: invalid template id 'a/b': not a plain file "
                            "name")));
  // A control character makes no file name either: a line feed would split the log and index
  // lines that name the template.
  EXPECT_EQ(
      f.call("save_processing_template", json{{"template", template_json("a\nb")}}),
      std::pair(false, json("Failed to save template: invalid template id 'a\nb': not a plain "
                            "file name")));
  EXPECT_FALSE(fs::exists(f.templates() / "a\nb.md"));
  // One event for the one save that succeeded. The two refused saves, the reads and the deletions
  // have recorded nothing.
  EXPECT_EQ(f.sink->events(), (std::vector<telemetry::RecordedAnalyticsEvent>{
                                  {"processing_template_saved", R"({"is_builtin":true})"}}));

  // The flag stored in `mine` does not make it resettable: only an id that belongs to a shipped
  // template is, and other ids answer null.
  EXPECT_EQ(f.call("reset_builtin_template", json{{"templateId", "mine"}}),
            std::pair(true, json(nullptr)));
  // The reset also creates the file when there is none. The same id answered null at the start of
  // this test and now reads back exactly what the reset returned.
  auto [reset_ok, reset] = f.call("reset_builtin_template", json{{"templateId", "builtin_title"}});
  ASSERT_TRUE(reset_ok);
  EXPECT_EQ(reset["id"], "builtin_title");
  EXPECT_EQ(reset["is_builtin"], true);
  EXPECT_EQ(f.call("get_processing_template", json{{"templateId", "builtin_title"}}),
            std::pair(true, reset));

  // The folder has to go first, because a plain file cannot take the place of an existing
  // directory.
  fs::remove_all(f.tmp / "vault");
  write_file(f.tmp / "vault", "");  // the templates folder cannot be made any more
  auto [failed, why] = f.call("reset_builtin_template", json{{"templateId", "builtin_title"}});
  EXPECT_FALSE(failed);
  EXPECT_EQ(why, "Failed to reset template: creating templates dir " + f.templates().string());
}

TEST(TemplateCommands, BundlesReportTheirSaves) {
  Fixture f;
  // Puts the built-in bundle on disk, so that the second save below finds something to update.
  vault::seed_builtin_bundles(f.tmp / "vault");
  json in = {{"name", "Weekly"},
             {"description", "d"},
             {"title_prompt", "t"},
             {"summary_prompt", "s"},
             {"action_items_prompt", "a"}};
  auto [ok, created] = f.call("save_meeting_template_bundle", json{{"input", in}});
  ASSERT_TRUE(ok) << created;
  // Adding an id turns the same input from a creation into an update. The input has no built-in
  // flag, yet the event reports `is_builtin` true for this id, with `is_new` false.
  in["id"] = vault::kBuiltinBundleId;
  auto [ok2, updated] = f.call("save_meeting_template_bundle", json{{"input", in}});
  ASSERT_TRUE(ok2) << updated;
  EXPECT_EQ(f.sink->events(),
            (std::vector<telemetry::RecordedAnalyticsEvent>{
                {"meeting_template_saved", R"({"is_builtin":false,"is_new":true})"},
                {"meeting_template_saved", R"({"is_builtin":true,"is_new":false})"}}));
  auto [ok3, list] = f.call("list_meeting_template_bundles", json::object());
  ASSERT_TRUE(ok3);
  // The built-in bundle is listed before the new one, although it was saved last.
  EXPECT_EQ(list, json::array({updated, created}));
}

// Every command through the real program, with the dispatcher's argument errors.
TEST(TemplateCommands, ThroughTheProgram) {
  testing::HeadlessProgram program(VELLUMIO_BIN);
  // The files are written before the program starts, in the folder it will use as its scope.
  fs::path templates = program.scope() / "vault" / ".templates";
  write_file(templates / "w.md", template_file("w", "w", "meeting, voice_memo", 1));
  // Its sort order of 0 would put it first if `dictation_theme` were taken for a match, which
  // makes a wrong filter easy to see in the first answer.
  write_file(templates / "x.md", template_file("x", "x", "dictation_theme", 0));
  vault::seed_builtin_bundles(program.scope() / "vault");

  json t = template_json("saved");
  std::string saved = t.dump();
  // Edits the serialized text because a number such as `1e2` loses its spelling once it is a JSON
  // value. The 14 characters replaced are `"sort_order":5`, which is how `dump` writes the member
  // without spaces; changing the default sort order of `template_json` would break the search.
  auto with_sort = [&](std::string_view number) {
    std::string s = saved;
    s.replace(s.find("\"sort_order\":5"), 14, "\"sort_order\":" + std::string(number));
    return s;
  };
  json bundle_in = {{"name", "Weekly"},
                    {"description", "d"},
                    {"title_prompt", "t"},
                    {"summary_prompt", "s"},
                    {"action_items_prompt", "a"}};
  // Doubled braces are literal braces to the formatter, and each request must end in a line break.
  // The five single pairs are filled in order: two templates with odd numbers, the plain one, the
  // bundle input and the built-in bundle's id.
  std::string input = fmt::format(
      "{{\"id\":1,\"cmd\":\"list_processing_templates\",\"args\":{{\"sessionKind\":\"voice_memo\"}}"
      "}}\n"
      "{{\"id\":2,\"cmd\":\"list_processing_templates\",\"args\":{{\"sessionKind\":\"Meeting\"}}}}"
      "\n"
      "{{\"id\":3,\"cmd\":\"save_processing_template\",\"args\":{{\"template\":{}}}}}\n"
      "{{\"id\":4,\"cmd\":\"save_processing_template\",\"args\":{{\"template\":{}}}}}\n"
      "{{\"id\":5,\"cmd\":\"save_processing_template\",\"args\":{{\"template\":{}}}}}\n"
      "{{\"id\":6,\"cmd\":\"get_processing_template\",\"args\":{{\"templateId\":\"saved\"}}}}\n"
      "{{\"id\":7,\"cmd\":\"delete_processing_template\",\"args\":{{\"templateId\":\"saved\"}}}}\n"
      "{{\"id\":8,\"cmd\":\"reset_builtin_template\",\"args\":{{\"templateId\":\"builtin_chat\"}}}}"
      "\n"
      "{{\"id\":9,\"cmd\":\"save_meeting_template_bundle\",\"args\":{{\"input\":{}}}}}\n"
      "{{\"id\":10,\"cmd\":\"list_meeting_template_bundles\",\"args\":{{}}}}\n"
      "{{\"id\":11,\"cmd\":\"delete_meeting_template_bundle\",\"args\":{{\"bundleId\":\"a/b\"}}}}\n"
      "{{\"id\":12,\"cmd\":\"delete_meeting_template_bundle\",\"args\":{{\"bundleId\":\"{}\"}}}}\n",
      with_sort("1e2"), with_sort("100.0"), saved, bundle_in.dump(), vault::kBuiltinBundleId);
  auto run = program.run(input);
  ASSERT_EQ(run.status, 0) << run.err;

  json listed = run.answer(1);
  // The built-in templates the vault was seeded with at start-up apply to voice memos too.
  std::vector<std::string> ids;
  for (const json& t : listed["ok"]) ids.push_back(t["id"]);
  // `x` is absent, since its only kind is `dictation_theme`. `w` is listed after the built-in
  // templates.
  EXPECT_EQ(ids, (std::vector<std::string>{"builtin_summary", "builtin_title", "w"})) << listed;
  EXPECT_EQ(run.answer(2)["err"],
            "invalid args `sessionKind` for command `list_processing_templates`: unknown variant "
            "`Meeting`, expected one of `meeting`, `dictation`, `voice_memo`, `recorded_import`, "
            "`recording`");
  // `1e2` and `100.0` are whole in value but written as floating point, and the sort order takes
  // integers only. Both are reported as `100.0`, so the two errors are the same text.
  EXPECT_EQ(run.answer(3)["err"],
            "invalid args `template` for command `save_processing_template`: invalid type: "
            "floating point `100.0`, expected i64");
  EXPECT_EQ(run.answer(4)["err"], run.answer(3)["err"]);
  EXPECT_EQ(run.answer(5), json({{"id", 5}, {"ok", nullptr}}));
  // Compared with the whole object that was sent, so a field lost or changed on the way through
  // the file shows up here.
  EXPECT_EQ(run.answer(6)["ok"], t);
  EXPECT_EQ(run.answer(7)["ok"], true);
  // The reset answers with the restored template and also writes it to disk.
  EXPECT_EQ(run.answer(8)["ok"]["name"], "Chat message");
  EXPECT_TRUE(fs::exists(templates / "builtin_chat.md"));
  json bundle = run.answer(9)["ok"];
  EXPECT_EQ(bundle["name"], "Weekly");
  // The input gave no sort order; a new bundle gets 100. In the list below it is at index 1,
  // behind the built-in one.
  EXPECT_EQ(bundle["sort_order"], 100);
  EXPECT_EQ(run.answer(10)["ok"].size(), 2u);
  EXPECT_EQ(run.answer(10)["ok"][1], bundle);
  // An id with a separator is reported as not found, like one that does not exist.
  EXPECT_EQ(run.answer(11)["err"], "Bundle 'a/b' not found");
  EXPECT_EQ(run.answer(12)["err"], "Built-in bundles cannot be deleted.");
  // The refused deletion must leave the built-in bundle's file where it was.
  EXPECT_TRUE(fs::exists(templates / "bundles" / "builtin_default_meeting_bundle.yml"));
}

}  // namespace
}  // namespace vellumio::commands
