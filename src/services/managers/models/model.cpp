/*
 * Keeps a map of speech models by id and matches its entries against the files of one models
 * folder. ModelManager::create runs the steps in order: built-in table, optional extra catalogue,
 * custom files found on disk, bundled model copied in, download state read from disk, and last the
 * choice of a model. The later steps read what the earlier ones leave, so the order matters.
 * Lookups hand out copies taken under mutex_, while the pins and the set of running extractions
 * have mutexes of their own. File names carry state too: suffixes added to a model's name mark a
 * partial download, an unfinished extraction or a passed check.
 */
#include "managers/models/model.h"

#include <fmt/format.h>

#include <boost/pfr.hpp>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

#include "managers/models/languages.h"
#include "platform/resource_dir.h"
#include "settings/providers.h"
#include "settings/store.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"
#include "util/wire_json.h"

namespace vellumio::managers {

namespace fs = std::filesystem;

std::string_view engine_type_name(EngineType type) { return wire::word_of(type); }

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// an engine is added.
bool is_meeting_capable(EngineType type) {
  switch (type) {
    case EngineType::Whisper:
    case EngineType::Parakeet:
    case EngineType::SenseVoice:
    case EngineType::Canary:
      return true;
    case EngineType::Moonshine:
    case EngineType::MoonshineStreaming:
    case EngineType::GigaAM:
      return false;
  }
  // Reached only by a value that is none of the enumerators above.
  return false;
}

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(ModelInfo);

std::string model_info_json(const ModelInfo& m) { return wire::dump(m); }

namespace {

// Whisper's language table, with zh-Hans and zh-Hant after zh.
const std::vector<std::string>& whisper_languages() {
  // A function-local static is built on the first call, so callers in other source files get a
  // complete list even while globals are still being initialised. The reference stays valid until
  // the program's statics are destroyed.
  static const std::vector<std::string> codes = {
      "en", "zh", "zh-Hans", "zh-Hant", "de",  "es", "ru", "ko", "fr", "ja", "pt", "tr", "pl",
      "ca", "nl", "ar",      "sv",      "it",  "id", "hi", "fi", "vi", "he", "uk", "el", "ms",
      "cs", "ro", "da",      "hu",      "ta",  "no", "th", "ur", "hr", "bg", "lt", "la", "mi",
      "ml", "cy", "sk",      "te",      "fa",  "lv", "bn", "sr", "az", "sl", "kn", "et", "mk",
      "br", "eu", "is",      "hy",      "ne",  "mn", "bs", "kk", "sq", "sw", "gl", "mr", "pa",
      "si", "km", "sn",      "yo",      "so",  "af", "oc", "ka", "be", "tg", "sd", "gu", "am",
      "yi", "lo", "uz",      "fo",      "ht",  "ps", "tk", "nn", "mt", "sa", "lb", "my", "bo",
      "tl", "mg", "as",      "tt",      "haw", "ln", "ha", "ba", "jw", "su", "yue"};
  return codes;
}

}  // namespace

const std::vector<std::string>& transcription_language_codes() { return whisper_languages(); }

namespace {

// The 25 European languages.
const std::vector<std::string>& european_languages() {
  static const std::vector<std::string> codes = {
      "bg", "hr", "cs", "da", "nl", "en", "et", "fi", "fr", "de", "el", "hu", "it",
      "lv", "lt", "mt", "pl", "pt", "ro", "sk", "sl", "es", "sv", "ru", "uk"};
  return codes;
}

// This list and the three below are plain globals, and built_in_models copies from them. It must
// therefore not run before this file's globals are initialised.
const std::vector<std::string> kSenseVoiceLanguages = {"zh",  "zh-Hans", "zh-Hant", "en",
                                                       "yue", "ja",      "ko"};
const std::vector<std::string> kCanaryLanguages = {"en", "de", "es", "fr"};
const std::vector<std::string> kEnglish = {"en"};
const std::vector<std::string> kRussian = {"ru"};

// One row of the built-in table. It only points at literals and long-lived lists; built_in_models
// copies them into a ModelInfo that owns its strings.
struct BuiltIn {
  // The key in the manager's map and the value the settings store as the selected model. After a
  // rename, auto_select_model no longer finds the stored selection and clears it.
  const char* id;
  const char* name;
  const char* description;
  // The name inside the models folder, which may differ from the name on the server:
  // "parakeet-tdt-0.6b-v2-int8" on disk comes from "/parakeet-v2-int8.tar.gz".
  const char* filename;
  const char* path;  // on the model server, below "/models"
  // Also decides meeting_capable, through is_meeting_capable.
  EngineType engine;
  uint64_t size_mb;
  float accuracy;
  float speed;
  bool translation;
  bool recommended;
  // True when the model is a folder on disk. update_download_status and get_model_path then look
  // for a directory instead of a file.
  bool directory;
  const std::vector<std::string>* languages;
};

// Rows are filled by position, so they must follow the field order of BuiltIn. The three flags in
// a row are translation, recommended and directory, and swapping them still compiles: "true,
// false, false" for Whisper Small means it translates, is not recommended and is a single file.
std::vector<BuiltIn> built_in_table() {
  using E = EngineType;
  const auto* W = &whisper_languages();
  const auto* EU = &european_languages();
  return {
      {"small", "Whisper Small", "Fast and fairly accurate.", "ggml-small.bin", "/ggml-small.bin",
       E::Whisper, 487, 0.60f, 0.85f, true, false, false, W},
      {"medium", "Whisper Medium", "Good accuracy, medium speed", "whisper-medium-q4_1.bin",
       "/whisper-medium-q4_1.bin", E::Whisper, 492, 0.75f, 0.60f, true, false, false, W},
      {"turbo", "Whisper Turbo", "Balanced accuracy and speed.", "ggml-large-v3-turbo.bin",
       "/ggml-large-v3-turbo.bin", E::Whisper, 1600, 0.80f, 0.40f, false, false, false, W},
      {"large", "Whisper Large", "Good accuracy, but slow.", "ggml-large-v3-q5_0.bin",
       "/ggml-large-v3-q5_0.bin", E::Whisper, 1100, 0.85f, 0.30f, true, false, false, W},
      {"breeze-asr", "Breeze ASR", "Optimized for Taiwanese Mandarin. Code-switching support.",
       "breeze-asr-q5_k.bin", "/breeze-asr-q5_k.bin", E::Whisper, 1080, 0.85f, 0.35f, false, false,
       false, W},
      {"parakeet-tdt-0.6b-v2", "Parakeet V2", "English only. The best model for English speakers.",
       "parakeet-tdt-0.6b-v2-int8", "/parakeet-v2-int8.tar.gz", E::Parakeet, 473, 0.85f, 0.85f,
       false, false, true, &kEnglish},
      {"parakeet-tdt-0.6b-v3", "Parakeet V3", "Fast and accurate. Supports 25 European languages.",
       "parakeet-tdt-0.6b-v3-int8", "/parakeet-v3-int8.tar.gz", E::Parakeet, 478, 0.80f, 0.85f,
       false, true, true, EU},
      {"moonshine-base", "Moonshine Base", "Very fast, English only. Handles accents well.",
       "moonshine-base", "/moonshine-base.tar.gz", E::Moonshine, 58, 0.70f, 0.90f, false, false,
       true, &kEnglish},
      {"moonshine-tiny-streaming-en", "Moonshine V2 Tiny", "Ultra-fast, English only",
       "moonshine-tiny-streaming-en", "/moonshine-tiny-streaming-en.tar.gz", E::MoonshineStreaming,
       31, 0.55f, 0.95f, false, false, true, &kEnglish},
      {"moonshine-small-streaming-en", "Moonshine V2 Small",
       "Fast, English only. Good balance of speed and accuracy.", "moonshine-small-streaming-en",
       "/moonshine-small-streaming-en.tar.gz", E::MoonshineStreaming, 100, 0.65f, 0.90f, false,
       false, true, &kEnglish},
      {"moonshine-medium-streaming-en", "Moonshine V2 Medium", "English only. High quality.",
       "moonshine-medium-streaming-en", "/moonshine-medium-streaming-en.tar.gz",
       E::MoonshineStreaming, 192, 0.75f, 0.80f, false, false, true, &kEnglish},
      {"sense-voice-int8", "SenseVoice",
       "Very fast. Chinese, English, Japanese, Korean, Cantonese.", "sense-voice-int8",
       "/sense-voice-int8.tar.gz", E::SenseVoice, 160, 0.65f, 0.95f, false, false, true,
       &kSenseVoiceLanguages},
      // Unpacked into a folder: the GigaAM builder needs the model beside its "vocab.txt".
      {"gigaam-v3-e2e-ctc", "GigaAM v3", "Russian speech recognition. Fast and accurate.",
       "giga-am-v3", "/giga-am-v3.tar.gz", E::GigaAM, 225, 0.85f, 0.75f, false, false, true,
       &kRussian},
      {"canary-180m-flash", "Canary 180M Flash", "Tiny, fast. EN/DE/ES/FR with translation.",
       "canary-180m-flash", "/canary-180m-flash.tar.gz", E::Canary, 220, 0.70f, 0.92f, true, false,
       true, &kCanaryLanguages},
      {"canary-1b-flash", "Canary 1B Flash", "Fast, accurate. EN/DE/ES/FR with translation.",
       "canary-1b-flash", "/canary-1b-flash.tar.gz", E::Canary, 950, 0.85f, 0.85f, true, false,
       true, &kCanaryLanguages},
      {"canary-1b-v2", "Canary 1B v2", "Best accuracy. 25 EU languages with translation.",
       "canary-1b-v2", "/canary-1b-v2.tar.gz", E::Canary, 1000, 0.88f, 0.75f, true, false, true,
       EU},
  };
}

constexpr std::string_view kBin = ".bin";
// Its presence beside a model makes get_model_path refuse that model, even when the finished file
// or folder exists.
constexpr std::string_view kPartial = ".partial";
constexpr std::string_view kExtracting = ".extracting";
// The one model the program's resources may bundle.
constexpr std::string_view kBundledModel = "ggml-small.bin";

// Appends to the whole name instead of replacing the extension: "ggml-small.bin" becomes
// "ggml-small.bin.partial". Such a name no longer ends in ".bin", so discover_custom_models passes
// over it.
fs::path with_suffix(const fs::path& dir, const std::string& filename, std::string_view suffix) {
  return dir / (filename + std::string(suffix));
}

// Suffix of the marker holding the model_file_stamp of a file that passed its check.
// update_download_status compares it with the file's present stamp.
constexpr std::string_view kChecked = ".checked";

// A marker file's text; none when it is missing, unreadable or not small.
std::optional<std::string> read_small_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(256, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // End of file is flagged only when the read wanted more than there was. A file of 255 bytes is
  // accepted, while one of 256 or more fills the buffer without reaching the end and is refused.
  // An empty file gives an empty string, not none.
  if (in.bad() || !in.eof()) return std::nullopt;
  text.resize(static_cast<size_t>(in.gcount()));
  return text;
}

// Returns 0 for a missing file, for something that is not a regular file and for an unreadable
// size, so callers cannot tell these from an empty partial file.
uint64_t partial_length(const fs::path& partial) {
  std::error_code ec;
  if (!fs::is_regular_file(partial, ec)) return 0;
  auto size = fs::file_size(partial, ec);
  return ec ? 0 : static_cast<uint64_t>(size);
}

}  // namespace

// Builds the entries in table order without looking at the disk; update_download_status fills in
// the download state later.
std::vector<ModelInfo> built_in_models(std::string_view api_base) {
  std::vector<ModelInfo> out;
  for (const auto& b : built_in_table()) {
    ModelInfo m;
    m.id = b.id;
    m.name = b.name;
    m.description = b.description;
    m.filename = b.filename;
    // The table's paths start with a slash, so "/small.bin" would give api_base +
    // "/models/small.bin".
    m.url = std::string(api_base) + "/models" + b.path;
    m.size_mb = b.size_mb;
    m.is_directory = b.directory;
    m.engine_type = b.engine;
    m.accuracy_score = b.accuracy;
    m.speed_score = b.speed;
    m.supports_translation = b.translation;
    m.is_recommended = b.recommended;
    m.supported_languages = *b.languages;
    m.meeting_capable = is_meeting_capable(b.engine);
    out.push_back(std::move(m));
  }
  return out;
}

// Turns a file-derived id into a title: "my_model-v2" is first spaced to "my model v2", then each
// word gets a capital, giving "My Model V2".
std::string custom_model_display_name(std::string_view id) {
  std::string spaced(id);
  for (char& c : spaced)
    if (c == '_' || c == '-') c = ' ';
  std::string out;
  for (auto piece : text::split_white_space(spaced)) {
    if (!out.empty()) out += ' ';
    size_t i = 0;
    char32_t first = text::decode_next(piece, i);
    std::string head;
    text::append_utf8(head, first);
    out += text::to_upper_full(head);
    // After decode_next, i is just past the first character, however many bytes it took. The rest
    // is copied unchanged, so "GGML" keeps its capitals.
    out += piece.substr(i);
  }
  return out;
}

// Entries are registered one by one, so when a later entry fails, those before it stay in the map.
Status ModelManager::add_catalogue_file(const fs::path& file, std::string_view api_base) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("cannot open {}", file.string());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const json::Json entries = VL_TRY(json::parse(text));
  if (!entries.is_array()) return fail("{}: not a list of models", file.string());
  // value() returns the default only for a missing key. A key with the wrong type throws, and the
  // handler below turns that into an error naming the file.
  try {
    for (const auto& e : entries) {
      if (!e.is_object()) return fail("{}: an entry is not an object", file.string());
      const std::string id = e.value("id", std::string());
      if (id.empty()) return fail("{}: an entry has no id", file.string());
      ModelInfo m;
      m.id = id;
      m.name = e.value("name", id);
      m.description = e.value("description", std::string());
      m.filename = e.value("filename", std::string());
      // The name is joined to models_dir_ and gets suffixes appended, so it must name a direct
      // child of that folder.
      if (m.filename.empty() || m.filename.find('/') != std::string::npos || m.filename == "." ||
          m.filename == "..")
        return fail("{}: a file name without folders is needed", id);
      m.url = std::string(api_base) + "/models/" + m.filename;
      m.is_directory = e.value("is_directory", false);
      const std::string engine = e.value("engine_type", std::string("Whisper"));
      bool known = false;
      // An engine has to be listed here to be accepted from a catalogue. The comparison is exact,
      // with the same words engine_type_name gives.
      for (EngineType t : {EngineType::Whisper, EngineType::Parakeet, EngineType::Moonshine,
                           EngineType::MoonshineStreaming, EngineType::SenseVoice,
                           EngineType::GigaAM, EngineType::Canary}) {
        if (engine_type_name(t) == engine) {
          m.engine_type = t;
          known = true;
        }
      }
      if (!known) return fail("{}: unknown engine type {}", id, engine);
      m.meeting_capable = is_meeting_capable(m.engine_type);
      // Unlike the other fields, a wrong type is tolerated here: a value that is not a list leaves
      // the languages empty, and items that are not strings are skipped.
      if (auto langs = e.find("supported_languages"); langs != e.end() && langs->is_array())
        for (const auto& l : *langs)
          if (l.is_string()) m.supported_languages.push_back(l.get<std::string>());
      const uint64_t bytes = e.value("size_bytes", uint64_t{0});
      // Whole mebibytes, rounded down: 3,000,000 bytes give 2, and anything below 1,048,576 gives
      // 0.
      m.size_mb = bytes / 1'048'576;
      const std::string sha = e.value("sha256", std::string());
      // Both pins are set before the entry goes into the map, so the model is never listed ahead
      // of its pins.
      set_pinned_size(id, bytes);
      set_pinned_sha256(id, sha);
      std::lock_guard lock(mutex_);
      // An id already present is replaced, so a catalogue entry can take the place of a built-in
      // one.
      models_.insert_or_assign(id, std::move(m));
    }
  } catch (const nlohmann::json::exception& e) {
    return fail("{}: {}", file.string(), e.what());
  }
  return {};
}

