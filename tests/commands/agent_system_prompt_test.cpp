// The assistant's system prompt against the text it must be, and the model names that change it.
#include <gtest/gtest.h>

#include <string>

#include "commands/agent/system_prompt.h"
#include "support/temp_dir.h"

namespace vellumio::commands::agent {
namespace {

using vellumio::testing::read_file;

const std::string kDateLine =
    "Current date and time: Friday, December 18, 2026, 11:40 (2026-12-18T11:40+00:00). <the rest "
    "of the date line>";

// The whole prompt of a model of the families with a memory, as the golden file holds it; the
// others are that text with pieces taken out.
TEST(AgentSystemPrompt, PiecesInTheirOrder) {
  const std::string golden = read_file(VELLUMIO_TEST_DATA "/agent_system_prompt.txt");
  const std::string memory = "\n  - prefers tables\n- works in Berlin \n\n";
  EXPECT_EQ(agent_system_prompt("GPT-4o-mini", kDateLine, memory), golden);

  const std::string memory_piece =
      "\n\n# What you know about the user\n- prefers tables\n- works in Berlin";
  const size_t enforcement = golden.find("\n\n# Tool-use enforcement\n");
  ASSERT_NE(enforcement, std::string::npos);
  const std::string without_memory = golden.substr(0, golden.size() - memory_piece.size());
  ASSERT_EQ(without_memory + memory_piece, golden);
  const std::string six_pieces = golden.substr(0, enforcement);

  struct Case {
    std::string model, memory, want;
  };
  const Case cases[] = {
      {"gpt-4o-mini", " \n\t\u3000", without_memory},  // white space only adds nothing
      {"claude-sonnet-4", "", six_pieces},
      {"claude-sonnet-4", memory, six_pieces + memory_piece},
      {"", "", six_pieces},
  };
  for (const Case& c : cases)
    EXPECT_EQ(agent_system_prompt(c.model, kDateLine, c.memory), c.want) << c.model;
}

TEST(AgentSystemPrompt, ModelFamiliesAndVision) {
  struct Case {
    std::string model;
    bool families, vision;
  };
  const Case cases[] = {
      {"GPT-4o-mini", true, true},
      {"gpt-4.1", true, true},
      {"o3-mini", false, true},  // a plain substring test
      {"pro3d", false, true},
      {"claude-3-5-sonnet", false, true},
      {"Claude-Opus-4", false, true},
      {"gemini-2.0-flash", true, true},
      {"Llama-3.2-11B-Vision", true, true},
      {"llama-3.2-3b", true, false},
      {"qwen2.5-vl-7b", true, true},
      {"Qwen3", true, false},
      {"ministral-8b", true, false},
      {"DeepSeek-R1", true, false},
      {"phi-4", false, false},
      {"m", false, false},
      {"", false, false},
      // Full lower case for the families: the Kelvin sign lowers to "k".
      {"\u212AIMI-2", true, false},
      {"\u212Aimi-2", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(in_prompt_model_families(c.model), c.families) << c.model;
    EXPECT_EQ(vision_model_families(c.model), c.vision) << c.model;
  }
}

}  // namespace
}  // namespace vellumio::commands::agent
