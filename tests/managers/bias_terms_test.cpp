/*
 * Checks three independent lookups by comparing their results with fixed values: merging bias
 * terms, reducing a language setting to a code, and finding models by id.
 */
#include <gtest/gtest.h>

#include "managers/models/model.h"
#include "managers/transcription/transcription.h"

namespace vellumio::managers {
namespace {

using Terms = std::vector<std::string>;

TEST(MergeBiasTerms, OrderTrimDuplicatesAndCap) {
  EXPECT_EQ(merge_bias_terms({}, {}, {}), (Terms{"Vellumeo", "Vellumio"}));
  // Terms are trimmed, blanks dropped, and the first spelling of a duplicate kept: "ann" yields to
  // "Ann", and "VELLUMIO" to the built-in term. The built-in pair sits between the second list and
  // the third.
  EXPECT_EQ(merge_bias_terms({" Ann "}, {"ann", "Kubernetes", "  "}, {"VELLUMIO", "Bo"}),
            (Terms{"Ann", "Kubernetes", "Vellumeo", "Vellumio", "Bo"}));
  // Lower-cased in full Unicode: "STRASSE" and "strasse" are one term, "Straße" another.
  EXPECT_EQ(merge_bias_terms({"STRASSE"}, {"strasse", "Straße"}, {}),
            (Terms{"STRASSE", "Straße", "Vellumeo", "Vellumio"}));
  Terms many;
  for (int i = 0; i < 60; ++i) many.push_back("t" + std::to_string(i));
  auto capped = merge_bias_terms({}, many, {"late"});
  ASSERT_TRUE(capped);
  // The first 50 vocabulary terms; the built-in terms come after them and are left out.
  EXPECT_EQ(*capped, Terms(many.begin(), many.begin() + 50));
  EXPECT_EQ(capped->size(), kMaxBiasTerms);
  EXPECT_EQ(merge_bias_terms({}, {"ACME", "acme ", "Acme"}, {}),
            (Terms{"ACME", "Vellumeo", "Vellumio"}));
}

TEST(NormalizeLanguage, Table) {
  // Empty and "auto" mean no fixed language. Matching is exact, so "Auto" and "zh-hans" pass
  // through unchanged.
  EXPECT_EQ(normalize_language(""), std::nullopt);
  EXPECT_EQ(normalize_language("auto"), std::nullopt);
  EXPECT_EQ(normalize_language("zh-Hans"), "zh");
  EXPECT_EQ(normalize_language("zh-Hant"), "zh");
  EXPECT_EQ(normalize_language("zh-hans"), "zh-hans");
  EXPECT_EQ(normalize_language("Auto"), "Auto");
  EXPECT_EQ(normalize_language("de"), "de");
}

TEST(ModelManager, LookupAndVisitOrder) {
  auto entry = [](std::string id, std::string name) {
    ModelInfo m;
    m.id = std::move(id);
    m.name = std::move(name);
    return m;
  };
  // Of two entries with the same id the later one wins, and visiting goes by id rather than by
  // insertion: b, a, b gives a, b.
  ModelManager m({entry("b", "B"), entry("a", "A"), entry("b", "B2")});
  ASSERT_TRUE(m.get_model_info("b"));
  EXPECT_EQ(m.get_model_info("b")->name, "B2");
  EXPECT_FALSE(m.get_model_info("c"));
  std::vector<std::string> ids;
  m.visit_models([&](const ModelInfo& i) { ids.push_back(i.id); });
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace vellumio::managers
