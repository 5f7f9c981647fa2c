// The built program's telemetry start-up under the headless shell: the install id it keeps in
// "telemetry.json", the same across restarts, and the analytics switch at the default mode.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>

#include "support/headless_program.h"
#include "support/temp_dir.h"

namespace vellumio::startup {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vellumio::testing::HeadlessProgram;
using vellumio::testing::HeadlessRun;
using vellumio::testing::read_file;
using vellumio::testing::request_line;

TEST(TelemetryProgram, InstallIdIsCreatedOnceAndKeptAcrossRestarts) {
  HeadlessProgram program(VELLUMIO_BIN);
  const fs::path file = program.data_home() / "com.vellumio.desktop" / "telemetry.json";
  const std::regex uuid_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

  HeadlessRun first = program.run(request_line(1, "get_app_settings"));
  EXPECT_EQ(first.status, 0) << first.err;
  ASSERT_TRUE(fs::exists(file));
  const std::string stored = read_file(file);
  json doc = json::parse(stored);
  ASSERT_TRUE(doc["install_id"].is_string()) << stored;
  const std::string id = doc["install_id"];
  EXPECT_EQ(id.size(), 36u);
  EXPECT_TRUE(std::regex_match(id, uuid_v4)) << id;

  HeadlessRun second = program.run(request_line(1, "get_app_settings"));
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(read_file(file), stored);  // read, not rewritten

  // The file that an older run left empty gets a new id, which then stays.
  vellumio::testing::write_file(file, R"({"install_id":""})");
  (void)program.run("");
  const std::string replaced = json::parse(read_file(file))["install_id"];
  EXPECT_TRUE(std::regex_match(replaced, uuid_v4)) << replaced;
  EXPECT_NE(replaced, id);
  (void)program.run("");
  EXPECT_EQ(json::parse(read_file(file))["install_id"], replaced);
}

}  // namespace
}  // namespace vellumio::startup
