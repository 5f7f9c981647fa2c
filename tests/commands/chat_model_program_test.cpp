// get_knowledge_capability through the real program and its headless shell.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/headless_program.h"

namespace vellumio::commands {
namespace {

using nlohmann::json;

TEST(KnowledgeCapabilityProgram, NotConfiguredThenLightForASmallLocalModel) {
  vellumio::testing::HeadlessProgram program(VELLUMIO_BIN);

  // A fresh user has chosen no provider and no model.
  auto first = program.run(R"({"id":1,"cmd":"get_knowledge_capability"})"
                           "\n");
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(
      first.answer(1),
      json({{"id", 1}, {"ok", {{"mode", "not_configured"}, {"provider_id", ""}, {"model", ""}}}}));

  // The provider alone is not enough; with its model the class follows the model.
  auto second =
      program.run(R"({"id":1,"cmd":"set_post_process_provider","args":{"providerId":"lmstudio"}})"
                  "\n"
                  R"({"id":2,"cmd":"get_knowledge_capability","args":{}})"
                  "\n");
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.answer(1), json({{"id", 1}, {"ok", nullptr}}));
  EXPECT_EQ(
      second.answer(2),
      json({{"id", 2},
            {"ok", {{"mode", "not_configured"}, {"provider_id", "lmstudio"}, {"model", ""}}}}));

  auto third = program.run(
      R"({"id":1,"cmd":"change_post_process_model_setting","args":{"providerId":"lmstudio","model":"llama-3.2-1b"}})"
      "\n"
      R"({"id":2,"cmd":"get_knowledge_capability","args":{"unused":true}})"
      "\n");
  ASSERT_EQ(third.status, 0) << third.err;
  EXPECT_EQ(third.answer(1), json({{"id", 1}, {"ok", nullptr}}));
  EXPECT_EQ(
      third.answer(2),
      json({{"id", 2},
            {"ok", {{"mode", "light"}, {"provider_id", "lmstudio"}, {"model", "llama-3.2-1b"}}}}));
}

}  // namespace
}  // namespace vellumio::commands
