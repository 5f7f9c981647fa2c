/*
 * Checks how a processing kind becomes a preset, using markdown files in a temporary folder with
 * the built-in presets as the fallback. A test writes its files into a TemplateDir and passes on a
 * resolver for the root. A lookup accepts an id only if it is a plain file name and reads the file
 * of that name, whereas listing walks the folder and reports the ids found in the frontmatter.
 * Meeting bundles combine three such lookups, steered by the template ids in settings.
 */
#include "llm/template_resolution.h"

#include <gtest/gtest.h>

#include "llm/template_fixture.h"
#include "settings/app_settings.h"
#include "util/log.h"

namespace vellumio::llm {
namespace {

using testing_support::TemplateDir;
using Type = ProcessingKind::Type;

// Clears the three bundle ids, so that each part takes the built-in kind until a test sets one,
// whatever AppSettings starts with.
settings::AppSettings no_bundle_defaults() {
  settings::AppSettings s;
  s.default_meeting_title_template_id.reset();
  s.default_meeting_summary_template_id.reset();
  s.default_meeting_action_items_template_id.reset();
  return s;
}

TEST(TemplateResolution, PresetTable) {
  TemplateDir t;
  auto settings = no_bundle_defaults();
  t.write("builtin_summary.md", "builtin_summary", "summary", "Sum it up.", "all", 0,
          "extract_field: summary\njson_schema:\n  type: object\n  additionalProperties: false\n");
  t.write("title_t.md", "title_t", "title", "Name the meeting.\n\n\n");
  t.write("sum_blank.md", "sum_blank", "summary", "   ");
  t.write("items_t.md", "items_t", "action_items", "List them.");
  t.write("other_t.md", "other_t", "notes", "Keep as is.  ");

  struct Case {
    ProcessingKind kind;
    std::string prompt;
    std::string schema_name;
  };
  auto builtin_title = builtin_system_prompt(ProcessingKind::of(Type::title));
  // User templates of the title, summary and action-items types get a language rule. It follows
  // the prompt after a blank line; with a blank prompt it stands alone in a shorter form, as there
  // is nothing above to refer to. The vault summary taken by its kind, the freeform text and the
  // notes template get no rule. The name sn_builtin_summary shows that the vault file won over the
  // built-in preset.
  for (const auto& c : std::vector<Case>{
           {ProcessingKind::of(Type::summary), "Sum it up.", "sn_builtin_summary"},
           {ProcessingKind::of(Type::title), builtin_title->system_prompt, "session_title"},
           {ProcessingKind::templated("title_t"),
            "Name the meeting.\n\nUnless instructed otherwise above, write the title in the same "
            "language as the transcript; never translate.",
            "sn_title_t"},
           {ProcessingKind::templated("sum_blank"),
            "Write in the same language as the transcript; never translate.", "sn_sum_blank"},
           {ProcessingKind::templated("items_t"),
            "List them.\n\nUnless instructed otherwise above, write each item in the same "
            "language as the transcript; never translate.",
            "sn_items_t"},
           {ProcessingKind::templated("other_t"), "Keep as is.", "sn_other_t"},
           {ProcessingKind::freeform("Do it", false), "Do it", "action"},
       }) {
    SCOPED_TRACE(c.kind.text());
    auto p = resolve_preset_from_db(t.resolver(), c.kind, settings);
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_EQ(p->system_prompt, c.prompt);
    EXPECT_EQ(p->schema_name, c.schema_name);
  }
  // The vault copy brings its own structured-output settings, its schema sorted.
  auto summary = resolve_preset_from_db(t.resolver(), ProcessingKind::of(Type::summary), settings);
  EXPECT_EQ(summary->extract_field, "summary");
  // The schema is kept as compact text, so a change in key order or spacing would fail here.
  EXPECT_EQ(summary->json_schema, R"({"additionalProperties":false,"type":"object"})");

  // Once its file is gone, the built-in preset answers again.
  std::filesystem::remove(t.path("builtin_summary.md"));
  // The folder has to be consulted anew on each call; a cached copy would still answer here.
  summary = resolve_preset_from_db(t.resolver(), ProcessingKind::of(Type::summary), settings);
  EXPECT_EQ(*summary, *builtin_system_prompt(ProcessingKind::of(Type::summary)));
}

TEST(TemplateResolution, MissingAndUnreadableTemplates) {
  TemplateDir t;
  vellumio::testing::write_file(t.path("bad.md"), "---\nid: bad\n---\n");
  log::CaptureSink logs;
  auto settings = no_bundle_defaults();
  // An absent file and an unreadable one give the caller the same error; the log line below tells
  // why the second failed.
  for (std::string id : {"missing", "bad"}) {
    auto p = resolve_preset_from_db(t.resolver(), ProcessingKind::templated(id), settings);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().message(), "Template '" + id + "' not found");
  }
  EXPECT_EQ(
      logs.count("[template::resolve_one] bad: reading template " + t.path("bad.md").string()), 1u);
  // Only the outermost context reaches the log line.
  EXPECT_FALSE(logs.contains("missing field"));
  // A root that cannot be resolved is silent.
  UserRootResolver broken = []() -> Result<std::filesystem::path> { return fail("no root"); };
  // A failing resolver means no template, even for an id whose file exists.
  EXPECT_FALSE(resolve_template(broken, "bad"));
}

TEST(TemplateResolution, IdsThatAreNotPlainFileNamesResolveToNothing) {
  TemplateDir t;
  // A markdown file outside the templates folder that a crafted id would reach.
  std::filesystem::create_directories(t.root / "vault" / "notes");
  t.write("../notes/x.md", "x", "summary", "Secret note");
  t.write("../../x.md", "x", "summary", "Secret note");
  t.write("plain.md", "plain", "summary", "ok");
  // The backslash id is refused even where a backslash is no path separator. The last id needs its
  // length of 6 spelled out: built from the literal alone, it would stop at the zero byte and
  // become the plain name pla.
  for (const std::string& id :
       std::vector<std::string>{"../notes/x", "../../x", "..\\notes\\x", "sub/plain", ".", "..", "",
                                std::string("pla\0in", 6)}) {
    EXPECT_FALSE(is_plain_template_id(id)) << id;
    EXPECT_FALSE(resolve_template(t.resolver(), id)) << id;
    auto p =
        resolve_preset_from_db(t.resolver(), ProcessingKind::templated(id), no_bundle_defaults());
    EXPECT_FALSE(p) << id;
  }
  // Shows that the folder can be read, so the refusals above come from the ids.
  EXPECT_TRUE(resolve_template(t.resolver(), "plain"));
}

// The files try one listing rule or another: b has spaces around its comma-separated kinds, c an
// upper-case extension, e a kind that does not match because of its capital, and dup stands in two
// files but is listed once. Which of those two wins is not checked.
TEST(TemplateResolution, Listing) {
  TemplateDir t;
  t.write("a.md", "a", "summary", "A", "all", 5);
  t.write("b.md", "b", "summary", "B", " meeting , dictation ", 1);
  t.write("c.MD", "c", "summary", "C", "all", 0);
  t.write("d.md", "d", "summary", "D", "meeting", 0);
  t.write("e.md", "e", "summary", "E", "All", 0);
  t.write("dup1.md", "dup", "summary", "first", "dictation", 5);
  t.write("dup2.md", "dup", "summary", "second", "dictation", 5);
  t.write("stem.md", "other", "summary", "O", "all", 2);
  t.write(".md", "hidden", "summary", "H", "all", 0);
  std::filesystem::create_directories(t.dir / "bundles");
  vellumio::testing::write_file(t.path("broken.md"), "no frontmatter");
  log::CaptureSink logs;

  auto listed = load_vault_templates(t.resolver(), "dictation");
  std::vector<std::string> ids;
  for (const auto& x : listed) ids.push_back(x.id);
  // Sorted by sort_order, equal orders by id.
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "other", "a", "dup"}));
  // Counted before the unfiltered listing below, which goes over the same folder again.
  EXPECT_EQ(logs.count("[template] skip " + t.path("broken.md").string() + ": reading template " +
                       t.path("broken.md").string()),
            1u);
  EXPECT_EQ(load_vault_templates(t.resolver()).size(), 6u);  // a b d e dup other
  // Listed under its frontmatter id, but a lookup by that id looks for "other.md".
  EXPECT_FALSE(resolve_template(t.resolver(), "other"));
  TemplateDir empty;
  std::filesystem::remove(empty.dir);
  // A missing folder gives an empty list, not a failure.
  EXPECT_TRUE(load_vault_templates(empty.resolver()).empty());
}