// Fails when the data folder is unknown, when the models folder cannot be created or when the
// bundled model cannot be copied. Trouble with the extra catalogue or with discovery is only
// logged.
Result<std::shared_ptr<ModelManager>> ModelManager::create(const Result<fs::path>& app_data_dir,
                                                           ResourceResolver resources) {
  if (!app_data_dir)
    return fail(Error(app_data_dir.error()).prefixed("Failed to get app data dir"));
  const fs::path dir = *app_data_dir / "models";
  std::error_code ec;
  if (!fs::exists(dir, ec)) {
    fs::create_directories(dir, ec);
    if (ec) return fail(os_error(ec));
  }
  auto m = std::make_shared<ModelManager>(built_in_models(settings::api_base_url()), dir);
  // Test-only: the program tests register their own tiny models, with the size and checksum a
  // file must have, through a catalogue file of their own. No setting reads it.
  if (const char* extra = std::getenv("VELLUMIO_TEST_MODEL_CATALOGUE"); extra && *extra) {
    if (auto added = m->add_catalogue_file(extra, settings::api_base_url()); !added)
      log::warn("Ignoring the test model catalogue {}: {}", extra, added.error().message());
  }
  {
    std::error_code meta;
    (void)fs::status(dir, meta);
    // Runs after the extra catalogue is loaded, so that files and ids it claims are not listed a
    // second time as custom models.
    if (!meta) m->discover_custom_models();
  }
  if (!resources) resources = [](std::string_view rel) { return platform::resource_path(rel); };
  VL_TRY(m->migrate_resource_models(resources));
  // Has to follow the migration, so that a model just copied in counts as downloaded, and precede
  // the selection, which considers only downloaded models.
  m->update_download_status();
  m->auto_select_model();
  return m;
}

