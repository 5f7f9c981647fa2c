// The vault's git history across the program's runs: what changes just before quitting and
// what changes while the program is closed both reach the history, once.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "support/headless_program.h"
#include "support/temp_dir.h"

namespace vellumio::commands {
namespace {

namespace fs = std::filesystem;
using vellumio::testing::answered;
using vellumio::testing::HeadlessProgram;
using vellumio::testing::HeadlessRun;
using vellumio::testing::request;

// `git log` of the vault: one line per commit, "<subject>|<paths changed, space separated>".
std::string history(const fs::path& vault) {
  const std::string cmd =
      "git -C '" + vault.string() + "' log --format='@%s|' --name-only 2>&1 | tr '\\n' ' '";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

size_t commits(const std::string& log) {
  size_t n = 0;
  for (size_t at = log.find('@'); at != std::string::npos; at = log.find('@', at + 1)) ++n;
  return n;
}

TEST(VaultHistoryProgram, ChangesBeforeQuittingAndWhileClosedAreCommittedOnce) {
  HeadlessProgram program(VELLUMIO_BIN);
  program.set_env("DISPLAY", "");
  // A template written into the vault and the program quit at once, well inside the
  // refresher's quiet period.
  const nlohmann::json tpl = {{"id", "plan"},
                              {"name", "Plan"},
                              {"description", "D"},
                              {"system_prompt", "S"},
                              {"default_prompt", "S"},
                              {"json_schema", nullptr},
                              {"schema_name", "x"},
                              {"extract_field", nullptr},
                              {"session_kinds", "meeting"},
                              {"output_type", "summary"},
                              {"is_builtin", false},
                              {"sort_order", 5},
                              {"created_at", "c"},
                              {"updated_at", "u"}};
  const fs::path vault = program.scope() / "vault";
  // Each run waits for start-up's own commit first: a quit while that commit is still being
  // made stops it and leaves it to the next start, which is not what this test is about.
  auto committed = [&](size_t count) {
    return [&vault, count](const HeadlessRun&) { return commits(history(vault)) >= count; };
  };
  auto first = program.converse(
      {{request(0, "get_app_settings"), committed(1)},
       {R"({"id":1,"cmd":"save_processing_template","args":{"template":)" + tpl.dump() + "}}",
        answered(1)}});
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_TRUE(first.answer(1).contains("ok")) << first.answer(1);
  const std::string after_quit = history(vault);
  EXPECT_NE(after_quit.find("plan"), std::string::npos) << after_quit;

  // Edited while the program is closed: committed once at the next start.
  fs::path note;
  for (const auto& e : fs::recursive_directory_iterator(vault))
    if (e.path().filename().string().find("plan") != std::string::npos &&
        e.path().string().find("/.git/") == std::string::npos)
      note = e.path();
  ASSERT_FALSE(note.empty()) << after_quit;
  vellumio::testing::write_file(note, vellumio::testing::read_file(note) + "\nEdited outside.\n");
  auto second =
      program.converse({{request(0, "get_app_settings"), committed(commits(after_quit) + 1)}});
  ASSERT_EQ(second.status, 0) << second.err;
  const std::string after_start = history(vault);
  EXPECT_EQ(commits(after_start), commits(after_quit) + 1) << after_start;
  EXPECT_EQ(after_start.find("@Edited 1 file: "), 0u) << after_start;
  EXPECT_NE(after_start.substr(0, after_start.find('@', 1)).find(note.filename().string()),
            std::string::npos)
      << after_start;

  // Nothing changed since: no commit, at start or at exit.
  auto third = program.run("");
  ASSERT_EQ(third.status, 0) << third.err;
  EXPECT_EQ(history(vault), after_start);
}

}  // namespace
}  // namespace vellumio::commands
