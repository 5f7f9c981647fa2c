#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "util/json.h"
#include "vault/templates/template.h"
#include "vault/templates/template_builtins.h"
#include "vault/templates/template_file.h"

namespace vellumio::vault {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A per-user scope folder of the test's own.
struct Store {
  TempDir tmp;
  ScopeResolver scope = [this]() -> Result<fs::path> { return tmp.path(); };
  fs::path dir() const { return tmp / "vault" / ".templates"; }
  fs::path file(std::string_view id) const { return dir() / (std::string(id) + ".md"); }
  ProcessingTemplate read(std::string_view id) const {
    auto f = read_template_file(file(id));
    EXPECT_TRUE(f) << (f ? "" : f.error().full_message());
    return f ? template_from_file(*f) : ProcessingTemplate{};
  }
};

ProcessingTemplate sample(std::string id) {
  return ProcessingTemplate{.id = std::move(id),
                            .name = "Weekly",
                            .description = "Weekly summary",
                            .system_prompt = "Summarise.",
                            .default_prompt = "Summarise.",
                            .json_schema = std::nullopt,
                            .schema_name = "text_output",
                            .extract_field = std::nullopt,
                            .session_kinds = "meeting",
                            .output_type = "summary",
                            .is_builtin = false,
                            .sort_order = 100,
                            .created_at = "2026-03-01T10:00:00.000Z",
                            .updated_at = "2026-03-02T10:00:00.000Z"};
}

TEST(TemplateStore, SaveReadRoundTrip) {
  Store s;
  // The file the store replaces carries a key the record does not know.
  write_file(s.file("weekly"),
             "---\nid: weekly\nschema_version: 1\nname: Old\ndescription: d\nschema_name: x\n"
             "session_kinds: all\noutput_type: summary\nsort_order: 1\ncolor: red\n"
             "created_at: a\nupdated_at: b\n---\n");
  ProcessingTemplate t = sample("weekly");
  t.system_prompt = "  \n# Not a heading\n\\# kept as typed\n\\\\# and this\n#no space\n  ";
  t.default_prompt = "\t# Only line  ";
  t.json_schema = R"({ "type": "object", "properties": { "b": {"type": "string"}, "a": 1 } })";
  t.extract_field = "transcription";
  ASSERT_TRUE(save_template_file(s.scope, t));

  std::string text = read_file(s.file("weekly"));
  EXPECT_EQ(text.find("color"), std::string::npos);
  EXPECT_NE(text.find("\n\\# Not a heading\n\\\\# kept as typed\n\\\\\\# and this\n#no space\n"),
            std::string::npos)
      << text;

  ProcessingTemplate want = t;
  want.system_prompt = "# Not a heading\n\\# kept as typed\n\\\\# and this\n#no space";
  want.default_prompt = "# Only line";
  want.json_schema = R"({"type":"object","properties":{"b":{"type":"string"},"a":1}})";
  EXPECT_EQ(s.read("weekly"), want);
}

TEST(TemplateStore, SchemaTextTable) {
  struct Case {
    std::optional<std::string> given;
    std::optional<std::string> read_back;
  };
  const std::vector<Case> cases = {
      {R"({"required":["x"],"type":"object"})", R"({"required":["x"],"type":"object"})"},
      {"type: object\nproperties: {}", R"({"type":"object","properties":{}})"},  // YAML
      {R"({"type": [)", std::nullopt},  // does not parse: dropped
      {"", std::nullopt},
      {"null", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    Store s;
    ProcessingTemplate t = sample("s");
    t.json_schema = c.given;
    ASSERT_TRUE(save_template_file(s.scope, t)) << c.given.value_or("<none>");
    EXPECT_EQ(s.read("s").json_schema, c.read_back) << c.given.value_or("<none>");
  }
}

TEST(TemplateStore, PromptsWithoutHeadingLinesKeepTheirBytesAndEmptyPromptsWriteNoBody) {
  Store s;
  ProcessingTemplate t = sample("plain");
  t.system_prompt = "Line one\n\nLine \\ two # three";
  t.default_prompt = "";
  ASSERT_TRUE(save_template_file(s.scope, t));
  EXPECT_TRUE(read_file(s.file("plain"))
                  .ends_with("---\n\n# System Prompt\n\nLine one\n\nLine \\ two # three\n\n"));

  t.system_prompt.clear();
  ASSERT_TRUE(save_template_file(s.scope, t));
  EXPECT_TRUE(read_file(s.file("plain")).ends_with("updated_at: 2026-03-02T10:00:00.000Z\n---\n"));
}

TEST(TemplateStore, IdTable) {
  struct Case {
    std::string id;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"   ", "template id must not be empty"},
      {"", "template id must not be empty"},
      {" lead", ""},
      {"a/b", "invalid template id 'a/b': not a plain file name"},
      {"a\\b", "invalid template id 'a\\b': not a plain file name"},
      {"..", "invalid template id '..': not a plain file name"},
      {".", "invalid template id '.': not a plain file name"},
      {"C:x", "invalid template id 'C:x': not a plain file name"},
      {std::string("a\0b", 3),
       std::string("invalid template id 'a\0b': not a plain file name", 48)},
  };
  for (const Case& c : cases) {
    Store s;
    auto st = save_template_file(s.scope, sample(c.id));
    if (c.error.empty()) {
      ASSERT_TRUE(st) << c.id;
      EXPECT_TRUE(fs::exists(s.dir() / (c.id + ".md"))) << c.id;
      EXPECT_EQ(s.read(c.id).id, c.id);  // stored untrimmed
      continue;
    }
    ASSERT_FALSE(st) << c.id;
    EXPECT_EQ(st.error().message(), c.error);
    EXPECT_FALSE(fs::exists(s.tmp / "vault")) << c.id;  // nothing written anywhere
    if (c.error != "template id must not be empty") {
      auto del = delete_template_file(s.scope, c.id);
      ASSERT_FALSE(del) << c.id;
      EXPECT_EQ(del.error().message(), c.error);
    }
  }
}

TEST(TemplateStore, ScopeAndFolderFailures) {
  ScopeResolver broken = []() -> Result<fs::path> { return fail("no home"); };
  auto st = save_template_file(broken, sample("x"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "vault_root: Failed to resolve app data dir: no home");
  auto del = delete_template_file(broken, "x");
  ASSERT_FALSE(del);
  EXPECT_EQ(del.error().message(), "vault_root: Failed to resolve app data dir: no home");

  Store s;
  write_file(s.tmp / "vault", "a file where the vault folder goes");
  st = save_template_file(s.scope, sample("x"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "creating templates dir " + s.dir().string());
}

TEST(TemplateStore, Delete) {
  Store s;
  seed_builtin_templates(s.tmp / "vault");
  auto r = delete_template_file(s.scope, "builtin_title");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "cannot delete built-in template 'builtin_title'");
  EXPECT_TRUE(fs::exists(s.file("builtin_title")));

  r = delete_template_file(s.scope, "missing");
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);

  write_file(s.file("broken"), "---\nid: [unclosed\n---\n");
  r = delete_template_file(s.scope, "broken");
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  EXPECT_FALSE(fs::exists(s.file("broken")));

  // The file of A says it is template B: deleting B looks for B's file only.
  ProcessingTemplate b = sample("B");
  ASSERT_TRUE(save_template_file(s.scope, b));
  fs::rename(s.file("B"), s.file("A"));
  r = delete_template_file(s.scope, "B");
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_TRUE(fs::exists(s.file("A")));

  // A file saved as built-in is protected from then on.
  ProcessingTemplate mine = sample("mine");
  mine.is_builtin = true;
  ASSERT_TRUE(save_template_file(s.scope, mine));
  EXPECT_FALSE(delete_template_file(s.scope, "mine"));
  mine.is_builtin = false;
  ASSERT_TRUE(save_template_file(s.scope, mine));
  EXPECT_TRUE(delete_template_file(s.scope, "mine").value_or(false));
}

TEST(TemplateStore, ResetBuiltin) {
  Store s;
  auto r = reset_builtin_template_file(s.scope, "weekly");
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_FALSE(fs::exists(s.tmp / "vault"));
  r = reset_builtin_template_file(s.scope, "../builtin_title");
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);

