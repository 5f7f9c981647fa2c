#include "vault/vocabulary.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/log.h"

namespace vellumio::vault {
namespace {

namespace fs = std::filesystem;
using Terms = std::vector<std::string>;
using vellumio::testing::read_file;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

TEST(Vocabulary, LoadsTheTermsOfWellFormedFiles) {
  struct Case {
    const char* name;
    const char* content;
    Terms terms;
  };
  const Case cases[] = {
      {"trimmed, blanks dropped",
       "terms:\n  - '  Acme  '\n  - ''\n  - Kubernetes\n",
       {"Acme", "Kubernetes"}},
      {"duplicates kept", "terms: [Acme, Acme]\n", {"Acme", "Acme"}},
      {"other keys skipped", "version: 2\nterms:\n- Zed\nnotes: {a: 1}\n", {"Zed"}},
      {"scalars read as text", "terms: [42, true, ~x]\n", {"42", "true", "~x"}},
      {"empty file", "", {}},
      {"comments only", "# nothing yet\n", {}},
      {"empty document", "---\n", {}},
      {"empty terms value", "terms:\n", {}},
      {"flow empty list", "terms: []\n", {}},
      {"no terms key", "other: 1\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir vault;
    write_file(vault / ".vocabulary.yml", c.content);
    log::CaptureSink logs;
    EXPECT_EQ(load_vocabulary(vault.path()), c.terms);
    EXPECT_FALSE(logs.contains("[vocabulary]"));
    EXPECT_EQ(*read_vocabulary(vault.path()), c.terms);
  }
}

TEST(Vocabulary, MalformedFilesLoadEmptyWithOneWarningAndStayUnchanged) {
  const char* cases[] = {
      "- just\n- a list\n",
      "plain words\n",
      "terms: [a\n",
      "terms: ~\n",
      "terms: null\n",
      "terms: {a: 1}\n",
      "terms: [[nested]]\n",
      "terms: [a]\nterms: [b]\n",
      "terms: [a]\n---\nterms: [b]\n",
  };
  for (const char* content : cases) {
    SCOPED_TRACE(content);
    TempDir vault;
    const fs::path file = vault / ".vocabulary.yml";
    write_file(file, content);
    log::CaptureSink logs;
    EXPECT_TRUE(load_vocabulary(vault.path()).empty());
    EXPECT_EQ(logs.count("[vocabulary] malformed " + file.string() + ": "), 1u);
    EXPECT_FALSE(read_vocabulary(vault.path()).has_value());
    EXPECT_EQ(read_file(file), content);
  }
}

TEST(Vocabulary, MalformedMessagesNameTheProblem) {
  TempDir vault;
  write_file(vault / ".vocabulary.yml", "terms: [a]\nterms: [b]\n");
  EXPECT_NE(read_vocabulary(vault.path()).error().full_message().find("duplicate field `terms`"),
            std::string::npos);
  write_file(vault / ".vocabulary.yml", "a: 1\n---\nb: 2\n");
  EXPECT_NE(read_vocabulary(vault.path())
                .error()
                .full_message()
                .find("more than one document is not supported"),
            std::string::npos);
}

TEST(Vocabulary, MissingOrUnreadableFilesLoadEmptySilently) {
  TempDir vault;
  log::CaptureSink logs;
  EXPECT_TRUE(load_vocabulary(vault / "nowhere").empty());
  EXPECT_TRUE(read_vocabulary(vault / "nowhere")->empty());
  write_file(vault / ".vocabulary.yml", "terms: [\xff\xfe]\n");
  EXPECT_TRUE(load_vocabulary(vault.path()).empty());
  EXPECT_FALSE(read_vocabulary(vault.path()).has_value());  // exists: not to be replaced
  fs::remove(vault / ".vocabulary.yml");
  fs::create_directory(vault / ".vocabulary.yml");
  EXPECT_TRUE(load_vocabulary(vault.path()).empty());
  EXPECT_FALSE(read_vocabulary(vault.path()).has_value());
  EXPECT_FALSE(logs.contains("[vocabulary]"));
}

TEST(Vocabulary, SaveWritesTermsOnly) {
  TempDir tmp;
  const fs::path vault = tmp / "vault";  // created by the save
  ASSERT_TRUE(save_vocabulary(vault, {" Acme ", "", "Acme", "true", "C++: the language"}));
  EXPECT_EQ(read_file(vault / ".vocabulary.yml"),
            "terms:\n- Acme\n- Acme\n- 'true'\n- 'C++: the language'\n");
  EXPECT_EQ(load_vocabulary(vault), (Terms{"Acme", "Acme", "true", "C++: the language"}));

  ASSERT_TRUE(save_vocabulary(vault, {}));
  EXPECT_EQ(read_file(vault / ".vocabulary.yml"), "terms: []\n");
  EXPECT_TRUE(load_vocabulary(vault).empty());
}

TEST(Vocabulary, SaveDropsOtherKeys) {
  TempDir vault;
  write_file(vault / ".vocabulary.yml", "owner: me\nterms:\n- Zed\n");
  ASSERT_TRUE(save_vocabulary(vault.path(), load_vocabulary(vault.path())));
  EXPECT_EQ(read_file(vault / ".vocabulary.yml"), "terms:\n- Zed\n");
}

TEST(Vocabulary, SaveFailureIsReturned) {
  TempDir tmp;
  write_file(tmp / "vault", "a file where the vault folder should be");
  EXPECT_FALSE(save_vocabulary(tmp / "vault", {"Acme"}).has_value());
  EXPECT_EQ(read_file(tmp / "vault"), "a file where the vault folder should be");
}

TEST(Vocabulary, MergeKeepsTheFirstFormOfEachWord) {
  EXPECT_EQ(merge_vocabulary({"kubernetes", "Zed", "ZED"}, {"Acme", "  acme  ", "", "Kubernetes"}),
            (Terms{"kubernetes", "Zed", "Acme"}));
  // Full Unicode lower-casing: "STRASSE" and "straße" differ, "ÉCOLE" and "école" do not.
  EXPECT_EQ(merge_vocabulary({"École"}, {"ÉCOLE", "straße", "STRASSE"}),
            (Terms{"École", "straße", "STRASSE"}));
}

}  // namespace
}  // namespace vellumio::vault
