#include "settings/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/secret_store/secret_store_fake.h"
#include "portable/portable.h"
#include "settings/migrations.h"
#include "settings/notices.h"
#include "settings/repair.h"
#include "settings/scoped_env.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace vellumio::settings {
namespace {

namespace fs = std::filesystem;
using json::Json;
using platform::FakeSecretStore;
using testing::fixed_defaults_env;
using testing::ScopedEnv;
using vellumio::testing::read_file;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

constexpr auto kDelay = kSaveDelay;

std::vector<fs::path> backups_of(const fs::path& file) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(file.parent_path()))
    if (e.path().filename().string().starts_with(file.filename().string() + ".bak-"))
      out.push_back(e.path());
  return out;
}

AppSettings migrated(AppSettings s) {
  migrate_post_process_providers(s);
  migrate_stt_provider_urls(s);
  return s;
}

class StoreTest : public ::testing::Test {
 protected:
  // A store on the test's file, saved only when the test moves virtual time and asks.
  std::unique_ptr<SettingsStore> open() {
    kv_ = std::make_shared<KvStore>(file_, KvStore::Options{kDelay, &clock_, false});
    return std::make_unique<SettingsStore>(kv_, secrets_);
  }
  void flush() {
    clock_.advance(kDelay);
    kv_->save_if_due();
  }
  Json file_json() { return *json::parse(read_file(file_)); }

  ScopedEnv env_ = fixed_defaults_env();
  TempDir tmp_;
  fs::path file_ = tmp_ / "settings_store.json";
  FakeClock clock_;
  std::shared_ptr<FakeSecretStore> secrets_ = std::make_shared<FakeSecretStore>();
  std::shared_ptr<KvStore> kv_;
};

TEST_F(StoreTest, FirstStartWritesTheMigratedDefaultsOnceAfterTheDelay) {
  auto store = open();
  AppSettings s = store->get_settings();
  EXPECT_EQ(s, migrated(get_default_settings()));
  EXPECT_TRUE(s.cloud_default_v2_applied && s.autorecord_migrated);
  EXPECT_FALSE(fs::exists(file_));

  clock_.advance(kDelay / 2);
  EXPECT_FALSE(kv_->save_if_due());
  clock_.advance(kDelay / 2);
  EXPECT_TRUE(kv_->save_if_due());
  EXPECT_EQ(kv_->saves(), 1);
  EXPECT_EQ(file_json(), Json({{"settings", encode_settings(s)}}));

  // Steady state: reading again stores nothing.
  EXPECT_EQ(store->get_settings(), s);
  clock_.advance(kDelay);
  EXPECT_FALSE(kv_->save_if_due());
  EXPECT_EQ(kv_->saves(), 1);
}

TEST_F(StoreTest, ConcurrentUpdatesOfDifferentFieldsBothSurvive) {
  auto store = open();
  const AppSettings before = store->get_settings();
  constexpr int kRounds = 200;
  auto bump = [&](std::uint64_t AppSettings::*field) {
    for (int i = 0; i < kRounds; ++i)
      (void)store->update([&](AppSettings& s) -> Status {
        s.*field += 1;
        return {};
      });
  };
  std::thread a(bump, &AppSettings::history_limit);
  std::thread b(bump, &AppSettings::paste_delay_ms);
  a.join();
  b.join();
  AppSettings after = store->get_settings();
  EXPECT_EQ(after.history_limit, before.history_limit + kRounds);
  EXPECT_EQ(after.paste_delay_ms, before.paste_delay_ms + kRounds);
}