ModelManager::ModelManager(std::vector<ModelInfo> models, fs::path models_dir)
    : models_dir_(std::move(models_dir)) {
  for (auto& m : models) {
    // The id is copied out first because the same call receives m as an rvalue. With duplicate ids
    // the last entry wins.
    std::string id = m.id;
    models_.insert_or_assign(std::move(id), std::move(m));
  }
}

// Adds an entry for each regular ".bin" file that no single-file Whisper entry claims. mutex_ is
// held for the whole scan, so lookups from other threads wait until it ends.
void ModelManager::discover_custom_models() {
  std::set<std::string, std::less<>> built_in_files;
  std::lock_guard lock(mutex_);
  for (const auto& [id, m] : models_)
    if (m.engine_type == EngineType::Whisper && !m.is_directory) built_in_files.insert(m.filename);

  std::error_code ec;
  fs::directory_iterator it(models_dir_, ec);
  if (ec) {
    log::warn("Failed to discover custom models: {}", ec.message());
    return;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      log::warn("Failed to read directory entry: {}", ec.message());
      break;  // the iterator cannot move past an unreadable entry
    }
    const fs::directory_entry& entry = *it;
    std::error_code kind;
    // The entry's own metadata: a link is not a regular file and is skipped.
    const auto status = entry.symlink_status(kind);
    if (kind || !fs::is_regular_file(status)) continue;
    const std::string name = entry.path().filename().string();
    if (!text::is_valid_utf8(name) || name.starts_with('.') || name.size() < 4 ||
        !name.ends_with(kBin))
      continue;
    if (built_in_files.contains(name)) continue;
    // Strips the ending repeatedly: "a.bin.bin" gives "a". The id cannot become empty, since names
    // starting with a dot were skipped and the first character therefore stays.
    std::string_view id = name;
    while (id.ends_with(kBin)) id.remove_suffix(kBin.size());
    // A file called "small.bin" gives the id "small", which the built-in table already uses, so it
    // is left out. Of "a.bin" and "a.bin.bin", whichever the directory lists first is kept.
    if (models_.contains(id)) continue;

    ModelInfo m;
    m.id = std::string(id);
    m.name = custom_model_display_name(id);
    m.description = "Not officially supported";
    m.filename = name;
    std::error_code size_ec;
    auto bytes = fs::file_size(entry.path(), size_ec);
    // An unreadable size does not keep the model out of the list; size_mb just stays at its
    // default.
    if (size_ec) {
      log::warn("Failed to get metadata for {}: {}", name, size_ec.message());
    } else {
      m.size_mb = static_cast<uint64_t>(bytes) / 1'048'576;
    }
    m.is_downloaded = true;
    m.engine_type = EngineType::Whisper;
    m.is_custom = true;
    m.meeting_capable = true;
    log::info("Discovered custom Whisper model: {} ({}, {} MB)", m.id, name, m.size_mb);
    // The map's pair builds its key before its value, so m.id is copied before m is moved from.
    // The log line above still needs m, so it must stay ahead of this.
    models_.emplace(m.id, std::move(m));
  }
}

