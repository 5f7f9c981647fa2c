#include "vault/templates/template_bundles.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "util/log.h"
#include "vault/templates/template.h"
#include "vault/templates/template_builtins.h"
#include "vault/templates/template_file.h"

namespace vellumio::vault {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

struct Vault {
  TempDir tmp;
  ScopeResolver scope = [this]() -> Result<fs::path> { return tmp.path(); };
  fs::path root() const { return tmp / "vault"; }
  fs::path templates() const { return root() / ".templates"; }
  fs::path bundles() const { return templates() / "bundles"; }
  fs::path template_file(std::string_view id) const {
    return templates() / (std::string(id) + ".md");
  }
  ProcessingTemplate read_template(std::string_view id) const {
    auto f = read_template_file(template_file(id));
    EXPECT_TRUE(f) << id;
    return f ? template_from_file(*f) : ProcessingTemplate{};
  }
};

std::string bundle_yaml(std::string_view id, std::string_view name, int64_t sort_order,
                        bool with_updated_at = true) {
  std::string s = fmt::format(
      "id: {}\nname: {}\ndescription: d\ntitle_template_id: t_{}\nsummary_template_id: s_{}\n"
      "action_items_template_id: a_{}\nis_builtin: false\nsort_order: {}\ncreated_at: c\n",
      id, name, id, id, id, sort_order);
  if (with_updated_at) s += "updated_at: u\n";
  return s;
}

MeetingBundleInput input(std::optional<std::string> id, std::string name) {
  return MeetingBundleInput{std::move(id),  std::move(name),  "desc",
                            "title prompt", "summary prompt", "items prompt"};
}

// The counter at the end of an id made by make_bundle_id.
uint64_t counter_of(const std::string& id) { return std::stoull(id.substr(id.rfind('_') + 1)); }

TEST(Bundles, ListingPicksYmlFilesAndSortsByOrderThenNameBytes) {
  Vault v;
  auto empty = list_meeting_template_bundles(v.scope);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  write_file(v.bundles() / "a.yml", bundle_yaml("beta", "beta", 100));
  write_file(v.bundles() / "b.YML", bundle_yaml("b", "b", 1));
  write_file(v.bundles() / "c.yaml", bundle_yaml("c", "c", 1));
  write_file(v.bundles() / "notes.txt", bundle_yaml("n", "n", 1));
  write_file(v.bundles() / ".yml", bundle_yaml("dot", "dot", 1));
  write_file(v.bundles() / "e.yml", bundle_yaml("Alpha", "Alpha", 100));
  write_file(v.bundles() / "f.yml", bundle_yaml("noupd", "noupd", 1, false));
  seed_builtin_bundles(v.root());

  log::CaptureSink logs;
  auto list = list_meeting_template_bundles(v.scope);
  ASSERT_TRUE(list);
  std::vector<std::string> ids;
  for (const auto& b : *list) ids.push_back(b.id);
  EXPECT_EQ(ids, (std::vector<std::string>{std::string(kBuiltinBundleId), "Alpha", "beta"}));
  EXPECT_TRUE(logs.contains(log::Level::warn, "[bundle] skip " + (v.bundles() / "f.yml").string() +
                                                  ": parse error missing field `updated_at`"));
  EXPECT_EQ((*list)[2].title_template_id, "t_beta");
}

TEST(Bundles, NewBundleWithABlankName) {
  Vault v;
  auto saved = save_meeting_template_bundle(v.scope, input(std::nullopt, "   "));
  ASSERT_TRUE(saved) << saved.error().full_message();
  const BundleRecord& b = *saved;
  EXPECT_EQ(b.name, "   ");
  EXPECT_FALSE(b.is_builtin);
  EXPECT_EQ(b.sort_order, 100);
  EXPECT_EQ(b.created_at, b.updated_at);
  EXPECT_TRUE(
      std::regex_match(b.created_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")))
      << b.created_at;

  const std::vector<std::pair<std::string, std::string>> ids = {
      {b.id, "bundle_"},
      {b.title_template_id, "tpl_title_"},
      {b.summary_template_id, "tpl_summary_"},
      {b.action_items_template_id, "tpl_actions_"}};
  for (size_t i = 0; i < ids.size(); ++i) {
    EXPECT_TRUE(std::regex_match(ids[i].first, std::regex(ids[i].second + R"(\d+_\d+)")))
        << ids[i].first;
    EXPECT_EQ(counter_of(ids[i].first), counter_of(b.id) + i);
  }

  ProcessingTemplate title = v.read_template(b.title_template_id);
  EXPECT_EQ(title.name, "Untitled bundle \xC2\xB7 Title");
  EXPECT_EQ(title.description, "Title prompt for the Untitled bundle bundle.");
  EXPECT_EQ(title.system_prompt, "title prompt");
  EXPECT_EQ(title.default_prompt, "title prompt");
  EXPECT_EQ(title.output_type, "title");
  EXPECT_EQ(title.session_kinds, "meeting");
  EXPECT_EQ(title.schema_name, "");
  EXPECT_EQ(title.sort_order, 100);
  EXPECT_FALSE(title.json_schema || title.extract_field || title.is_builtin);
  EXPECT_EQ(v.read_template(b.summary_template_id).name, "Untitled bundle \xC2\xB7 Summary");
  ProcessingTemplate items = v.read_template(b.action_items_template_id);
  EXPECT_EQ(items.name, "Untitled bundle \xC2\xB7 Action items");
  EXPECT_EQ(items.output_type, "action_items");

  auto again = read_meeting_template_bundle(v.scope, b.id);
  ASSERT_TRUE(again && *again);
  EXPECT_EQ(**again, b);

  // A second bundle never reuses an id.
  auto other = save_meeting_template_bundle(v.scope, input(std::nullopt, "Weekly"));
  ASSERT_TRUE(other);
  EXPECT_NE(other->id, b.id);
  EXPECT_EQ(v.read_template(other->summary_template_id).name, "Weekly \xC2\xB7 Summary");
}

TEST(Bundles, UpdateOfTheBuiltInBundleKeepsItsIdentity) {
  Vault v;
  seed_builtin_bundles(v.root());
  seed_builtin_templates(v.root());
  auto saved = save_meeting_template_bundle(v.scope, input(std::string(kBuiltinBundleId), "Mine"));
  ASSERT_TRUE(saved) << saved.error().full_message();
  EXPECT_EQ(saved->id, kBuiltinBundleId);
  EXPECT_TRUE(saved->is_builtin);
  EXPECT_EQ(saved->sort_order, 0);
  EXPECT_EQ(saved->created_at, "2026-01-01T00:00:00Z");
  EXPECT_NE(saved->updated_at, "2026-01-01T00:00:00Z");
  EXPECT_EQ(saved->name, "Mine");
  EXPECT_EQ(saved->title_template_id, "builtin_title");
  ProcessingTemplate title = v.read_template("builtin_title");
  EXPECT_FALSE(title.is_builtin);
  EXPECT_EQ(title.system_prompt, "title prompt");
  EXPECT_EQ(title.created_at, "2026-01-01T00:00:00Z");
  auto listed = list_meeting_template_bundles(v.scope);
  ASSERT_TRUE(listed && listed->size() == 1);
  EXPECT_EQ(listed->front(), *saved);
}

TEST(Bundles, UnknownOrNonPlainIdsTouchNothing) {
  for (std::string id : {"nope", "a/b", "a\\b", "../bundles/x", "C:x"}) {
    Vault v;
    auto saved = save_meeting_template_bundle(v.scope, input(id, "x"));
    ASSERT_FALSE(saved) << id;
    EXPECT_EQ(saved.error().message(), "Bundle '" + id + "' not found");
    auto deleted = delete_meeting_template_bundle(v.scope, id);
    ASSERT_FALSE(deleted) << id;
    EXPECT_EQ(deleted.error().message(), "Bundle '" + id + "' not found");
    EXPECT_FALSE(fs::exists(v.root())) << id;
  }
}

TEST(Bundles, ATemplateThatCannotBeSavedStopsTheSave) {
  Vault v;
  write_file(v.bundles() / "weekly.yml", bundle_yaml("weekly", "Weekly", 100));
  std::string before = read_file(v.bundles() / "weekly.yml");
  fs::create_directories(v.template_file("s_weekly"));  // a folder where the file goes
  auto saved = save_meeting_template_bundle(v.scope, input("weekly", "Renamed"));
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().message().starts_with("Failed to save summary prompt: "))
      << saved.error().message();
  EXPECT_EQ(v.read_template("t_weekly").name, "Renamed \xC2\xB7 Title");
  EXPECT_FALSE(fs::exists(v.template_file("a_weekly")));
  EXPECT_EQ(read_file(v.bundles() / "weekly.yml"), before);
}

TEST(Bundles, Delete) {
  Vault v;
  seed_builtin_bundles(v.root());
  auto r = delete_meeting_template_bundle(v.scope, kBuiltinBundleId);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Built-in bundles cannot be deleted.");
  EXPECT_TRUE(fs::exists(v.bundles() / "builtin_default_meeting_bundle.yml"));

  auto saved = save_meeting_template_bundle(v.scope, input(std::nullopt, "Weekly"));
  ASSERT_TRUE(saved);
  r = delete_meeting_template_bundle(v.scope, saved->id);
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  EXPECT_FALSE(fs::exists(v.bundles() / (saved->id + ".yml")));
  for (const std::string& id :
       {saved->title_template_id, saved->summary_template_id, saved->action_items_template_id})
    EXPECT_FALSE(fs::exists(v.template_file(id))) << id;

  // Templates already gone: the bundle still goes. A file whose stored id is not its name is
  // listed under the stored id, which names no file.
  write_file(v.bundles() / "x.yml", bundle_yaml("x", "x", 100));
  write_file(v.bundles() / "y.yml", bundle_yaml("z", "y", 100));
  r = delete_meeting_template_bundle(v.scope, "x");
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  auto listed = list_meeting_template_bundles(v.scope);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[1].id, "z");
  r = delete_meeting_template_bundle(v.scope, "z");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Bundle 'z' not found");
  EXPECT_TRUE(fs::exists(v.bundles() / "y.yml"));
}

TEST(Bundles, ReadErrorsNameTheBundleAndThePath) {
  Vault v;
  write_file(v.bundles() / "bad.yml", "id: [");
  auto r = read_meeting_template_bundle(v.scope, "bad");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "Failed to read bundle 'bad': parsing bundle " + (v.bundles() / "bad.yml").string());
  auto d = delete_meeting_template_bundle(v.scope, "bad");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message(), r.error().message());
  EXPECT_TRUE(fs::exists(v.bundles() / "bad.yml"));

  ScopeResolver broken = []() -> Result<fs::path> { return fail("no home"); };
  auto l = list_meeting_template_bundles(broken);
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().message(), "vault_root: Failed to resolve app data dir: no home");

  Vault w;
  write_file(w.bundles(), "a file where the folder goes");
  l = list_meeting_template_bundles(w.scope);
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().message(),
            "Failed to list meeting bundles: reading bundles dir " + w.bundles().string());
}

}  // namespace
}  // namespace vellumio::vault
