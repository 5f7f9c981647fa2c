// The model catalogue: built-in entries, custom Whisper files, the bundled-model copy, the
// download fields, path resolution and the start-up selection check.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "managers/models/model.h"
#include "platform/secret_store/secret_store_fake.h"
#include "settings/store.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace vellumio::managers {
namespace {

namespace fs = std::filesystem;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

// A settings store of the test's own in place of the process-wide one.
class CatalogueTest : public ::testing::Test {
 protected:
  // Members are built before this body runs, so the store is complete when its address is handed
  // out.
  CatalogueTest() { settings::use_settings_store(&store_); }
  // This body runs before the members are destroyed, so the global pointer is cleared while the
  // store still exists.
  ~CatalogueTest() override { settings::use_settings_store(nullptr); }

  fs::path models() const { return data_.path() / "models"; }
  void select(std::string id) {
    settings::update([&](settings::AppSettings& s) { s.selected_model = std::move(id); });
  }
  std::string selected() { return settings::get_settings().selected_model; }
  // The program's resources: a folder of the test's own.
  ResourceResolver resources() const {
    // The folder path is copied into the closure, so the resolver does not depend on the fixture.
    // It joins names without checking that they exist, so a missing resource comes back as an
    // ordinary path.
    return [dir = resources_.path()](std::string_view rel) -> Result<fs::path> {
      return dir / "resources" / fs::path(rel);
    };
  }
  // Builds a manager over the fixture's folders. A failure is recorded and gives null, so a test
  // that goes on to use the pointer relies on success. Tests that expect a failure call
  // ModelManager::create directly.
  std::shared_ptr<ModelManager> create() {
    auto m = ModelManager::create(data_.path(), resources());
    EXPECT_TRUE(m) << m.error().full_message();
    return m ? *m : nullptr;
  }