TEST_F(StoreTest, FailedUpdateLeavesTheStoreUnwritten) {
  auto store = open();
  (void)store->get_settings();
  ASSERT_TRUE(kv_->save());
  const int saves = kv_->saves();
  const std::string text = read_file(file_);

  Status r = store->update([](AppSettings& s) -> Status {
    s.user_name = "changed";
    return fail("Provider 'x' not found");
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Provider 'x' not found");
  ASSERT_TRUE(kv_->save());
  EXPECT_EQ(kv_->saves(), saves);  // nothing to save: the store was not set
  EXPECT_EQ(read_file(file_), text);
  EXPECT_EQ(store->get_settings().user_name, "");

  // The process-wide entry point uses the store put in place.
  use_settings_store(store.get());
  update([](AppSettings& s) { s.user_name = "through update"; });
  use_settings_store(nullptr);
  EXPECT_EQ(store->get_settings().user_name, "through update");
}

TEST_F(StoreTest, UndecodableRecordIsBackedUpAndOtherMembersSurvive) {
  const std::string old = R"({"settings": 5, "other": {"x": 1}})";
  write_file(file_, old);
  auto store = open();
  (void)take_settings_repair();
  log::CaptureSink logs;
  AppSettings s = store->get_settings();
  EXPECT_EQ(s, migrated(get_default_settings()));
  EXPECT_TRUE(logs.contains(log::Level::warn, "Failed to parse settings: "));

  auto backups = backups_of(file_);
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(read_file(backups[0]), old);
  // Every setting is back to its default: the user is told so, and where the copy is.
  auto told = take_settings_repair();
  ASSERT_TRUE(told);
  EXPECT_TRUE(told->reset_fields.empty());
  EXPECT_EQ(told->backup, backups[0]);

  flush();
  Json stored = file_json();
  EXPECT_EQ(stored["other"], Json({{"x", 1}}));
  EXPECT_EQ(decode_settings(stored["settings"])->settings, s);
}

TEST_F(StoreTest, BackupOfAnUndecodableRecordIsOwnerOnlyAndCarriesNoApiKey) {
  const std::string old =
      R"({"settings": {"embedding_api_key": "sk-one", "post_process_api_keys": {"openai": "sk-two"},)"
      R"( "meeting_stt_api_keys": ["sk-three"], "ui_zoom": "large"}, "other": {"x": 1}})";
  write_file(file_, old);
  const mode_t umask_before = ::umask(0);
  auto store = open();
  AppSettings s = store->get_settings();
  flush();
  ::umask(umask_before);
  // The fields that read are kept (the keys then live in the credential store); the
  // unreadable ones take their defaults.
  EXPECT_EQ(s.embedding_api_key, "sk-one");
  EXPECT_EQ(s.post_process_api_keys.at("openai"), "sk-two");
  EXPECT_EQ(s.meeting_stt_api_keys, get_default_settings().meeting_stt_api_keys);
  EXPECT_EQ(s.ui_zoom, 1.0);
  EXPECT_EQ(s.bindings, get_default_settings().bindings);

  auto backups = backups_of(file_);
  ASSERT_EQ(backups.size(), 1u);
  const std::string kept = read_file(backups[0]);
  EXPECT_EQ(kept.find("sk-"), std::string::npos) << kept;
  Json copy = *json::parse(kept);
  EXPECT_EQ(copy["other"], Json({{"x", 1}}));
  EXPECT_EQ(copy["settings"]["ui_zoom"], "large");
  EXPECT_EQ(copy["settings"]["post_process_api_keys"], Json({{"openai", ""}}));
  auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
  EXPECT_EQ(mode(backups[0]), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(mode(file_), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(StoreTest, UnparsableFileIsBackedUpBeforeItIsReplaced) {
  // Text that is not UTF-8 is refused by the reader: kept byte for byte, never half-repaired.
  for (const std::string content :
       {"{\"settings\": ", "[1, 2]", "\xEF\xBB\xBF{}", "{\"a\xff\": 1, \"a\xfe\": 2}"}) {
    SCOPED_TRACE(content);
    for (const auto& b : backups_of(file_)) fs::remove(b);
    write_file(file_, content);
    log::CaptureSink logs;
    (void)take_settings_repair();
    auto store = open();
    EXPECT_TRUE(logs.contains(log::Level::warn, "does not hold a JSON object"));
    auto backups = backups_of(file_);
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(read_file(backups[0]), content);
    EXPECT_EQ(store->get_settings(), migrated(get_default_settings()));
    // Every setting is back to its default: told once, with the copy's place.
    auto told = take_settings_repair();
    ASSERT_TRUE(told);
    EXPECT_TRUE(told->reset_fields.empty());
    EXPECT_EQ(told->backup, backups[0]);
    (void)store->get_settings();
    EXPECT_FALSE(take_settings_repair());
    flush();
    EXPECT_TRUE(file_json().contains("settings"));
  }
}

// A settings file that is there but cannot be read (another owner's, after a run as root; the
// read fails through the store's seam, as root reads every file) holds what the user set: it
// is moved aside whole before the defaults are written, and the user is told where it is.
TEST_F(StoreTest, UnreadableFileIsMovedAsideNotWrittenOver) {
  const std::string mine = R"({"settings": {"user_name": "Ada"}})";
  write_file(file_, mine);
  log::CaptureSink logs;
  (void)take_settings_repair();
  KvStore::Options options{kDelay, &clock_, false};
  options.read = [](const fs::path&) -> Result<std::optional<std::string>> {
    return fail(Error("Permission denied (os error 13)"));
  };
  kv_ = std::make_shared<KvStore>(file_, options);
  auto store = std::make_unique<SettingsStore>(kv_, secrets_);
  EXPECT_TRUE(logs.contains(log::Level::warn, "[settings] cannot read " + file_.string() +
                                                  " (Permission denied (os error 13)); moved it "
                                                  "aside to "));
  auto backups = backups_of(file_);
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(read_file(backups[0]), mine);
  ASSERT_TRUE(kv_->damage_at_open());
  EXPECT_EQ(kv_->damage_at_open()->kept_as, backups[0]);

  EXPECT_EQ(store->get_settings(), migrated(get_default_settings()));
  auto told = take_settings_repair();
  ASSERT_TRUE(told);
  EXPECT_TRUE(told->reset_fields.empty());
  EXPECT_EQ(told->backup, backups[0]);
  flush();
  EXPECT_TRUE(file_json().contains("settings"));
  EXPECT_EQ(read_file(backups[0]), mine);
}

TEST_F(StoreTest, UnchangedRecordIsRewrittenByteForByte) {
  {
    auto store = open();
    AppSettings s = store->get_settings();
    s.user_name = "Zoë";
    s.post_process_models["openai"] = "gpt";
    store->write_settings(s);
    flush();
  }
  const std::string first = read_file(file_);
  auto store = open();
  store->write_settings(store->get_settings());
  ASSERT_TRUE(kv_->save());
  EXPECT_EQ(read_file(file_), first);
}

TEST_F(StoreTest, FileLayout) {
  auto store = open();
  AppSettings s = store->get_settings();
  s.user_name = "Zoë";
  s.audio_feedback_volume = 0.8f;
  s.post_process_models = {{"openai", "m1"}, {"anthropic", "m2"}};
  store->write_settings(s);
  flush();
  const std::string text = read_file(file_);
  EXPECT_TRUE(text.starts_with("{\n  \"settings\": {\n    \"action_mode_enabled\": true,\n"));
  EXPECT_TRUE(text.ends_with("\n  }\n}"));
  EXPECT_NE(text.find("\"audio_feedback_volume\": 0.800000011920929,"), std::string::npos);
  EXPECT_NE(text.find("\"selected_microphone\": null,"), std::string::npos);
  EXPECT_NE(text.find("\"user_name\": \"Zoë\""), std::string::npos);
  EXPECT_NE(text.find("\"post_process_prompts\": [],"), std::string::npos);
  EXPECT_NE(text.find("\"post_process_models\": {\n      \"anthropic\": \"m2\",\n      \"openai\": "
                      "\"m1\"\n    },"),
            std::string::npos);
  EXPECT_EQ(open()->get_settings().audio_feedback_volume, 0.8f);
}

TEST_F(StoreTest, WrittenRecordIsReadBackBeforeTheFileIsSaved) {
  auto store = open();
  AppSettings s = store->get_settings();
  s.ui_zoom = 1.25;
  s.custom_words = {"Acme"};
  store->write_settings(s);
  EXPECT_EQ(store->get_settings(), s);
  EXPECT_FALSE(fs::exists(file_));
}

TEST_F(StoreTest, NonFiniteFloatsAreStoredAsTheirDefaults) {
  auto store = open();
  AppSettings s = store->get_settings();
  s.ui_zoom = std::nan("");
  s.word_correction_threshold = INFINITY;
  log::CaptureSink logs;
  store->write_settings(s);
  AppSettings back = store->get_settings();
  EXPECT_EQ(back.ui_zoom, 1.0);
  EXPECT_EQ(back.word_correction_threshold, 0.18);
  EXPECT_TRUE(logs.contains(log::Level::warn, "ui_zoom is not a finite number"));
}

// ---- Secrets ----------------------------------------------------------------------------------

TEST_F(StoreTest, ApiKeysGoToTheCredentialStoreNotTheFile) {
  log::CaptureSink logs;
  {
    auto store = open();
    AppSettings s = store->get_settings();
    s.post_process_api_keys["openai"] = "sk-secret-1";
    s.meeting_stt_api_keys["deepgram"] = "dg-secret-2";
    s.embedding_api_key = "pa-secret-3";
    store->write_settings(s);
    ASSERT_TRUE(store->flush_secrets());
    flush();
  }
  const std::string text = read_file(file_);
  for (const char* secret : {"sk-secret-1", "dg-secret-2", "pa-secret-3"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  Json stored = file_json()["settings"];
  EXPECT_EQ(stored["post_process_api_keys"]["openai"], "");
  EXPECT_EQ(stored["embedding_api_key"], "");
  EXPECT_EQ(secrets_->entries(),
            (std::map<std::string, std::string>{{"embedding_api_key", "pa-secret-3"},
                                                {"meeting_stt_api_keys/deepgram", "dg-secret-2"},
                                                {"post_process_api_keys/openai", "sk-secret-1"}}));

  // A later process finds them again.
  AppSettings back = open()->get_settings();
  EXPECT_EQ(back.post_process_api_keys["openai"], "sk-secret-1");
  EXPECT_EQ(back.meeting_stt_api_keys["deepgram"], "dg-secret-2");
  EXPECT_EQ(back.embedding_api_key, "pa-secret-3");
  for (const auto& line : logs.lines()) EXPECT_EQ(line.text.find("secret-"), std::string::npos);
}

TEST_F(StoreTest, KeyInTheClearMovesIntoTheCredentialStore) {
  AppSettings plain = migrated(get_default_settings());
  plain.post_process_api_keys["openai"] = "sk-plain";
  write_file(file_, json::dump(Json({{"settings", encode_settings(plain)}}), 2));
  auto store = open();
  EXPECT_EQ(store->get_settings().post_process_api_keys["openai"], "sk-plain");
  ASSERT_TRUE(store->flush_secrets());
  EXPECT_EQ(secrets_->entries().at("post_process_api_keys/openai"), "sk-plain");
  flush();
  EXPECT_EQ(file_json()["settings"]["post_process_api_keys"]["openai"], "");
  EXPECT_EQ(open()->get_settings().post_process_api_keys["openai"], "sk-plain");
}

TEST_F(StoreTest, UnreachableCredentialStoreNeverBlanksAKey) {
  ASSERT_TRUE(secrets_->set("post_process_api_keys/openai", "sk-keep"));
  { open()->get_settings(); }  // a settings file whose key lives in the credential store
  flush();

  secrets_->set_unreachable(true);
  log::CaptureSink logs;
  auto store = open();
  AppSettings s = store->get_settings();
  EXPECT_EQ(s.post_process_api_keys["openai"], "");  // unknown, shown as the file has it
  EXPECT_TRUE(logs.contains(log::Level::warn, "cannot read API keys from the fake secret store"));
  s.ui_zoom = 1.5;
  store->write_settings(s);  // not a clear: the key was never seen
  secrets_->set_unreachable(false);
  store->write_settings(s);  // reachable again, still not a clear
  ASSERT_TRUE(store->flush_secrets());
  EXPECT_EQ(secrets_->entries().at("post_process_api_keys/openai"), "sk-keep");
  EXPECT_EQ(open()->get_settings().post_process_api_keys["openai"], "sk-keep");
  EXPECT_EQ(logs.count("cannot read API keys"), 1u);
}

TEST_F(StoreTest, ClearingAKeyRemovesItsEntry) {
  ASSERT_TRUE(secrets_->set("post_process_api_keys/openai", "sk-old"));
  { open()->get_settings(); }
  flush();
  auto store = open();
  AppSettings s = store->get_settings();
  ASSERT_EQ(s.post_process_api_keys["openai"], "sk-old");
  s.post_process_api_keys["openai"] = "";
  store->write_settings(s);
  ASSERT_TRUE(store->flush_secrets());
  EXPECT_FALSE(secrets_->entries().contains("post_process_api_keys/openai"));
  EXPECT_EQ(open()->get_settings().post_process_api_keys["openai"], "");
}

// A key no store takes is not held in memory as if it were kept: the record shows what the
// store holds, the user is told once, and a key only the settings file held is never lost.
TEST_F(StoreTest, RefusedSaveKeepsTheFileAsItWasAndDropsTheUnstoredKey) {
  AppSettings plain = migrated(get_default_settings());
  plain.post_process_api_keys["openai"] = "sk-plain";
  write_file(file_, json::dump(Json({{"settings", encode_settings(plain)}}), 2));
  secrets_->set_unreachable(true);
  std::vector<SettingsNotice> notices;
  set_notice_listener([&](const SettingsNotice& n) { notices.push_back(n); });
  auto store = open();
  AppSettings s = store->get_settings();
  s.embedding_api_key = "pa-new";
  log::CaptureSink logs;
  store->write_settings(s);
  ASSERT_TRUE(store->flush_secrets());
  EXPECT_TRUE(logs.contains(log::Level::warn, "could not save the API key embedding_api_key"));
  flush();
  // The key that only the file held is still there; the new one never reached the file.
  Json stored = file_json()["settings"];
  EXPECT_EQ(stored["post_process_api_keys"]["openai"], "sk-plain");
  EXPECT_EQ(stored["embedding_api_key"], "");
  EXPECT_EQ(store->get_settings().embedding_api_key, "");  // not kept anywhere, so not shown
  // Only the new key is lost (the file still holds the other), and the user hears of it once.
  store->write_settings(store->get_settings());
  ASSERT_TRUE(store->flush_secrets());
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].kind, SettingsNotice::Kind::kKeyNotStored);
  EXPECT_EQ(notices[0].key, "embedding_api_key");
  set_notice_listener(nullptr);

  secrets_->set_unreachable(false);
  s = store->get_settings();
  s.embedding_api_key = "pa-new";
  store->write_settings(s);
  ASSERT_TRUE(store->flush_secrets());
  EXPECT_EQ(secrets_->entries().at("embedding_api_key"), "pa-new");
  EXPECT_EQ(secrets_->entries().at("post_process_api_keys/openai"), "sk-plain");
  flush();
  EXPECT_EQ(file_json()["settings"]["post_process_api_keys"]["openai"], "");
}

// A credential store that takes seconds (a prompt nobody answers) holds up no settings change:
// the change is visible at once and the key is stored beside it afterwards.
TEST_F(StoreTest, SlowCredentialStoreNeverHoldsUpAChange) {
  auto store = open();
  (void)store->get_settings();
  secrets_->set_latency(std::chrono::milliseconds(1500));
  auto begun = std::chrono::steady_clock::now();
  ASSERT_TRUE(store->update([](AppSettings& s) -> Status {
    s.meeting_stt_api_keys["openai_stt"] = "sk-typed";
    return {};
  }));
  ASSERT_TRUE(store->update([](AppSettings& s) -> Status {
    s.ui_zoom = 1.25;
    return {};
  }));
  AppSettings now = store->get_settings();
  auto took = std::chrono::steady_clock::now() - begun;
  EXPECT_LT(took, std::chrono::milliseconds(1000));
  EXPECT_EQ(now.meeting_stt_api_keys["openai_stt"], "sk-typed");
  EXPECT_EQ(now.ui_zoom, 1.25);
  ASSERT_TRUE(store->flush_secrets());
  EXPECT_EQ(secrets_->entries().at("meeting_stt_api_keys/openai_stt"), "sk-typed");
  EXPECT_EQ(secrets_->sets(), 1);  // the later change did not write the key again
}

// A settings file that cannot be written is said once per run of failed writes.
TEST_F(StoreTest, FailedSettingsWriteIsSaidOnce) {
  std::vector<SettingsNotice> notices;
  set_notice_listener([&](const SettingsNotice& n) { notices.push_back(n); });
  fs::create_directories(file_);  // a folder where the file should be
  auto store = open();
  for (double zoom : {1.1, 1.2, 1.3}) {
    ASSERT_TRUE(store->update([&](AppSettings& s) -> Status {
      s.ui_zoom = zoom;
      return {};
    }));
    flush();
  }
  set_notice_listener(nullptr);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].kind, SettingsNotice::Kind::kWriteFailed);
  EXPECT_EQ(notices[0].path, file_);
  EXPECT_FALSE(notices[0].reason.empty());
}

TEST_F(StoreTest, CredentialStoreIsReadOncePerKey) {
  auto store = open();
  store->get_settings();  // stores the defaults
  store->get_settings();  // reads every key once
  int after_first = secrets_->gets();
  store->get_settings();
  store->get_settings();
  EXPECT_EQ(secrets_->gets(), after_first);
}

// ---- The shortcut start-up read ---------------------------------------------------------------

TEST_F(StoreTest, LoadOrCreateOnFirstStartStoresTheDefaults) {
  auto store = open();
  log::CaptureSink logs;
  AppSettings s = store->load_or_create_settings();
  EXPECT_EQ(s, migrated(get_default_settings()));
  EXPECT_FALSE(logs.contains("Found existing settings"));
  EXPECT_TRUE(
      logs.contains(log::Level::info,
                    "[settings] meeting_transcription_model unset; meeting batch will resolve a "
                    "meeting-capable model at runtime (dictation model = '')"));
  flush();
  EXPECT_EQ(kv_->saves(), 1);
}

TEST_F(StoreTest, LoadOrCreateAddsMissingBindingsOnly) {
  auto store = open();
  AppSettings s = store->get_settings();
  ASSERT_TRUE(s.bindings.contains("cancel"));
  s.bindings.erase("cancel");
  s.bindings["transcribe"].current_binding = "ctrl+alt+t";
  s.bindings["mine"] = {"mine", "Mine", "", "", "f9"};
  s.meeting_transcription_model = "large-v3";
  s.post_process_api_keys["openai"] = "sk-masked";
  store->write_settings(s);
  flush();

  log::CaptureSink logs;
  AppSettings got = store->load_or_create_settings();
  EXPECT_EQ(got.bindings.at("cancel"), default_bindings().at("cancel"));
  EXPECT_EQ(got.bindings.at("transcribe").current_binding, "ctrl+alt+t");
  EXPECT_TRUE(got.bindings.contains("mine"));
  EXPECT_TRUE(logs.contains(log::Level::debug, "Adding missing binding: cancel"));
  EXPECT_TRUE(logs.contains(log::Level::debug, "Settings updated with new bindings"));
  EXPECT_TRUE(logs.contains(log::Level::debug, "Found existing settings: {"));
  EXPECT_FALSE(logs.contains("meeting_transcription_model unset"));
  EXPECT_EQ(logs.count("Adding missing binding"), 1u);
  for (const auto& line : logs.lines()) EXPECT_EQ(line.text.find("sk-masked"), std::string::npos);

  flush();
  int saves = kv_->saves();
  EXPECT_EQ(store->load_or_create_settings(), got);
  clock_.advance(kDelay);
  EXPECT_FALSE(kv_->save_if_due());
  EXPECT_EQ(kv_->saves(), saves);
}

TEST_F(StoreTest, LoadOrCreateWarnsAboutAnUndecodableRecord) {
  write_file(file_, R"({"settings": {"bindings": {}, "push_to_talk": true, "audio_feedback": false,
                      "sound_theme": "trumpet"}})");
  auto store = open();
  log::CaptureSink logs;
  // The unreadable field takes its default; the rest is read as stored, and the shortcut read
  // still completes the bindings.
  AppSettings got = store->load_or_create_settings();
  EXPECT_EQ(got.sound_theme, SoundTheme::kMarimba);
  EXPECT_EQ(got.bindings, default_bindings());
  EXPECT_TRUE(got.push_to_talk);
  EXPECT_TRUE(logs.contains(log::Level::warn, "Failed to parse settings: "));
  EXPECT_TRUE(logs.contains(log::Level::warn, "reset to their defaults: sound_theme"));
  EXPECT_EQ(backups_of(file_).size(), 1u);
}

// ---- The key-value store ----------------------------------------------------------------------

TEST_F(StoreTest, BurstOfSetsGivesOneWriteAfterTheLastOne) {
  KvStore kv(file_, {kDelay, &clock_, false});
  kv.set("a", 1);
  clock_.advance(std::chrono::milliseconds(60));
  kv.set("b", 2);
  clock_.advance(std::chrono::milliseconds(60));
  EXPECT_FALSE(kv.save_if_due());
  clock_.advance(std::chrono::milliseconds(40));
  EXPECT_TRUE(kv.save_if_due());
  EXPECT_EQ(kv.saves(), 1);
  EXPECT_EQ(file_json(), Json({{"a", 1}, {"b", 2}}));
}

TEST_F(StoreTest, PendingChangesAreWrittenWhenTheStoreCloses) {
  {
    KvStore kv(file_, {kDelay, &clock_, false});
    kv.set("a", "x");
  }
  EXPECT_EQ(file_json(), Json({{"a", "x"}}));
}

TEST_F(StoreTest, OpenSharesOneStorePerPathAndSaveAllWritesIt) {
  auto kv = KvStore::open(file_);
  EXPECT_EQ(KvStore::open(tmp_ / "." / "settings_store.json"), kv);
  kv->set("a", 1);
  KvStore::save_all();  // what an orderly exit does
  EXPECT_EQ(file_json(), Json({{"a", 1}}));
}

// A damaged store that nothing writes again (the account file of a signed-out user) is set
// aside once: later starts find no file and keep no further copies.
TEST_F(StoreTest, DamagedFileIsSetAsideOnceNotCopiedAtEveryOpen) {
  write_file(file_, "\x01\x02 not json");
  for (int start = 0; start < 5; ++start) {
    KvStore kv(file_, {kDelay, &clock_, false});
    clock_.advance(std::chrono::seconds(1));
  }
  auto backups = backups_of(file_);
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(read_file(backups[0]), "\x01\x02 not json");
}

TEST_F(StoreTest, FailedWriteIsRetriedByTheNextSave) {
  fs::create_directory(file_);  // a folder where the file should be
  KvStore kv(file_, {kDelay, &clock_, false});
  kv.set("a", 1);
  EXPECT_FALSE(kv.save());
  fs::remove(file_);
  EXPECT_TRUE(kv.save());
  EXPECT_EQ(file_json(), Json({{"a", 1}}));
}

// ---- The process-wide store -------------------------------------------------------------------

TEST(ProcessStoreTest, LivesInThePortableDataFolderWithTheSecretsFileBesideIt) {
  ScopedEnv env = fixed_defaults_env();
  ScopedEnv no_bus({{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}, {"XDG_RUNTIME_DIR", std::nullopt}});
  TempDir tmp;
  portable::set_portable_data_dir(tmp.path());
  EXPECT_EQ(*settings_store_path(), tmp / "settings_store.json");

  AppSettings s = get_settings();
  s.post_process_api_keys["groq"] = "gsk-process";
  write_settings(s);
  KvStore::save_all();
  // Keys are stored off the command path; the exit waits for them, and so does this test.
  flush_secrets_at_exit();
  portable::set_portable_data_dir(std::nullopt);

  EXPECT_EQ(read_file(tmp / "settings_store.json").find("gsk-process"), std::string::npos);
  const fs::path secrets = tmp / "settings_secrets.json";
  EXPECT_EQ(fs::status(secrets).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_NE(read_file(secrets).find("gsk-process"), std::string::npos);
  EXPECT_EQ(load_or_create_settings().post_process_api_keys["groq"], "gsk-process");
}

}  // namespace
}  // namespace vellumio::settings