TEST(TemplateResolution, MeetingBundleParts) {
  TemplateDir t;
  auto settings = no_bundle_defaults();
  auto builtin = [](Type type) {
    return builtin_system_prompt(ProcessingKind::of(type))->system_prompt;
  };
  auto p = resolve_preset_from_db(t.resolver(), ProcessingKind::of(Type::meeting_bundle), settings);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, meeting_bundle_preset(builtin(Type::title), builtin(Type::summary),
                                      builtin(Type::action_items)));

  // The summary part set to its own built-in id (with spaces) takes the summary kind: the vault
  // copy unchanged, no language rule. A user template gets its rule.
  t.write("builtin_summary.md", "builtin_summary", "summary", "Vault summary.");
  t.write("my_title.md", "my_title", "title", "My title.");
  settings.default_meeting_summary_template_id = " builtin_summary ";
  settings.default_meeting_title_template_id = "my_title";
  p = resolve_preset_from_db(t.resolver(), ProcessingKind::of(Type::meeting_bundle), settings);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, meeting_bundle_preset(
                    "My title.\n\nUnless instructed otherwise above, write the title in the same "
                    "language as the transcript; never translate.",
                    "Vault summary.", builtin(Type::action_items)));

  // One part that cannot be found fails the whole bundle, although title and summary still
  // resolve: an id that is set does not fall back to the built-in prompt.
  settings.default_meeting_action_items_template_id = "gone";
  p = resolve_preset_from_db(t.resolver(), ProcessingKind::of(Type::meeting_bundle), settings);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message(), "Template 'gone' not found");
}

TEST(TemplateResolution, RecordJsonForm) {
  // The values fill the struct by position, so a field added in the middle would shift the rest.
  ProcessingTemplate t{"id", "n",          "d",   "sp",      "dp", R"({"b":1,"a":2})",
                       "sn", std::nullopt, "all", "summary", true, -1,
                       "c",  "u"};
  // The text is compared whole, so key order counts. The schema stays a string with its own order,
  // b before a, and an absent extract field is written as null, not left out.
  EXPECT_EQ(to_json_text(t),
            R"({"id":"id","name":"n","description":"d","system_prompt":"sp","default_prompt":"dp",)"
            R"("json_schema":"{\"b\":1,\"a\":2}","schema_name":"sn","extract_field":null,)"
            R"("session_kinds":"all","output_type":"summary","is_builtin":true,"sort_order":-1,)"
            R"("created_at":"c","updated_at":"u"})");
}

}  // namespace
}  // namespace vellumio::llm
