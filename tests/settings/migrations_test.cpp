/*
 * Exercises the settings migrations, which bring an older record up to date in place. Two of them
 * work on a plain AppSettings and return whether they changed it, so many cases run them a second
 * time to show that nothing more happens. One-time steps are guarded by marker fields in the
 * record, and a test clears a marker to make its step due again. The third migration works on a
 * SettingsStore and moves custom words into a vocabulary file in the vault. It empties the setting
 * when the merge succeeds and keeps the words when the file or the vault root cannot be used.
 */
#include "settings/migrations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "platform/secret_store/secret_store_fake.h"
#include "settings/providers.h"
#include "settings/scoped_env.h"
#include "settings/store.h"
#include "settings/vocabulary_migration.h"
#include "support/temp_dir.h"
#include "util/log.h"
#include "vault/vocabulary.h"

namespace vellumio::settings {
namespace {

namespace fs = std::filesystem;
using testing::fixed_defaults_env;
using testing::ScopedEnv;

// A record as the migrations would leave it, so each case shows only its own change.
AppSettings migrated_defaults() {
  AppSettings s = get_default_settings();
  migrate_post_process_providers(s);
  migrate_stt_provider_urls(s);
  return s;
}

// The reference points into the record's own list, so use it before anything adds to or removes
// from that list.
PostProcessProvider& pp(AppSettings& s, std::string_view id) {
  auto it = std::ranges::find(s.post_process_providers, id, &PostProcessProvider::id);
  EXPECT_NE(it, s.post_process_providers.end()) << id;
  return *it;
}
MeetingSttProvider& stt(AppSettings& s, std::string_view id) {
  auto it = std::ranges::find(s.meeting_stt_providers, id, &MeetingSttProvider::id);
  EXPECT_NE(it, s.meeting_stt_providers.end()) << id;
  return *it;
}

// The environment is pinned as a member, so it is in place before a test body builds its first
// record and lasts until the body has ended.
class MigrationsTest : public ::testing::Test {
 protected:
  ScopedEnv env_ = fixed_defaults_env();
};

TEST_F(MigrationsTest, DefaultRecordOnlyGetsItsTwoMarkersAndThenStaysPut) {
  AppSettings s = get_default_settings();
  // Copied before migrating, so the comparison covers the whole record. Apart from the two markers
  // nothing may differ, which also means that converting the default calendar switch must give the
  // auto-record mode the defaults already have.
  AppSettings expected = s;
  expected.cloud_default_v2_applied = true;
  expected.autorecord_migrated = true;
  EXPECT_TRUE(migrate_post_process_providers(s));
  EXPECT_FALSE(migrate_stt_provider_urls(s));
  EXPECT_EQ(s, expected);
  // The second run finds both markers set and reports no change.
  EXPECT_FALSE(migrate_post_process_providers(s));
  EXPECT_FALSE(migrate_stt_provider_urls(s));
}

TEST_F(MigrationsTest, MissingBuiltInProviderIsAppendedWithEmptyKeyAndModel) {
  AppSettings s = migrated_defaults();
  // The provider is removed from the list and from both maps, as in a record saved before it was
  // built in.
  std::erase_if(s.post_process_providers, [](auto& p) { return p.id == "cerebras"; });
  s.post_process_api_keys.erase("cerebras");
  s.post_process_models.erase("cerebras");
  PostProcessProvider mine{"mine", "Mine", "http://x", true};
  s.post_process_providers.push_back(mine);
  EXPECT_TRUE(migrate_post_process_providers(s));
  // The missing entry goes to the end, after the user's own one, giving mine and then cerebras.
  // The built-in order is not restored, and existing entries keep their places.
  EXPECT_EQ(s.post_process_providers.back().id, "cerebras");
  EXPECT_EQ(s.post_process_providers[s.post_process_providers.size() - 2], mine);
  EXPECT_EQ(s.post_process_api_keys.at("cerebras"), "");
  EXPECT_EQ(s.post_process_models.at("cerebras"), "");
}

TEST_F(MigrationsTest, AppOwnedMembersFollowTheBuiltInListUserMembersStay) {
  // Each line below puts a stored value at odds with the built-in list. The two lists differ on
  // labels: the language-model entry keeps "My Ollama", while the speech entry goes back to
  // "Groq".
  AppSettings s = migrated_defaults();
  pp(s, "anthropic").supports_structured_output = true;
  pp(s, "vellumio_cloud").base_url = "https://old.example/api/cloud-ai-proxy";
  pp(s, "custom").base_url = "http://my-server:8080/v1";
  pp(s, "ollama").label = "My Ollama";
  pp(s, "openai").requires_api_key = false;
  stt(s, "groq").label = "Groq Cloud";
  stt(s, "deepgram").base_url = "https://old.deepgram/v0";
  // The address survives although the stored edit flag is false on entry, so a stale flag in the
  // record cannot cost the user their proxy address. The flag itself is put back to true.
  stt(s, "openai_stt").base_url = "http://proxy/v1";
  stt(s, "openai_stt").allow_base_url_edit = false;

  // The sink has to exist before the migrations run, or their log lines would be missed.
  log::CaptureSink logs;
  EXPECT_TRUE(migrate_post_process_providers(s));
  EXPECT_TRUE(migrate_stt_provider_urls(s));
  EXPECT_FALSE(pp(s, "anthropic").supports_structured_output);
  EXPECT_TRUE(logs.contains(log::Level::debug,
                            "Updating supports_structured_output for provider 'anthropic' from "
                            "true to false"));
  EXPECT_EQ(pp(s, "vellumio_cloud").base_url, api_base_url() + "/api/cloud-ai-proxy");
  EXPECT_TRUE(logs.contains(log::Level::debug,
                            "Migrating base_url for managed provider "
                            "'vellumio_cloud' from 'https://old.example"));
  EXPECT_EQ(pp(s, "custom").base_url, "http://my-server:8080/v1");
  EXPECT_EQ(pp(s, "ollama").label, "My Ollama");
  EXPECT_TRUE(pp(s, "openai").requires_api_key);
  EXPECT_EQ(stt(s, "groq").label, "Groq");
  EXPECT_EQ(stt(s, "deepgram").base_url, "https://api.deepgram.com/v1");
  EXPECT_TRUE(logs.contains(log::Level::debug,
                            "Migrating base_url for app-owned STT provider 'deepgram' from "
                            "'https://old.deepgram/v0' to 'https://api.deepgram.com/v1'"));
  EXPECT_EQ(stt(s, "openai_stt").base_url, "http://proxy/v1");
  EXPECT_TRUE(stt(s, "openai_stt").allow_base_url_edit);
}

TEST_F(MigrationsTest, OwnCloudAddressFollowsTheEnvironment) {
  AppSettings s = migrated_defaults();
  // Set after the record was built, so the record still holds the address from the pinned
  // environment and both migrations have something to change. The trailing slash is dropped before
  // the path is added, which avoids a double slash.
  ScopedEnv api({{"VELLUMIO_API_URL", "http://127.0.0.1:9/"}});
  EXPECT_TRUE(migrate_post_process_providers(s));
  EXPECT_TRUE(migrate_stt_provider_urls(s));
  EXPECT_EQ(pp(s, "vellumio_cloud").base_url, "http://127.0.0.1:9/api/cloud-ai-proxy");
  EXPECT_EQ(stt(s, "vellumio_cloud").base_url, "http://127.0.0.1:9/api/cloud-ai-proxy");
}

TEST_F(MigrationsTest, UnusableOpenAiSelectionIsCleared) {
  // The selection is cleared only when key and model are both blank; either one alone keeps it.
  // Here nullopt means the map has no entry, and a key of three spaces counts as blank.
  struct Case {
    const char* name;
    std::optional<std::string> key, model;
    bool cleared;
  };
  for (const Case& c : {Case{"blank key, no model", "   ", std::nullopt, true},
                        Case{"no key, empty model", std::nullopt, "", true},
                        Case{"empty key, a model", "", "gpt-4o", false},
                        Case{"a key, no model", "sk-x", std::nullopt, false}}) {
    SCOPED_TRACE(c.name);
    AppSettings s = migrated_defaults();
    s.post_process_provider_id = "openai";
    // The entries are erased first, so that a nullopt case really starts without one.
    s.post_process_api_keys.erase("openai");
    s.post_process_models.erase("openai");
    // The provider refresh adds a missing entry as empty text: missing counts as blank.
    if (c.key) s.post_process_api_keys["openai"] = *c.key;
    if (c.model) s.post_process_models["openai"] = *c.model;
    log::CaptureSink logs;
    migrate_post_process_providers(s);
    EXPECT_EQ(s.post_process_provider_id, c.cleared ? "" : "openai");
    EXPECT_EQ(logs.contains("Clearing unusable default post-process provider 'openai'"), c.cleared);
  }
}

TEST_F(MigrationsTest, OldOwnCloudModelIsRepointedOnceOnly) {
  AppSettings s = migrated_defaults();
  // Clearing the marker makes the one-time model change due again.
  s.cloud_default_v2_applied = false;
  s.post_process_provider_id = "vellumio_cloud";
  // The spaces around the old name are deliberate: the comparison ignores them, so this still
  // counts as the old model.
  s.post_process_models["vellumio_cloud"] = "  anthropic/claude-haiku-4.5 ";
  // With no meeting provider chosen, the meeting model stays as it is, even though dictation uses
  // the own cloud and the names match.
  s.meeting_processing_provider_id = std::nullopt;
  s.meeting_processing_model = "anthropic/claude-haiku-4.5";
  log::CaptureSink logs;
  EXPECT_TRUE(migrate_post_process_providers(s));
  EXPECT_EQ(s.post_process_models["vellumio_cloud"], "deepseek/deepseek-v4-flash");
  EXPECT_TRUE(logs.contains(log::Level::debug, "Migrating dictation cloud model"));
  EXPECT_EQ(s.meeting_processing_model, "anthropic/claude-haiku-4.5");
  EXPECT_TRUE(s.cloud_default_v2_applied);

  // The user picks the old model again afterwards: it sticks.
  s.post_process_models["vellumio_cloud"] = "anthropic/claude-haiku-4.5";
  s.meeting_processing_provider_id = "vellumio_cloud";
  // Dictation and meetings now both pair the own cloud with the old model, yet the marker set by
  // the first run keeps the step from repeating.
  EXPECT_FALSE(migrate_post_process_providers(s));
  EXPECT_EQ(s.post_process_models["vellumio_cloud"], "anthropic/claude-haiku-4.5");

  // A fresh record with the marker cleared covers the meeting side, where the own cloud is chosen
  // explicitly and the model is replaced.
  AppSettings m = migrated_defaults();
  m.cloud_default_v2_applied = false;
  m.meeting_processing_provider_id = "vellumio_cloud";
  m.meeting_processing_model = "anthropic/claude-haiku-4.5";
  EXPECT_TRUE(migrate_post_process_providers(m));
  EXPECT_EQ(m.meeting_processing_model, "deepseek/deepseek-v4-flash");
}

TEST_F(MigrationsTest, CalendarSwitchBecomesAutoRecordModeOnce) {
  for (bool on : {true, false}) {
    AppSettings s = migrated_defaults();
    s.autorecord_migrated = false;
    s.calendar_auto_record = on;
    // Neither outcome is kOff, so the mode found afterwards must come from the conversion: on
    // gives kAuto, off gives kPrompt.
    s.autorecord_mode = AutoRecordMode::kOff;
    log::CaptureSink logs;
    EXPECT_TRUE(migrate_post_process_providers(s));
    EXPECT_EQ(s.autorecord_mode, on ? AutoRecordMode::kAuto : AutoRecordMode::kPrompt);
    EXPECT_TRUE(logs.contains(log::Level::info,
                              on ? "[autorecord] migrated calendar_auto_record=true to mode Auto"
                                 : "[autorecord] migrated calendar_auto_record=false to mode "
                                   "Prompt"));
    s.autorecord_mode = AutoRecordMode::kOff;  // the user's later choice
    // The marker is set by now, so the old calendar switch no longer overrides the mode.
    EXPECT_FALSE(migrate_post_process_providers(s));
    EXPECT_EQ(s.autorecord_mode, AutoRecordMode::kOff);
  }
}

TEST_F(MigrationsTest, SpeechModelsAreFilledOnlyWhenEmptyAndADefaultExists) {
  // A missing model entry is treated like an empty one: openai_stt is erased and comes back as
  // whisper-1. The live Deepgram entry has no default, so it stays empty.
  AppSettings s = migrated_defaults();
  s.meeting_stt_models["deepgram"] = "";
  s.meeting_stt_models["deepgram_live"] = "";
  s.dictation_stt_models["groq"] = "my-model";
  s.dictation_stt_models.erase("openai_stt");
  s.meeting_stt_api_keys.erase("groq");
  EXPECT_TRUE(migrate_stt_provider_urls(s));
  EXPECT_EQ(s.meeting_stt_models["deepgram"], "nova-3");
  EXPECT_EQ(s.meeting_stt_models["deepgram_live"], "");
  EXPECT_EQ(s.dictation_stt_models["groq"], "my-model");
  EXPECT_EQ(s.dictation_stt_models["openai_stt"], "whisper-1");
  // Read with at(), since operator[] would insert an empty entry and hide a missing one.
  EXPECT_EQ(s.meeting_stt_api_keys.at("groq"), "");
  // The model that is still empty does not count as a change, otherwise this migration would
  // report one on every run.
  EXPECT_FALSE(migrate_stt_provider_urls(s));
}

// The selection is checked against the record's own list, not just the built-in one, so the added
// "mine" is kept. An empty or unknown id falls back to local_batch.
TEST_F(MigrationsTest, SpeechSelectionMustNameAListedProvider) {
  struct Case {
    std::string selected;
    std::string expected;
    bool changed;
  };
  for (const Case& c : {Case{"", "local_batch", true}, Case{"gone", "local_batch", true},
                        Case{"mine", "mine", false}, Case{"deepgram", "deepgram", false}}) {
    SCOPED_TRACE(c.selected);
    AppSettings s = migrated_defaults();
    s.meeting_stt_providers.push_back({"mine", "Mine", "http://x", true});
    s.meeting_stt_provider_id = c.selected;
    EXPECT_EQ(migrate_stt_provider_urls(s), c.changed);
    EXPECT_EQ(s.meeting_stt_provider_id, c.expected);
  }
}

// ---- custom_words into the vocabulary file -------------------------------------------------

class VocabularyMigrationTest : public ::testing::Test {
 protected:
  // Each call builds a new store over the same file in the temporary folder, with its own fake
  // secret store.
  std::unique_ptr<SettingsStore> open() {
    auto kv = std::make_shared<KvStore>(tmp_ / "settings_store.json",
                                        KvStore::Options{kSaveDelay, nullptr, false});
    return std::make_unique<SettingsStore>(kv, std::make_shared<platform::FakeSecretStore>());
  }
  // Reads the whole record, changes one field and writes it all back, so the other settings are
  // kept.
  void with_words(SettingsStore& store, std::vector<std::string> words) {
    AppSettings s = store.get_settings();
    s.custom_words = std::move(words);
    store.write_settings(s);
  }
  // The migration receives a function rather than a path, which lets a test supply a failing root
  // or notice that it was asked for at all. This one refers to the fixture and must not outlive
  // it.
  std::function<Result<fs::path>()> root() {
    return [this]() -> Result<fs::path> { return vault_; };
  }
  fs::path vocab() const { return vault_ / ".vocabulary.yml"; }