namespace vellumio::settings {
namespace {

TEST(KvStoreWhole, SnapshotClearAndReload) {
  vellumio::testing::TempDir tmp;
  const auto file = tmp / "prefs.json";
  vellumio::testing::write_file(file, R"({"a":1,"b":{"c":true}})");
  FakeClock clock;
  KvStore kv(file, KvStore::Options{kSaveDelay, &clock, false});
  EXPECT_EQ(kv.snapshot(), json::Json::parse(R"({"a":1,"b":{"c":true}})"));

  // Unsaved changes are dropped by a reload; the file's content comes back.
  kv.set("a", 2);
  kv.clear();
  EXPECT_TRUE(kv.snapshot().empty());
  ASSERT_TRUE(kv.reload());
  EXPECT_EQ(kv.snapshot(), json::Json::parse(R"({"a":1,"b":{"c":true}})"));
  EXPECT_EQ(kv.saves(), 0);

  // A cleared store is written empty.
  kv.clear();
  ASSERT_TRUE(kv.save());
  EXPECT_EQ(*json::parse(vellumio::testing::read_file(file)), json::Json::object());

  // A damaged file is refused and the store keeps what it has.
  kv.set("kept", "yes");
  vellumio::testing::write_file(file, "[not an object");
  EXPECT_FALSE(kv.reload());
  EXPECT_EQ(kv.get("kept"), json::Json("yes"));
  // A missing file reloads as an empty store.
  std::filesystem::remove(file);
  ASSERT_TRUE(kv.reload());
  EXPECT_TRUE(kv.snapshot().empty());
}

// The main window's first frame takes the theme from the settings file alone, before the store
// (and its secret store) is opened; whatever the file holds, the answer is a theme id or the
// default "".
TEST(StoredAppTheme, ReadFromTheSettingsFileAlone) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::string theme;
  };
  const Case cases[] = {
      {"no file", std::nullopt, ""},
      {"a chosen theme", R"({"settings": {"app_theme": "midnight", "user_name": "Ada"}})",
       "midnight"},
      {"the default", R"({"settings": {"app_theme": ""}})", ""},
      {"no theme member", R"({"settings": {"user_name": "Ada"}})", ""},
      {"a theme that is not text", R"({"settings": {"app_theme": 7}})", ""},
      {"a record that is not an object", R"({"settings": [1, 2]})", ""},
      {"not JSON", "{", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    portable::set_portable_data_dir(home.path());
    if (c.file) write_file(home / std::string(kStoreFileName), *c.file);
    EXPECT_EQ(stored_app_theme(), c.theme);
  }
}

}  // namespace
}  // namespace vellumio::settings
