// The share-link commands through the built program, driven by the headless shell.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/headless_program.h"

namespace vellumio::commands {
namespace {

using nlohmann::json;
using testing::request_line;

TEST(ShareProgramTest, TheBaseOfPublicShareUrlsHasOneSlashBeforeShare) {
  testing::HeadlessProgram program(VELLUMIO_BIN);
  program.set_env("VELLUMIO_API_URL", "http://127.0.0.1:9/cloud/");
  auto run = program.run(request_line(1, "get_share_base_url") +
                         request_line(2, "get_share_base_url", {{"extra", 1}}));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.answer(1), (json{{"id", 1}, {"ok", "http://127.0.0.1:9/cloud/share"}}));
  EXPECT_EQ(run.answer(2), (json{{"id", 2}, {"ok", "http://127.0.0.1:9/cloud/share"}}));
}

}  // namespace
}  // namespace vellumio::commands
