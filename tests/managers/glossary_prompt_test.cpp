#include <gtest/gtest.h>

#include "managers/transcription/transcription.h"

namespace vellumio::managers {
namespace {

TEST(GlossaryPrompt, TermsWhileTheyFit) {
  const std::string t885(885, 'a'), t886(886, 'a');
  EXPECT_EQ(build_glossary_prompt({}), "Glossary: .");
  EXPECT_EQ(build_glossary_prompt({"Acme", "Q3 plan"}), "Glossary: Acme, Q3 plan.");
  EXPECT_EQ(build_glossary_prompt({""}), "Glossary: .");
  EXPECT_EQ(build_glossary_prompt({t885}), "Glossary: " + t885 + ".");
  EXPECT_EQ(build_glossary_prompt({t885}).size(), 896u);
  EXPECT_EQ(build_glossary_prompt({t886}), "Glossary: .");
  EXPECT_EQ(build_glossary_prompt({t886, "x"}), "Glossary: .");
  // The first term that does not fit ends the list; a shorter later one is not tried.
  const std::string t880(880, 'b');
  EXPECT_EQ(build_glossary_prompt({t880, "abcd", "x"}), "Glossary: " + t880 + ".");
  EXPECT_EQ(build_glossary_prompt({t880, "abc", "x"}), "Glossary: " + t880 + ", abc.");
}

}  // namespace
}  // namespace vellumio::managers
