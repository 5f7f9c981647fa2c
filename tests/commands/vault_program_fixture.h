// The real program over a temporary home whose meetings database the test seeds, for the vault
// page commands' program tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "db/meeting_database.h"
#include "support/headless_program.h"

namespace vellumio::commands::testing {

// The answer of request `id` exactly as the program wrote it: the text after "ok": or "err":.
inline std::string raw_answer(const vellumio::testing::HeadlessRun& run, int id) {
  const std::string head = "{\"id\":" + std::to_string(id) + ",";
  for (const auto& line : run.raw_lines) {
    if (!line.starts_with(head)) continue;
    size_t colon = line.find(':', head.size());
    return line.substr(colon + 1, line.size() - colon - 2);
  }
  return "<no answer>";
}

class VaultProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scope_ = program_.scope();
    program_.mark_data_migrations_done();
    auto db =
        db::MeetingDatabase::init([s = scope_]() -> Result<std::filesystem::path> { return s; });
    ASSERT_TRUE(db);
    db_.emplace(std::move(*db));
  }
  std::filesystem::path folders() const { return scope_ / "vault" / "folders"; }

  vellumio::testing::HeadlessProgram program_{VELLUMIO_BIN};
  std::filesystem::path scope_;
  std::optional<db::MeetingDatabase> db_;
};

}  // namespace vellumio::commands::testing