// Copies the bundled model into the models folder. Having nothing bundled counts as success; only
// a failed copy is an error.
Status ModelManager::migrate_resource_models(const ResourceResolver& resources) {
  const std::string name(kBundledModel);
  auto source = resources("models/" + name);
  if (!source) return {};
  std::error_code ec;
  if (!fs::exists(*source, ec)) return {};
  const fs::path target = models_dir_ / name;
  // A file already there is kept whatever its content, so the copy is not repeated at later
  // starts.
  if (fs::exists(target, ec)) return {};
  log::info("Migrating bundled model {} to user directory", name);
  fs::copy_file(*source, target, ec);
  if (ec) return fail(os_error(ec));
  log::info("Successfully migrated {}", name);
  return {};
}

// Size and modification time as text: 3,000,000 bytes with a clock count of 42 give "3000000 42".
// Comparing stamps shows that a file changed without reading its content. None when either value
// cannot be read.
std::optional<std::string> model_file_stamp(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec) return std::nullopt;
  const auto time = fs::last_write_time(file, ec);
  if (ec) return std::nullopt;
  return fmt::format("{} {}", size, static_cast<int64_t>(time.time_since_epoch().count()));
}

// Recomputes the download state of the entries from what is on disk, and removes extraction
// folders that nobody is filling any more.
void ModelManager::update_download_status() {
  // Entries whose file must have been checked to count: those with a pinned size or checksum.
  std::set<std::string, std::less<>> pinned;
  {
    // Copying the ids in a scope of their own releases hooks_mutex_ before mutex_ is taken, so the
    // two are never held together here.
    std::lock_guard hooks(hooks_mutex_);
    for (const auto& [id, hex] : pinned_sha256_) pinned.insert(id);
    for (const auto& [id, bytes] : pinned_size_) pinned.insert(id);
  }
  std::lock_guard lock(mutex_);
  for (auto& [id, m] : models_) {
    const fs::path path = models_dir_ / m.filename;
    std::error_code ec;
    if (m.is_directory) {
      bool extracting;
      {
        // Taken while mutex_ is held. Code that holds extracting_mutex_ must therefore not go on
        // to take mutex_, or two threads could block each other; set_extracting takes only this
        // one.
        std::lock_guard extracting_lock(extracting_mutex_);
        extracting = extracting_models_.contains(id);
      }
      const fs::path leftover = with_suffix(models_dir_, m.filename, kExtracting);
      // The folder is removed only when no extraction is registered for the id; otherwise this
      // would delete files that are just being unpacked.
      if (!extracting && fs::exists(leftover, ec)) {
        log::warn("Cleaning up interrupted extraction for model: {}", id);
        std::error_code ignored;
        fs::remove_all(leftover, ignored);
      }
      // For a folder its presence is enough; pins are consulted only for single files.
      m.is_downloaded = fs::is_directory(path, ec);
    } else {
      m.is_downloaded = fs::exists(path, ec);
      // A pinned file counts once it was checked as it stands now: one put there by hand, or
      // changed since, waits for the check a download makes.
      if (m.is_downloaded && pinned.contains(id)) {
        const auto stamp = model_file_stamp(path);
        const auto checked = read_small_file(with_suffix(models_dir_, m.filename, kChecked));
        // A missing marker or an unreadable stamp counts as not downloaded, the same as a stamp
        // that differs.
        m.is_downloaded = stamp && checked && *checked == *stamp;
      }
    }
    m.is_downloading = false;
    // A partial file is only measured here and leaves is_downloaded as it is; get_model_path is
    // what refuses a model that has one.
    m.partial_size = partial_length(with_suffix(models_dir_, m.filename, kPartial));
  }
}