  // Declaration order matters from here on: the key-value store needs the settings folder's path,
  // and the settings store needs the key-value store.
  TempDir data_;
  TempDir resources_;
  TempDir settings_dir_;
  std::shared_ptr<settings::KvStore> kv_ =
      std::make_shared<settings::KvStore>(settings_dir_.path() / "settings_store.json",
                                          settings::KvStore::Options{.background_save = false});
  settings::SettingsStore store_{kv_, std::make_shared<platform::FakeSecretStore>()};
};

std::vector<std::string> ids_of(const std::vector<ModelInfo>& models) {
  std::vector<std::string> out;
  for (const auto& m : models) out.push_back(m.id);
  return out;
}

TEST_F(CatalogueTest, ConstructionOnAFolderOfMixedFiles) {
  fs::create_directories(models());
  write_file(models() / "ggml-small.bin", "user's own copy of the built-in file");
  // 1.5 MiB, which has to be listed as 1 MB: sizes are cut down to whole units, not rounded up.
  write_file(models() / "a.bin", std::string(1'572'864, 'a'));
  // Both endings come off, so the id expected below is "x", not "x.bin".
  write_file(models() / "x.bin.bin", "x");
  write_file(models() / "distil-large_v3.bin", "d");
  write_file(models() / "Model.BIN", "upper-case ending");
  write_file(models() / ".hidden.bin", "hidden");
  // A folder with the right ending must not be taken for a model file.
  fs::create_directories(models() / "voice.bin");
  // Stripped of its ending this gives "small", an id already taken, so the file must add no entry
  // and replace none.
  write_file(models() / "small.bin", "the id of a built-in model");
  // Partial files are found by the entry's file name plus ".partial". That file name differs from
  // the id, which here has no "-int8".
  write_file(models() / "parakeet-tdt-0.6b-v3-int8.partial", std::string(1234, 'p'));
  fs::create_directories(models() / "sense-voice-int8");
  // A leftover from an extraction nobody is running. Construction has to delete it with its
  // contents while keeping the finished folder beside it.
  fs::create_directories(models() / "sense-voice-int8.extracting" / "inner");
  write_file(models() / "sense-voice-int8.extracting" / "inner" / "half.onnx", "half");
  // The selection is checked during construction, so it has to be stored before create() is
  // called.
  select("gone-model");

  log::CaptureSink logs;
  auto m = create();
  ASSERT_TRUE(m);
  const auto all = m->get_available_models();
  // 16 built-in entries plus the three custom files a, x and distil-large_v3. The other files
  // written above add nothing.
  ASSERT_EQ(all.size(), 19u);
  // Ascending id order.
  auto ids = ids_of(all);
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  // "small" itself exists as a built-in id, so the check for the skipped file uses its full name
  // instead.
  for (const char* id : {"Model", ".hidden", "voice", "small.bin"})
    EXPECT_FALSE(m->get_model_info(id)) << id;

  struct Custom {
    const char* id;
    const char* name;
    const char* file;
    uint64_t size_mb;
  };
  for (const auto& c : {Custom{"a", "A", "a.bin", 1}, Custom{"x", "X", "x.bin.bin", 0},
                        Custom{"distil-large_v3", "Distil Large V3", "distil-large_v3.bin", 0}}) {
    auto info = m->get_model_info(c.id);
    ASSERT_TRUE(info) << c.id;
    EXPECT_EQ(info->name, c.name);
    EXPECT_EQ(info->filename, c.file);
    EXPECT_EQ(info->size_mb, c.size_mb) << c.id;
    EXPECT_EQ(info->description, "Not officially supported");
    EXPECT_EQ(info->url, std::nullopt);
    EXPECT_TRUE(info->is_custom && info->is_downloaded && info->meeting_capable);
    EXPECT_EQ(info->engine_type, EngineType::Whisper);
    EXPECT_TRUE(info->supported_languages.empty());
    EXPECT_TRUE(logs.contains(
        log::Level::info,
        fmt::format("Discovered custom Whisper model: {} ({}, {} MB)", c.id, c.file, c.size_mb)));
  }

  // The user's ggml-small.bin is the built-in file; a "small" file is not.
  auto small = m->get_model_info("small");
  EXPECT_TRUE(small->is_downloaded);
  EXPECT_FALSE(small->is_custom);
  // The size in bytes of the partial file written above. An unfinished download is reported but
  // does not make the model downloaded.
  EXPECT_EQ(m->get_model_info("parakeet-tdt-0.6b-v3")->partial_size, 1234u);
  EXPECT_FALSE(m->get_model_info("parakeet-tdt-0.6b-v3")->is_downloaded);
  // The folder is empty, yet it counts: the status check looks at its presence, not at what it
  // holds.
  EXPECT_TRUE(m->get_model_info("sense-voice-int8")->is_downloaded);
  EXPECT_FALSE(fs::exists(models() / "sense-voice-int8.extracting"));
  EXPECT_TRUE(logs.contains(log::Level::warn,
                            "Cleaning up interrupted extraction for model: sense-voice-int8"));

  // Cleared, then the first downloaded entry in id order.
  EXPECT_TRUE(logs.contains(
      log::Level::info,
      "Selected model 'gone-model' not found in available models, clearing selection"));
  // The downloaded ids in order are a, distil-large_v3, sense-voice-int8, small and x, so "a"
  // wins. The display name follows in brackets.
  EXPECT_TRUE(logs.contains(log::Level::info, "Auto-selecting model: a (A)"));
  EXPECT_TRUE(logs.contains(log::Level::info, "Successfully auto-selected model: a"));
  EXPECT_EQ(selected(), "a");
}

TEST_F(CatalogueTest, SelectionIsKeptOrLeftEmpty) {
  // A built-in choice that is not downloaded stays.
  select("medium");
  {
    log::CaptureSink logs;
    // The returned manager is dropped at once; what is examined is the effect of construction on
    // the settings and the log.
    create();
    EXPECT_EQ(selected(), "medium");
    EXPECT_FALSE(logs.contains("Auto-selecting"));
  }
  // Nothing downloaded, nothing chosen: nothing is selected.
  select("");
  log::CaptureSink logs;
  create();
  EXPECT_EQ(selected(), "");
  // An empty choice is not a lost one, so the message about clearing the selection must not appear
  // either.
  EXPECT_FALSE(logs.contains("selection"));
  EXPECT_FALSE(logs.contains("Auto-selecting"));
}

TEST_F(CatalogueTest, BundledSmallModelIsCopiedOnceAndSelected) {
  // Matches what the resolver yields for "models/ggml-small.bin": it puts its own "resources"
  // folder in front.
  const fs::path bundled = resources_.path() / "resources" / "models" / "ggml-small.bin";
  fs::create_directories(bundled.parent_path());
  write_file(bundled, "bundled whisper small");
  {
    log::CaptureSink logs;
    // The models folder does not exist yet, so construction has to make it. The copy must also
    // come before the status check and the selection, or "small" would be neither downloaded nor
    // chosen.
    auto m = create();
    EXPECT_EQ(vellumio::testing::read_file(models() / "ggml-small.bin"), "bundled whisper small");
    // The bundled file is copied, not moved, so it remains in the resources.
    EXPECT_TRUE(fs::exists(bundled));
    EXPECT_TRUE(m->get_model_info("small")->is_downloaded);
    EXPECT_EQ(selected(), "small");
    EXPECT_TRUE(logs.contains(log::Level::info,
                              "Migrating bundled model ggml-small.bin to user directory"));
    EXPECT_TRUE(logs.contains(log::Level::info, "Successfully migrated ggml-small.bin"));
  }
  // Present already: left as it is.
  write_file(models() / "ggml-small.bin", "the user's file");
  log::CaptureSink logs;
  // A second construction over the same data folder stands for the next start of the program.
  // Different contents in the two files show which one survived.
  create();
  EXPECT_EQ(vellumio::testing::read_file(models() / "ggml-small.bin"), "the user's file");
  EXPECT_FALSE(logs.contains("Migrating bundled model"));
}

TEST_F(CatalogueTest, FailedBundledCopyFailsConstruction) {
  // The bundled "file" is a folder: the copy fails and so does construction.
  fs::create_directories(resources_.path() / "resources" / "models" / "ggml-small.bin");
  // Called directly because the fixture's create() would record the expected failure as a test
  // failure.
  auto m = ModelManager::create(data_.path(), resources());
  EXPECT_FALSE(m);
  // A failed copy must leave nothing under the final name, since a later start would take it for
  // the finished model.
  EXPECT_FALSE(fs::exists(models() / "ggml-small.bin"));
}

TEST_F(CatalogueTest, UnresolvedDataFolder) {
  // The data folder is passed as a result, so an earlier failure to find it goes straight in and
  // comes out with a prefix.
  auto m = ModelManager::create(fail("no HOME"), resources());
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message(), "Failed to get app data dir: no HOME");
}

