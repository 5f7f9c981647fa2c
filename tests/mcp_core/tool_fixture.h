// A small vault and cache for the meeting and people tools, built in code:
//
//   vault/folders/Work/2026-05-01-weekly/   index.md (session "s-weekly"), transcript.jsonl,
//                                           action-items.yml
//   vault/folders/2026-04-30-retro/         index.md (session "s-retro"), action-items.yml
//   vault/folders/Archive/legacy/           meeting.md (session "s-legacy"), no transcript
//   vault/people/                           ada.md, ops-lead.md, desk.md
//   cache/meetings-index.json               built from the vault by the real builder
//
// and outside the vault a folder "outside" with a meeting folder and files that links in the
// vault may point at.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "mcp_core/tools.h"
#include "support/temp_dir.h"
#include "util/json.h"
#include "vault/cache/meetings_index.h"

namespace vellumio::mcp_core::testing {

namespace fs = std::filesystem;
using vellumio::testing::write_file;

// A meeting file with the required keys; `extra` is YAML added to the block.
inline std::string meeting_text(std::string_view session_id, std::string_view date,
                                std::string_view extra = "", std::string_view body = "Notes\n") {
  return "---\ntitle: Meeting " + std::string(session_id) +
         "\ntype: meeting\ndate: " + std::string(date) + "\nduration: 00:30:00\n" +
         std::string(extra) + "modified_at: " + std::string(date) +
         "\nsession_id: " + std::string(session_id) + "\n---\n" + std::string(body);
}

inline std::string person_text(std::string_view slug, std::string_view name,
                               std::string_view emails_yaml, std::string_view body = "") {
  return "---\nslug: " + std::string(slug) + "\nschema_version: 1\nname: " + std::string(name) +
         "\nemails: " + std::string(emails_yaml) +
         "\ncreated_at: 2026-01-01T00:00:00+00:00\nupdated_at: 2026-01-02T00:00:00+00:00\n---\n" +
         std::string(body);
}

inline std::string action_item(std::string_view id, std::string_view status,
                               std::string_view assignee = "") {
  std::string s = "- id: " + std::string(id) + "\n  text: Task " + std::string(id) +
                  "\n  status: " + std::string(status) +
                  "\n  created_at: 2026-05-01T10:00:00+00:00\n";
  if (!assignee.empty()) s += "  assignee: " + std::string(assignee) + "\n";
  if (status == "done") s += "  completed_at: 2026-05-02T10:00:00+00:00\n";
  return s;
}

class ToolFixture : public ::testing::Test {
 protected:
  ToolFixture() {
    write_file(weekly() / "index.md",
               meeting_text("s-weekly", "2026-05-01T09:00:00Z",
                            "attendees:\n"
                            "- email: ada@example.com\n  name: Ada\n  is_organizer: true\n"
                            "  person: ada\n"
                            "- email: bob@team.example\n"
                            "tags:\n- planning\n"));
    write_file(
        weekly() / "transcript.jsonl",
        "{\"i\":0,\"start_ms\":0,\"end_ms\":1500,\"text\":\"Hello budget team\","
        "\"speaker\":\"ada\"}\n"
        "{\"i\":1,\"start_ms\":1500,\"end_ms\":4000,\"text\":\"Second\",\"confidence\":0.5}\n"
        "{\"i\":2,\"start_ms\":4000,\"end_ms\":9000,\"text\":\"Third\",\"is_partial\":true}\n");
    write_file(weekly() / "action-items.yml",
               "schema_version: 1\nitems:\n" + action_item("a1", "open", "ops-team") +
                   action_item("a2", "done", "Ada") + action_item("a3", "cancelled"));
    write_file(retro() / "index.md", meeting_text("s-retro", "2026-04-30T23:00:00Z",
                                                  "attendees:\n"
                                                  "- email: ada@example.com\n  name: Ada L.\n"
                                                  "- email: ADA@example.com\n"
                                                  "- email: carol@example.com\n  person: carol\n"));
    write_file(retro() / "action-items.yml",
               "schema_version: 1\nitems:\n" + action_item("r1", "open", "DevOps"));
    write_file(legacy() / "meeting.md", meeting_text("s-legacy", "2026-03-01T08:00:00Z"));

    write_file(vault() / "people/ada.md",
               person_text("ada", "Ada Lovelace", "[ada@example.com]", "Met at the retro.\n"));
    write_file(vault() / "people/ops-lead.md", person_text("ops-lead", "Olive", "[]"));
    write_file(vault() / "people/desk.md",
               person_text("desk", "DevOps Desk", "[desk@Ops.example, help@example.com]"));

    write_file(outside() / "evil/index.md", meeting_text("evil", "2026-06-01T00:00:00Z"));
    write_file(outside() / "secrets.md", person_text("secrets", "Secret", "[]"));
    write_file(outside() / "transcript.jsonl",
               "{\"i\":0,\"start_ms\":0,\"end_ms\":1,\"text\":\"x\"}\n");

    rebuild_meetings_index();
  }

  // Two meetings of one title in two projects, each with an open action item (x1, y1); the
  // index is left for the caller to rebuild.
  void write_two_weekly_syncs() {
    const fs::path a = vault() / "folders/Project A/Weekly sync";
    const fs::path b = vault() / "folders/Project B/Weekly sync";
    write_file(a / "index.md", meeting_text("s-a", "2026-05-04T09:00:00Z", "", "Alpha notes\n"));
    write_file(b / "index.md", meeting_text("s-b", "2026-05-05T09:00:00Z", "", "Beta notes\n"));
    write_file(a / "action-items.yml", "schema_version: 1\nitems:\n" + action_item("x1", "open"));
    write_file(b / "action-items.yml", "schema_version: 1\nitems:\n" + action_item("y1", "open"));
  }

  void rebuild_meetings_index() {
    auto index = vault::cache::build_meetings_index(vault());
    ASSERT_TRUE(index) << index.error().message();
    ASSERT_TRUE(vault::cache::write_meetings_index(cache(), *index));
  }

  fs::path vault() const { return tmp_ / "vault"; }
  fs::path cache() const { return tmp_ / "cache"; }
  fs::path outside() const { return tmp_ / "outside"; }
  fs::path weekly() const { return vault() / "folders/Work/2026-05-01-weekly"; }
  fs::path retro() const { return vault() / "folders/2026-04-30-retro"; }
  fs::path legacy() const { return vault() / "folders/Archive/legacy"; }

  Result<nlohmann::json> call(std::string_view tool, std::string_view args_json) {
    return call_tool(vault(), cache(), tool, json::parse(args_json).value());
  }

  // The tool's result, read back from the envelope's text; fails the test on an error.
  nlohmann::json result(std::string_view tool, std::string_view args_json) {
    auto envelope = call(tool, args_json);
    EXPECT_TRUE(envelope) << tool << " " << args_json << ": "
                          << (envelope ? "" : envelope.error().message());
    if (!envelope) return nullptr;
    return json::parse((*envelope)["content"][0]["text"].get<std::string>()).value();
  }

  // The tool's error message; fails the test on a success.
  std::string error(std::string_view tool, std::string_view args_json) {
    auto envelope = call(tool, args_json);
    EXPECT_FALSE(envelope) << tool << " " << args_json;
    return envelope ? std::string() : envelope.error().message();
  }

  vellumio::testing::TempDir tmp_;
};

}  // namespace vellumio::mcp_core::testing