// Registers or removes an id that update_download_status must leave alone. It is a set, not a
// count: after two calls with true, one call with false ends the protection. Removing an absent id
// does nothing.
void ModelManager::set_extracting(std::string_view id, bool extracting) {
  std::lock_guard lock(extracting_mutex_);
  if (extracting) {
    extracting_models_.emplace(id);
  } else if (auto it = extracting_models_.find(id); it != extracting_models_.end()) {
    extracting_models_.erase(it);
  }
}

// Checks the recorded state first and then the disk, since files may have gone after the last
// update_download_status. The disk checks use a copy of the entry, so mutex_ is not held during
// them.
Result<fs::path> ModelManager::get_model_path(std::string_view id) const {
  auto info = get_model_info(id);
  if (!info) return fail("Model not found: {}", id);
  if (!info->is_downloaded) return fail("Model not available: {}", id);
  if (info->is_downloading) return fail("Model is currently downloading: {}", id);
  const fs::path path = models_dir_ / info->filename;
  std::error_code ec;
  const bool partial = fs::exists(with_suffix(models_dir_, info->filename, kPartial), ec);
  if (info->is_directory) {
    if (!fs::is_directory(path, ec) || partial)
      return fail("Complete model directory not found: {}", id);
  } else if (!fs::exists(path, ec) || partial) {
    return fail("Complete model file not found: {}", id);
  }
  return path;
}