  // What the vault set-up writes is what a reset writes, over an edit or in place of nothing.
  TempDir seeded;
  seed_builtin_templates(seeded.path());
  std::string original = read_file(seeded / ".templates" / "builtin_summary.md");
  write_file(s.file("builtin_summary"), "edited");
  for (int round = 0; round < 2; ++round) {
    r = reset_builtin_template_file(s.scope, "builtin_summary");
    ASSERT_TRUE(r && *r);
    EXPECT_EQ(read_file(s.file("builtin_summary")), original);
    EXPECT_EQ(**r, s.read("builtin_summary"));
    EXPECT_TRUE((*r)->is_builtin);
    EXPECT_EQ((*r)->created_at, "2026-01-01T00:00:00Z");
    fs::remove(s.file("builtin_summary"));
  }
}

TEST(TemplateStore, JsonForm) {
  ProcessingTemplate t = sample("weekly");
  t.extract_field = "transcription";
  std::string text = to_json_text(t);
  EXPECT_EQ(text,
            R"({"id":"weekly","name":"Weekly","description":"Weekly summary",)"
            R"("system_prompt":"Summarise.","default_prompt":"Summarise.","json_schema":null,)"
            R"("schema_name":"text_output","extract_field":"transcription",)"
            R"("session_kinds":"meeting","output_type":"summary","is_builtin":false,)"
            R"("sort_order":100,"created_at":"2026-03-01T10:00:00.000Z",)"
            R"("updated_at":"2026-03-02T10:00:00.000Z"})");
  auto back = processing_template_from_json(nlohmann::json::parse(text));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, t);

  struct Case {
    std::string edit;  // a JSON merge patch
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"json_schema":null,"extract_field":null})", ""},
      {R"({"sort_order":-9223372036854775808})", ""},
      {R"({"name":5})", "invalid type: integer `5`, expected a string"},
      {R"({"sort_order":1e2})", "invalid type: floating point `100.0`, expected i64"},
      {R"({"sort_order":100.0})", "invalid type: floating point `100.0`, expected i64"},
      {R"({"sort_order":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"is_builtin":"true"})", "invalid type: string \"true\", expected a boolean"},
  };
  for (const Case& c : cases) {
    nlohmann::json j = nlohmann::json::parse(text);
    j.merge_patch(nlohmann::json::parse(c.edit));
    auto r = processing_template_from_json(j);
    EXPECT_EQ(r ? "" : r.error().message(), c.error) << c.edit;
  }
  nlohmann::json j = nlohmann::json::parse(text);
  j.erase("json_schema");
  j.erase("extract_field");
  EXPECT_TRUE(processing_template_from_json(j));
  j.erase("updated_at");
  auto r = processing_template_from_json(j);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "missing field `updated_at`");
}

}  // namespace
}  // namespace vellumio::vault