TEST_F(CatalogueTest, KindOfPathDecidesDownloaded) {
  fs::create_directories(models() / "ggml-small.bin");               // a folder for a file model
  write_file(models() / "parakeet-tdt-0.6b-v3-int8", "plain file");  // a file for a folder model
  auto m = create();
  // For a file model, mere existence is enough, so even a folder of that name counts. A folder
  // model, checked next, needs a real folder.
  EXPECT_TRUE(m->get_model_info("small")->is_downloaded);
  EXPECT_FALSE(m->get_model_info("parakeet-tdt-0.6b-v3")->is_downloaded);
  EXPECT_EQ(m->get_model_path("parakeet-tdt-0.6b-v3").error().message(),
            "Model not available: parakeet-tdt-0.6b-v3");
}

TEST_F(CatalogueTest, ExtractionInProgressIsLeftAlone) {
  auto m = create();
  // Made after construction, which would otherwise have removed it as a leftover.
  fs::create_directories(models() / "canary-1b-v2.extracting");
  // The mark tells update_download_status that the folder is in use. Once it is taken off below,
  // the same call deletes the folder.
  m->set_extracting("canary-1b-v2", true);
  m->update_download_status();
  EXPECT_TRUE(fs::exists(models() / "canary-1b-v2.extracting"));
  m->set_extracting("canary-1b-v2", false);
  m->update_download_status();
  EXPECT_FALSE(fs::exists(models() / "canary-1b-v2.extracting"));
}

TEST(ModelPath, Table) {
  TempDir dir;
  // Flags are set by hand so that each refusal can be reached separately, including states that
  // disagree with the disk.
  auto entry = [](std::string id, std::string file, bool directory, bool downloaded,
                  bool downloading = false) {
    ModelInfo m;
    m.id = std::move(id);
    m.filename = std::move(file);
    m.is_directory = directory;
    m.is_downloaded = downloaded;
    m.is_downloading = downloading;
    return m;
  };
  write_file(dir.path() / "f.bin", "model");
  write_file(dir.path() / "p.bin", "model");
  write_file(dir.path() / "p.bin.partial", "half");
  fs::create_directories(dir.path() / "d");
  fs::create_directories(dir.path() / "dp");
  write_file(dir.path() / "dp.partial", "half");
  write_file(dir.path() / "df", "a file, not a folder");
  // This constructor keeps the given flags: "gone" stays marked as downloaded although it has no
  // file, and so gets as far as the check on disk. "off" is refused on its flag although f.bin
  // exists.
  ModelManager m({entry("file", "f.bin", false, true), entry("partial", "p.bin", false, true),
                  entry("gone", "gone.bin", false, true), entry("off", "f.bin", false, false),
                  entry("busy", "f.bin", false, true, true), entry("dir", "d", true, true),
                  entry("dir-partial", "dp", true, true), entry("dir-file", "df", true, true)},
                 dir.path());
  struct Case {
    const char* id;
    std::string expected;  // the path's name or the error text
  };
  // A ".partial" beside a complete file or folder is enough to refuse it: p.bin exists, but
  // p.bin.partial makes "partial" fail. "dir-file" fails because a plain file stands where a
  // folder is needed.
  const Case cases[] = {
      {"file", "f.bin"},
      {"dir", "d"},
      {"nope", "Model not found: nope"},
      {"off", "Model not available: off"},
      {"busy", "Model is currently downloading: busy"},
      {"partial", "Complete model file not found: partial"},
      {"gone", "Complete model file not found: gone"},
      {"dir-partial", "Complete model directory not found: dir-partial"},
      {"dir-file", "Complete model directory not found: dir-file"},
  };
  for (const auto& c : cases) {
    auto p = m.get_model_path(c.id);
    // One column serves both outcomes: the last part of the path on success, the error text
    // otherwise.
    EXPECT_EQ(p ? p->filename().string() : p.error().message(), c.expected) << c.id;
    if (p) EXPECT_EQ(p->parent_path(), dir.path());
  }
}