  ScopedEnv env_ = fixed_defaults_env();
  // Declared before vault_, whose initial value is built from it.
  vellumio::testing::TempDir tmp_;
  fs::path vault_ = tmp_ / "vault";
};

TEST_F(VocabularyMigrationTest, MergesIntoTheFileAndClearsTheSetting) {
  auto store = open();
  ASSERT_TRUE(vault::save_vocabulary(vault_, {"kubernetes", "Zed"}));
  // Only one of the four words is new. "  acme  " equals "Acme" once trimmed and compared without
  // case, the empty one is dropped, and "Kubernetes" matches the file's "kubernetes", whose
  // spelling stays.
  with_words(*store, {"Acme", "  acme  ", "", "Kubernetes"});
  log::CaptureSink logs;
  migrate_custom_words_to_vocabulary(*store, root());
  EXPECT_EQ(vault::load_vocabulary(vault_),
            (std::vector<std::string>{"kubernetes", "Zed", "Acme"}));
  EXPECT_TRUE(store->get_settings().custom_words.empty());
  // The count is the number of entries in the setting, 4, not the single word added to the file.
  EXPECT_TRUE(logs.contains(log::Level::info,
                            "[vocabulary] carried 4 custom word(s) into .vocabulary.yml"));
}

TEST_F(VocabularyMigrationTest, EmptySettingTouchesNothing) {
  auto store = open();
  // Malformed on purpose: rewriting the file would alter the text compared below.
  vellumio::testing::write_file(vocab(), "- not: [a doc");
  log::CaptureSink logs;
  migrate_custom_words_to_vocabulary(*store, []() -> Result<fs::path> {
    ADD_FAILURE() << "the vault root is not needed";
    return fail("unused");
  });
  EXPECT_EQ(vellumio::testing::read_file(vocab()), "- not: [a doc");
  EXPECT_FALSE(logs.contains("[vocabulary]"));
}

TEST_F(VocabularyMigrationTest, MalformedFileAndSettingAreLeftAlone) {
  // In turn: a list where a mapping is expected, an unclosed bracket, and a null in place of the
  // terms.
  for (const char* content : {"- just\n- a list\n", "terms: [a\n", "terms: ~\n"}) {
    SCOPED_TRACE(content);
    auto store = open();
    vellumio::testing::write_file(vocab(), content);
    with_words(*store, {"Acme"});
    log::CaptureSink logs;
    migrate_custom_words_to_vocabulary(*store, root());
    EXPECT_EQ(vellumio::testing::read_file(vocab()), content);
    // The words stay in the setting, so they are not lost while the file is unusable.
    EXPECT_EQ(store->get_settings().custom_words, std::vector<std::string>{"Acme"});
    EXPECT_TRUE(logs.contains(log::Level::warn, "leaving it and custom_words as they are"));
  }
}

TEST_F(VocabularyMigrationTest, UnresolvableVaultKeepsTheSetting) {
  auto store = open();
  with_words(*store, {"Acme"});
  log::CaptureSink logs;
  // A failed lookup of the root only postpones the move: the words are kept and no file is
  // created.
  migrate_custom_words_to_vocabulary(*store, []() -> Result<fs::path> { return fail("no home"); });
  EXPECT_EQ(store->get_settings().custom_words, std::vector<std::string>{"Acme"});
  EXPECT_TRUE(
      logs.contains(log::Level::warn,
                    "[vocabulary] cannot resolve vault root; deferring custom_words migration"));
  EXPECT_FALSE(fs::exists(vocab()));
}

}  // namespace
}  // namespace vellumio::settings