void ModelManager::auto_select_model() {
  // Decided on the record as read now, and again inside the locked update so that the write
  // never undoes a change made in between.
  auto decide = [this](settings::AppSettings& s) -> bool {
    bool changed = false;
    if (!s.selected_model.empty() && !get_model_info(s.selected_model)) {
      log::info("Selected model '{}' not found in available models, clearing selection",
                s.selected_model);
      s.selected_model.clear();
      changed = true;
    }
    if (!s.selected_model.empty()) return changed;
    std::optional<ModelInfo> pick;
    {
      // The lock covers only this search. get_model_info above takes mutex_ itself, so it must not
      // be called with the lock held.
      std::lock_guard lock(mutex_);
      // Takes the first downloaded entry in the map's order; scores and is_recommended play no
      // part.
      for (const auto& [id, m] : models_) {
        if (m.is_downloaded) {
          pick = m;
          break;
        }
      }
    }
    // With nothing downloaded, changed is still true if a stale selection was cleared, so the
    // empty selection gets saved.
    if (!pick) return changed;
    log::info("Auto-selecting model: {} ({})", pick->id, pick->name);
    s.selected_model = pick->id;
    return true;
  };
  auto current = settings::get_settings();
  // A check ahead of the update: with a selection that is still known, the function returns
  // without touching the stored settings.
  const bool clears = !current.selected_model.empty() && !get_model_info(current.selected_model);
  const bool selects = clears || current.selected_model.empty();
  if (!clears && !selects) return;
  std::string selected;
  (void)settings::update([&](settings::AppSettings& s) -> Status {
    // The error tells the update that there is nothing to store. It is expected, which is why the
    // result of the call is discarded.
    if (!decide(s)) return fail("unchanged");
    selected = s.selected_model;
    return {};
  });
  // Stays empty when a stale selection was cleared without a replacement, so only a real choice is
  // logged.
  if (!selected.empty()) log::info("Successfully auto-selected model: {}", selected);
}

// Returns a copy, which stays usable after the lock is released but does not follow later changes.
std::optional<ModelInfo> ModelManager::get_model_info(std::string_view id) const {
  std::lock_guard lock(mutex_);
  auto it = models_.find(id);
  if (it == models_.end()) return std::nullopt;
  return it->second;
}

std::vector<ModelInfo> ModelManager::get_available_models() const {
  std::lock_guard lock(mutex_);
  std::vector<ModelInfo> out;
  out.reserve(models_.size());
  for (const auto& [id, info] : models_) out.push_back(info);
  return out;
}

// Avoids copying the entries by calling visit with mutex_ held. The callback must not call methods
// that take mutex_, such as get_model_info, and must not keep the reference after it returns.
void ModelManager::visit_models(const std::function<void(const ModelInfo&)>& visit) const {
  std::lock_guard lock(mutex_);
  for (const auto& [id, info] : models_) visit(info);
}

}  // namespace vellumio::managers