// A catalogue file adds entries with their download address and pins; a bad one says why.
TEST(CatalogueFile, EntriesAndRefusals) {
  TempDir tmp;
  const fs::path file = tmp.path() / "catalogue.json";
  // Starts with no entries, so whatever is found later came from the catalogue file.
  ModelManager m({}, tmp.path() / "models");
  write_file(file, R"([{"id":"tiny","name":"Tiny","filename":"tiny.bin","engine_type":"Whisper",
    "size_bytes":3,"sha256":"abc","supported_languages":["en"]}])");
  ASSERT_TRUE(m.add_catalogue_file(file, "http://127.0.0.1:9"));
  auto tiny = m.get_model_info("tiny");
  ASSERT_TRUE(tiny);
  // The address is not in the JSON: it is the given base, then "/models/", then the file name.
  // Nothing is fetched here.
  EXPECT_EQ(tiny->url, "http://127.0.0.1:9/models/tiny.bin");
  // The JSON has no such field; the value agrees with Whisper's row in the engine type table
  // below.
  EXPECT_TRUE(tiny->meeting_capable);
  EXPECT_EQ(tiny->supported_languages, std::vector<std::string>{"en"});
  // Pinned, so a file of that name counts only once checked.
  write_file(tmp.path() / "models" / "tiny.bin", "abc");
  // The file has the pinned three bytes, but a matching size alone does not make it downloaded.
  m.update_download_status();
  EXPECT_FALSE(m.get_model_info("tiny")->is_downloaded);

  // Each text is valid JSON, so the refusals concern its contents. "../x.bin" would point outside
  // the models folder. The last error is the JSON library's own wording.
  const std::pair<std::string, std::string> bad[] = {
      {"{}", "not a list of models"},
      {R"([{"name":"x"}])", "an entry has no id"},
      {R"([{"id":"x","filename":"../x.bin"}])", "x: a file name without folders is needed"},
      {R"([{"id":"x","filename":"x.bin","engine_type":"Vinyl"}])", "x: unknown engine type Vinyl"},
      {R"([{"id":"x","filename":"x.bin","size_bytes":"big"}])", "type must be number"},
  };
  for (const auto& [text, error] : bad) {
    SCOPED_TRACE(text);
    write_file(file, text);
    auto added = m.add_catalogue_file(file, "http://127.0.0.1:9");
    ASSERT_FALSE(added);
    // Looks for a part of the message, because other text may surround the reason.
    EXPECT_NE(added.error().message().find(error), std::string::npos) << added.error().message();
  }
}

TEST(BuiltInModels, TableAndJsonForm) {
  const auto models = built_in_models("https://api.vellumio.com");
  // The total of 19 in the mixed-folder test rests on this number; a new built-in entry changes
  // both.
  ASSERT_EQ(models.size(), 16u);
  EXPECT_EQ(std::count_if(models.begin(), models.end(),
                          [](const ModelInfo& m) { return m.is_recommended; }),
            1);
  // Returns a copy of the entry. The id must be in the table, since the search result is
  // dereferenced directly.
  auto find = [&](std::string_view id) {
    return *std::find_if(models.begin(), models.end(),
                         [&](const ModelInfo& m) { return m.id == id; });
  };
  EXPECT_EQ(find("small").url, "https://api.vellumio.com/models/ggml-small.bin");
  EXPECT_EQ(find("small").supported_languages.size(), 102u);
  // Position is checked as well as presence, so reordering the language list breaks this.
  EXPECT_EQ(find("small").supported_languages[2], "zh-Hans");
  EXPECT_EQ(find("small").supported_languages.back(), "yue");
  EXPECT_EQ(find("canary-1b-v2").supported_languages.size(), 25u);
  EXPECT_EQ(find("sense-voice-int8").supported_languages.size(), 7u);
  EXPECT_EQ(find("canary-180m-flash").supported_languages,
            (std::vector<std::string>{"en", "de", "es", "fr"}));
  // GigaAM is a folder model: its builder needs the vocabulary beside the network.
  const auto giga = find("gigaam-v3-e2e-ctc");
  // The id, the file name and the address are separate: the address uses the file name, and folder
  // models add ".tar.gz" while file models such as "small" do not.
  EXPECT_EQ(giga.filename, "giga-am-v3");
  EXPECT_EQ(giga.url, "https://api.vellumio.com/models/giga-am-v3.tar.gz");
  EXPECT_TRUE(giga.is_directory);
  EXPECT_FALSE(giga.meeting_capable);
  EXPECT_EQ(find("parakeet-tdt-0.6b-v2").url,
            "https://api.vellumio.com/models/parakeet-v2-int8.tar.gz");

  // The wire form of one entry, byte for byte apart from the long language list.
  auto entry = find("moonshine-tiny-streaming-en");
  // Compared as text, so the order of keys and the way numbers are printed are part of the
  // contract, not just the values.
  EXPECT_EQ(model_info_json(entry),
            R"({"id":"moonshine-tiny-streaming-en","name":"Moonshine V2 Tiny",)"
            R"("description":"Ultra-fast, English only","filename":"moonshine-tiny-streaming-en",)"
            R"("url":"https://api.vellumio.com/models/moonshine-tiny-streaming-en.tar.gz",)"
            R"("size_mb":31,"is_downloaded":false,"is_downloading":false,"partial_size":0,)"
            R"("is_directory":true,"engine_type":"MoonshineStreaming","accuracy_score":0.55,)"
            R"("speed_score":0.95,"supports_translation":false,"is_recommended":false,)"
            R"("supported_languages":["en"],"is_custom":false,"meeting_capable":false})");
  auto small = nlohmann::ordered_json::parse(model_info_json(find("small")));
  // The same 18 keys as in the literal above; the long language list counts as one.
  EXPECT_EQ(small.size(), 18u);
  // Scores must print in short form. A 0.6 widened from float to double would come out as
  // 0.6000000238418579.
  EXPECT_NE(model_info_json(find("small")).find(R"("accuracy_score":0.6,"speed_score":0.85,)"),
            std::string::npos);
  ModelInfo custom;
  // An entry without an address keeps the key with a null value; it is not left out.
  EXPECT_NE(model_info_json(custom).find(R"("url":null)"), std::string::npos);
  // A zero score keeps its decimal point, so it still reads as a fraction and not as an integer.
  EXPECT_NE(model_info_json(custom).find(R"("accuracy_score":0.0)"), std::string::npos);
}

TEST(EngineTypes, NamesAndMeetingCapability) {
  struct Case {
    EngineType type;
    const char* name;
    bool meetings;
  };
  // These spellings also appear as "engine_type" in the JSON form and in catalogue files, so
  // renaming one changes both formats.
  const Case cases[] = {{EngineType::Whisper, "Whisper", true},
                        {EngineType::Parakeet, "Parakeet", true},
                        {EngineType::Moonshine, "Moonshine", false},
                        {EngineType::MoonshineStreaming, "MoonshineStreaming", false},
                        {EngineType::SenseVoice, "SenseVoice", true},
                        {EngineType::GigaAM, "GigaAM", false},
                        {EngineType::Canary, "Canary", true}};
  for (const auto& c : cases) {
    EXPECT_EQ(engine_type_name(c.type), c.name);
    EXPECT_EQ(is_meeting_capable(c.type), c.meetings) << c.name;
  }
}

TEST(CustomModelDisplayName, Table) {
  // Hyphens, underscores and spaces split words, and runs of them collapse, so "--__" leaves
  // nothing. A dot does not split: "tiny.en" becomes "Tiny.en". The first letter is raised as a
  // Unicode character, not a byte, which turns "é" into "É" and "ß" into the two letters "SS".
  const std::pair<const char*, const char*> cases[] = {
      {"distil-large_v3", "Distil Large V3"},
      {"a", "A"},
      {"--__", ""},
      {"my  model", "My Model"},
      {"élan-vital", "Élan Vital"},
      {"ßig", "SSig"},
      {"tiny.en", "Tiny.en"},
  };
  for (const auto& [id, name] : cases) EXPECT_EQ(custom_model_display_name(id), name) << id;
}

}  // namespace
}  // namespace vellumio::managers
