#include "settings/store.h"

#include <fmt/chrono.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <atomic>
#include <boost/pfr.hpp>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <utility>

#include "platform/secret_store/secret_store.h"
#include "portable/portable.h"
#include "settings/migrations.h"
#include "settings/notices.h"
#include "settings/repair.h"
#include "util/file.h"
#include "util/log.h"
#include "util/replace_file.h"

namespace vellumio::settings {

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(SettingsReset);

namespace fs = std::filesystem;
using json::Json;

namespace {

// "<file>.bak-20240501T093000Z", with "-2", "-3" ... when that name is taken.
fs::path backup_path(const fs::path& file, Clock::Wall now) {
  std::string stamp =
      fmt::format("{:%Y%m%dT%H%M%SZ}", fmt::gmtime(Clock::Wall::clock::to_time_t(now)));
  fs::path base = file;
  base += ".bak-" + stamp;
  fs::path candidate = base;
  std::error_code ec;
  for (int n = 2; fs::exists(candidate, ec); ++n) {
    candidate = base;
    candidate += "-" + std::to_string(n);
  }
  return candidate;
}

}  // namespace

std::string secret_slot(std::string_view field, std::string_view provider_id) {
  if (provider_id.empty()) return std::string(field);
  return fmt::format("{}/{}", field, provider_id);
}

// ---- KvStore ----------------------------------------------------------------------------------

struct KvStore::Impl {
  Impl(fs::path f, Options o)
      : file(std::move(f)), options(o), clock(o.clock ? *o.clock : SystemClock::instance()) {}

  // Writes the whole store when it has unsaved changes. Writes are serialised; the map lock is
  // held only while serialising, so readers and setters never wait for the disk.
  Status write_now() {
    std::lock_guard writing(write_mutex);
    std::string text;
    uint64_t written_generation;
    {
      std::lock_guard lock(mutex);
      if (!dirty) return {};
      if (unread)
        return fail("{} could not be read at start ({}), so it is kept as it is", file.string(),
                    *unread);
      text = ordered.empty() ? json::dump(data, 2) : dump_keeping_order();
      written_generation = generation;
      due.reset();
    }
    Status st = replace_file_owner_only(file, text);
    std::lock_guard lock(mutex);
    if (!st) return st;  // stays dirty: the next set or the exit write tries again
    ++saves;
    if (generation == written_generation) dirty = false;
    return {};
  }

  // The whole store with the ordered records in their own member order. REQUIRES: mutex held.
  std::string dump_keeping_order() const {
    json::OrderedJson out = json::OrderedJson::object();
    for (const auto& [key, value] : data.items()) {
      auto it = ordered.find(key);
      out[key] = it != ordered.end() ? it->second : json::OrderedJson::parse(value.dump());
    }
    return json::dump(out, 2);
  }

  // A failed write is logged each time, and said to the person once per run of failures:
  // every change made until a write succeeds lives in memory only.
  void save_logged() {
    Status st = write_now();
    bool tell = false;
    {
      std::lock_guard lock(mutex);
      if (st) {
        write_failure_told = false;
      } else if (!write_failure_told) {
        write_failure_told = tell = true;
      }
    }
    if (st) return;
    log::warn("[settings] could not write {}: {}", file.string(), st.error().message());
    if (tell)
      notify_settings(
          SettingsNotice{SettingsNotice::Kind::kWriteFailed, st.error().message(), file, {}});
  }

  void run(std::stop_token stop) {
    for (;;) {
      {
        std::unique_lock lock(mutex);
        if (!cv.wait(lock, stop, [&] { return due.has_value(); })) return;
        auto now = clock.monotonic_now();
        if (now < *due) {
          // A set in the meantime moves `due` later; the loop then waits again.
          cv.wait_for(lock, stop, *due - now, [] { return false; });
          if (stop.stop_requested()) return;
          continue;
        }
      }
      save_logged();
    }
  }

  const fs::path file;
  const Options options;
  const Clock& clock;
  std::mutex write_mutex;  // one file write at a time
  mutable std::mutex mutex;
  Json data = Json::object();  // guarded by mutex
  // Members whose value keeps its member order when written, by key.
  std::map<std::string, json::OrderedJson, std::less<>> ordered;  // guarded by mutex
  bool dirty = false;                     // guarded by mutex: data differs from the file
  uint64_t generation = 0;                // guarded by mutex: bumped by every set
  std::optional<Clock::Monotonic> due;    // guarded by mutex: when the scheduled write is due
  int saves = 0;                          // guarded by mutex
  std::optional<KvStore::Damage> damage;  // set once by the constructor
  // Guarded by mutex: why the file, left in place, could not be read at open (until a reload).
  std::optional<std::string> unread;
  bool write_failure_told = false;  // guarded by mutex: the failing run was reported
  std::condition_variable_any cv;   // wakes the saver when a write is scheduled
  std::jthread saver;               // last: starts once everything above is set
};

KvStore::KvStore(fs::path file, Options options)
    : impl_(std::make_unique<Impl>(std::move(file), options)) {
  const fs::path& path = impl_->file;
  auto bytes = options.read ? options.read(path) : read_file_if_exists(path);
  std::error_code type_ec;
  if (!bytes && fs::is_regular_file(fs::status(path, type_ec))) {
    // A file that is there but cannot be read (another owner's after a run as root) still holds
    // what the user set: the first save must not replace it. It is moved aside whole, as a
    // damaged one is; when even that fails it stays, and no save touches it.
    const std::string why = bytes.error().message();
    fs::path aside = backup_path(path, impl_->clock.wall_now());
    std::error_code moved;
    fs::rename(path, aside, moved);
    impl_->damage = Damage{why, std::nullopt};
    if (!moved) {
      log::warn(
          "[settings] cannot read {} ({}); moved it aside to {} and started from an empty store",
          path.string(), why, aside.string());
      impl_->damage->kept_as = aside;
    } else {
      log::warn(
          "[settings] cannot read {} ({}) nor move it aside ({}); it is left as it is and "
          "nothing is written over it",
          path.string(), why, os_error(moved).message());
      impl_->unread = why;
    }
  } else if (!bytes) {
    // Something else in the file's place (a folder): no save can replace it either.
    log::warn("[settings] cannot read {} ({}); starting from an empty store", path.string(),
              bytes.error().message());
    impl_->damage = Damage{bytes.error().message(), std::nullopt};
  } else if (*bytes) {
    auto parsed = json::parse(**bytes);
    if (parsed && parsed->is_object()) {
      impl_->data = std::move(*parsed);
      // Records keep the member order they were written in.
      if (auto kept = json::parse_ordered(**bytes); kept && kept->is_object()) {
        for (auto& [key, value] : kept->items()) {
          if (value.is_object()) impl_->ordered.emplace(key, value);
        }
      }
    } else {
      // The delayed write would replace the file: keep its bytes first. The file itself moves
      // aside, so that the next start finds no damaged file and keeps no second copy of it.
      std::string why = parsed ? std::string("not a JSON object") : parsed.error().message();
      fs::path copy = backup_path(path, impl_->clock.wall_now());
      std::error_code moved;
      fs::rename(path, copy, moved);
      Status st = moved ? replace_file_owner_only(copy, **bytes) : Status();
      impl_->damage = Damage{why, std::nullopt};
      if (st) {
        log::warn("[settings] {} does not hold a JSON object ({}); kept a copy at {}",
                  path.string(), why, copy.string());
        impl_->damage->kept_as = copy;
      } else {
        log::warn("[settings] {} does not hold a JSON object ({}); could not keep a copy: {}",
                  path.string(), why, st.error().message());
      }
    }
  }
  if (options.background_save)
    impl_->saver = std::jthread([impl = impl_.get()](std::stop_token st) { impl->run(st); });
}

KvStore::~KvStore() {
  impl_->saver = std::jthread();  // stops and joins the saver
  (void)impl_->write_now();
}

namespace {
struct Registry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<KvStore>> stores;  // guarded by mutex
};
// Never destroyed: stores outlive static destruction, so no write races a torn-down logger.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}
}  // namespace

std::shared_ptr<KvStore> KvStore::open(const fs::path& file) {
  std::error_code ec;
  fs::path abs = fs::absolute(file, ec);
  std::string key = (ec ? file : abs).lexically_normal().string();
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto& slot = r.stores[key];
  if (!slot) slot = std::make_shared<KvStore>(file);
  return slot;
}

void KvStore::save_all() {
  std::vector<std::shared_ptr<KvStore>> stores;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    for (auto& [_, s] : r.stores) stores.push_back(s);
  }
  for (auto& s : stores) s->impl_->save_logged();
}

const fs::path& KvStore::file() const { return impl_->file; }

const std::optional<KvStore::Damage>& KvStore::damage_at_open() const { return impl_->damage; }

std::optional<Json> KvStore::get(std::string_view key) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->data.find(key);
  if (it == impl_->data.end()) return std::nullopt;
  return *it;
}

void KvStore::set_ordered(std::string_view key, const json::OrderedJson& value) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->data[std::string(key)] = Json::parse(value.dump());
    impl_->ordered.insert_or_assign(std::string(key), value);
    impl_->dirty = true;
    ++impl_->generation;
    impl_->due = impl_->clock.monotonic_now() + impl_->options.save_delay;
  }
  impl_->cv.notify_all();
}

void KvStore::set(std::string_view key, Json value) {
  {
    std::lock_guard lock(impl_->mutex);
    if (auto it = impl_->ordered.find(key); it != impl_->ordered.end()) impl_->ordered.erase(it);
    impl_->data[std::string(key)] = std::move(value);
    impl_->dirty = true;
    ++impl_->generation;
    impl_->due = impl_->clock.monotonic_now() + impl_->options.save_delay;
  }
  impl_->cv.notify_all();
}

void KvStore::remove(std::string_view key) {
  {
    std::lock_guard lock(impl_->mutex);
    if (auto it = impl_->ordered.find(key); it != impl_->ordered.end()) impl_->ordered.erase(it);
    auto it = impl_->data.find(std::string(key));
    if (it == impl_->data.end()) return;
    impl_->data.erase(it);
    impl_->dirty = true;
    ++impl_->generation;
    impl_->due = impl_->clock.monotonic_now() + impl_->options.save_delay;
  }
  impl_->cv.notify_all();
}

json::Json KvStore::snapshot() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->data;
}

void KvStore::clear() {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->data.empty()) return;
    impl_->data = Json::object();
    impl_->ordered.clear();
    impl_->dirty = true;
    ++impl_->generation;
    impl_->due = impl_->clock.monotonic_now() + impl_->options.save_delay;
  }
  impl_->cv.notify_all();
}

Status KvStore::reload() {
  auto bytes = read_file_if_exists(impl_->file);
  if (!bytes) return fail("cannot read {}: {}", impl_->file.string(), bytes.error().message());
  Json data = Json::object();
  std::map<std::string, json::OrderedJson, std::less<>> ordered;
  if (*bytes) {
    auto parsed = json::parse(**bytes);
    if (!parsed || !parsed->is_object())
      return fail("{} does not hold a JSON object", impl_->file.string());
    data = std::move(*parsed);
    if (auto kept = json::parse_ordered(**bytes); kept && kept->is_object())
      for (auto& [key, value] : kept->items())
        if (value.is_object()) ordered.emplace(key, value);
  }
  std::lock_guard lock(impl_->mutex);
  impl_->data = std::move(data);
  impl_->ordered = std::move(ordered);
  impl_->unread.reset();
  impl_->dirty = false;
  ++impl_->generation;
  impl_->due.reset();
  return {};
}

Status KvStore::save() { return impl_->write_now(); }

bool KvStore::save_if_due() {
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->due || impl_->clock.monotonic_now() < *impl_->due) return false;
  }
  int before = saves();
  impl_->save_logged();
  return saves() > before;
}

int KvStore::saves() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->saves;
}

Result<fs::path> KvStore::back_up(const std::function<void(Json& data)>& scrub) const {
  if (scrub) {
    Json data;
    {
      std::lock_guard lock(impl_->mutex);
      data = impl_->data;
    }
    Json scrubbed = data;
    scrub(scrubbed);
    if (scrubbed != data) {
      fs::path copy = backup_path(impl_->file, impl_->clock.wall_now());
      VL_TRY(replace_file_owner_only(copy, json::dump(scrubbed, 2)));
      return copy;
    }
  }
  auto bytes = read_file_if_exists(impl_->file);
  std::string content;
  if (bytes && *bytes) {
    content = std::move(**bytes);
  } else {
    if (!bytes)
      return std::unexpected(std::move(bytes.error()).context("reading {}", impl_->file.string()));
    std::lock_guard lock(impl_->mutex);
    content = json::dump(impl_->data, 2);
  }
  fs::path copy = backup_path(impl_->file, impl_->clock.wall_now());
  VL_TRY(replace_file_owner_only(copy, content));
  return copy;
}

// ---- SettingsStore ----------------------------------------------------------------------------

namespace {

// What this process knows about one credential-store entry.
struct SecretSlot {
  enum class State {
    kUnknown,  // not read yet, or the store could not be reached
    kAbsent,   // the store has no entry
    kPresent,  // the store holds `value`
    kPending,  // `value` (possibly empty: a removal) is being written by the secret writer
  };
  State state = State::kUnknown;
  std::string value;
  uint64_t generation = 0;  // bumped by every wanted change, so a late write result is dropped
};

inline constexpr std::string_view kPostProcessKeys = "post_process_api_keys";
inline constexpr std::string_view kMeetingSttKeys = "meeting_stt_api_keys";
inline constexpr std::string_view kEmbeddingKey = "embedding_api_key";
inline constexpr std::string_view kMasked = "********";

// Calls f(field, provider id, value) for every secret value of the record.
template <class Settings, class F>
void for_each_secret(Settings& s, F&& f) {
  for (auto& [id, value] : s.post_process_api_keys) f(kPostProcessKeys, id, value);
  for (auto& [id, value] : s.meeting_stt_api_keys) f(kMeetingSttKeys, id, value);
  f(kEmbeddingKey, std::string_view(), s.embedding_api_key);
}

// The text a stored value holds for a secret, "" when it holds none.
std::string stored_secret(const std::optional<Json>& stored, std::string_view field,
                          std::string_view id) {
  if (!stored || !stored->is_object()) return {};
  auto it = stored->find(field);
  if (it == stored->end()) return {};
  const Json* v = &*it;
  if (!id.empty()) {
    if (!v->is_object()) return {};
    auto inner = v->find(id);
    if (inner == v->end()) return {};
    v = &*inner;
  }
  return v->is_string() ? v->get<std::string>() : std::string();
}

// The field and provider id of a slot name (secret_slot's inverse).
std::pair<std::string, std::string> split_slot(const std::string& key) {
  auto slash = key.find('/');
  if (slash == std::string::npos) return {key, {}};
  return {key.substr(0, slash), key.substr(slash + 1)};
}

// A non-finite float would be written as null, which the reader refuses: the next load would
// throw the whole record away.
void keep_floats_finite(AppSettings& s) {
  auto fix = [](auto& field, auto fallback, std::string_view name) {
    if (std::isfinite(field)) return;
    log::warn("[settings] {} is not a finite number; storing {} instead", name, fallback);
    field = fallback;
  };
  fix(s.audio_feedback_volume, 1.0f, "audio_feedback_volume");
  fix(s.word_correction_threshold, 0.18, "word_correction_threshold");
  fix(s.ui_zoom, 1.0, "ui_zoom");
}

// Every text below `value` emptied.
void blank_texts(Json& value) {
  if (value.is_string()) {
    value = "";
  } else if (value.is_object() || value.is_array()) {
    for (auto& item : value) blank_texts(item);
  }
}

// A stored record that cannot be decoded, as its backup keeps it: every API key blanked, as a
// save leaves them (keys belong in the credential store, never in a copy lying beside it).
void blank_stored_secrets(Json& data) {
  auto record = data.find(kSettingsKey);
  if (record == data.end() || !record->is_object()) return;
  for (std::string_view field : {kPostProcessKeys, kMeetingSttKeys, kEmbeddingKey}) {
    auto it = record->find(field);
    if (it != record->end()) blank_texts(*it);
  }
}

std::string diagnostic_form(AppSettings s) {
  for_each_secret(s, [](std::string_view, std::string_view, std::string& value) {
    if (!value.empty()) value = std::string(kMasked);
  });
  return json::dump(encode_settings(s));
}

}  // namespace

struct SettingsStore::Impl {
  std::shared_ptr<KvStore> kv;
  std::shared_ptr<platform::SecretStore> secrets;
  std::mutex secrets_mutex;                 // held for each pass over the secret slots
  std::map<std::string, SecretSlot> slots;  // guarded by secrets_mutex
  bool unreachable_reported = false;        // guarded by secrets_mutex
  std::deque<std::string> queued;           // guarded by secrets_mutex: slots to write
  bool writing = false;                     // guarded by secrets_mutex: a write is in flight
  std::set<std::string> told_failures;      // guarded by secrets_mutex: keys the user was told of
  std::condition_variable_any secrets_cv;   // wakes the writer, and flush_secrets when idle
  std::mutex report_mutex;
  bool undecodable_reported = false;  // guarded by report_mutex
  bool damage_told = false;           // guarded by report_mutex: a whole reset was kept for telling
  // Held across the read, change and write of update(), and by the plain write and reads that
  // may store (migrations), so that none of them lands between an update's read and write.
  std::recursive_mutex update_mutex;
  std::jthread writer;  // last: started once everything above is set

  void report_unreachable(const Error& e) {
    if (unreachable_reported) return;
    unreachable_reported = true;
    log::warn(
        "[settings] cannot read API keys from the {} ({}); they stay as they are until it can "
        "be reached",
        secrets->describe(), e.message());
  }

  // Fills the record's secrets from the credential store. True when a secret came from the
  // settings file in the clear (it should move into the credential store).
  bool fill_secrets(AppSettings& s) {
    std::lock_guard lock(secrets_mutex);
    bool reachable = true;
    bool in_clear = false;
    for_each_secret(s, [&](std::string_view field, std::string_view id, std::string& value) {
      std::string key = secret_slot(field, id);
      SecretSlot& slot = slots[key];
      // After one failure the rest of this pass is left unknown: one slow call, not dozens.
      if (slot.state == SecretSlot::State::kUnknown && reachable) {
        auto got = secrets->get(key);
        if (!got) {
          reachable = false;
          report_unreachable(got.error());
        } else if (*got) {
          slot.state = SecretSlot::State::kPresent;
          slot.value = std::move(**got);
        } else {
          slot.state = SecretSlot::State::kAbsent;
          slot.value.clear();
        }
      }
      switch (slot.state) {
        case SecretSlot::State::kPresent:
        case SecretSlot::State::kPending:
          value = slot.value;
          break;
        case SecretSlot::State::kAbsent:
        case SecretSlot::State::kUnknown:
          in_clear |= !value.empty();
          break;
      }
    });
    if (reachable) unreachable_reported = false;
    return in_clear;
  }

  // Brings the credential store in line with `value`: true when it already is, false when the
  // change was handed to the secret writer (the settings file must then keep what it holds).
  // The write itself never happens here: a credential store that prompts or does not answer
  // must not hold up the settings command that made the change. REQUIRES: secrets_mutex held.
  bool save_secret(const std::string& key, const std::string& value) {
    SecretSlot& slot = slots[key];
    using State = SecretSlot::State;
    if (value.empty()) {
      // Only a key this process has seen can have been cleared by the user; an entry that
      // could not be read is never removed on the strength of an empty field.
      if (slot.state == State::kUnknown || slot.state == State::kAbsent) return true;
      if (slot.state == State::kPending && slot.value.empty()) return false;
    } else if ((slot.state == State::kPresent || slot.state == State::kPending) &&
               slot.value == value) {
      return slot.state == State::kPresent;
    }
    slot.state = State::kPending;
    slot.value = value;
    ++slot.generation;
    if (std::find(queued.begin(), queued.end(), key) == queued.end()) queued.push_back(key);
    secrets_cv.notify_all();
    return false;
  }

  // The secret writer: stores each wanted change off the command path. A change no store
  // took is dropped rather than held in memory only (the user is told, and the record then
  // shows what the store holds).
  void run_writer(std::stop_token stop) {
    for (;;) {
      std::string key;
      std::string value;
      uint64_t generation = 0;
      {
        std::unique_lock lock(secrets_mutex);
        if (!secrets_cv.wait(lock, stop, [&] { return !queued.empty(); })) return;
        key = std::move(queued.front());
        queued.pop_front();
        SecretSlot& slot = slots[key];
        if (slot.state != SecretSlot::State::kPending) continue;
        value = slot.value;
        generation = slot.generation;
        writing = true;
      }
      Status st = value.empty() ? secrets->remove(key) : secrets->set(key, value);
      if (!st) {
        log::warn("[settings] could not {} the API key {} in the {}: {}",
                  value.empty() ? "remove" : "save", key, secrets->describe(),
                  st.error().message());
      }
      {
        std::lock_guard lock(secrets_mutex);
        SecretSlot& slot = slots[key];
        if (slot.generation == generation && slot.state == SecretSlot::State::kPending) {
          if (st) {
            slot.state = value.empty() ? SecretSlot::State::kAbsent : SecretSlot::State::kPresent;
          } else {
            // Read again at the next pass: the record shows what the store really holds.
            slot.state = SecretSlot::State::kUnknown;
            slot.value.clear();
          }
        }
      }
      finish_write(key, value, st);
      {
        std::lock_guard lock(secrets_mutex);
        writing = false;
        secrets_cv.notify_all();
      }
    }
  }

  // What follows a write: the file's copy in the clear blanked, or the user told.
  void finish_write(const std::string& key, const std::string& value, const Status& st) {
    if (st) {
      {
        std::lock_guard lock(secrets_mutex);
        told_failures.erase(key);
      }
      blank_in_file(key);
      return;
    }
    // A key the settings file still holds in the clear is not lost; one the user just gave is,
    // and the user hears of it once (until a later write of it succeeds).
    auto [field, id] = split_slot(key);
    if (!value.empty() && !stored_secret(kv->get(kSettingsKey), field, id).empty()) return;
    {
      std::lock_guard lock(secrets_mutex);
      if (!told_failures.insert(key).second) return;
    }
    notify_settings(SettingsNotice{
        value.empty() ? SettingsNotice::Kind::kKeyNotRemoved : SettingsNotice::Kind::kKeyNotStored,
        st.error().message(),
        {},
        key});
  }

  // Once the credential store holds a secret, a copy the settings file still holds in the
  // clear (a record from before keys moved out of it) is blanked.
  void blank_in_file(const std::string& key) {
    std::lock_guard lock(update_mutex);
    std::optional<Json> stored = kv->get(kSettingsKey);
    if (!stored || !stored->is_object()) return;
    auto [field, id] = split_slot(key);
    if (stored_secret(stored, field, id).empty()) return;
    Json& holder = id.empty() ? *stored : (*stored)[field];
    holder[id.empty() ? field : id] = "";
    kv->set(kSettingsKey, std::move(*stored));
  }

  // Waits until every wanted change was written (or `timeout` passed); true when idle.
  bool flush(std::chrono::milliseconds timeout) {
    std::unique_lock lock(secrets_mutex);
    return secrets_cv.wait_for(lock, timeout, [&] { return queued.empty() && !writing; });
  }
};

SettingsStore::SettingsStore(std::shared_ptr<KvStore> kv,
                             std::shared_ptr<platform::SecretStore> secrets)
    : impl_(std::make_unique<Impl>()) {
  impl_->kv = std::move(kv);
  impl_->secrets = std::move(secrets);
  impl_->writer = std::jthread([impl = impl_.get()](std::stop_token st) { impl->run_writer(st); });
}

SettingsStore::~SettingsStore() {
  // Every change already made is written before the store goes (each write is bounded by the
  // credential store's own time-out).
  (void)impl_->flush(std::chrono::minutes(1));
  impl_->writer = std::jthread();
}

bool SettingsStore::flush_secrets(std::chrono::milliseconds timeout) {
  return impl_->flush(timeout);
}

KvStore& SettingsStore::kv() { return *impl_->kv; }

const std::shared_ptr<platform::SecretStore>& SettingsStore::secrets() const {
  return impl_->secrets;
}

Json SettingsStore::to_value(const AppSettings& settings) {
  AppSettings copy = settings;
  keep_floats_finite(copy);
  const std::optional<Json> stored = impl_->kv->get(kSettingsKey);
  {
    std::lock_guard lock(impl_->secrets_mutex);
    for_each_secret(copy, [&](std::string_view field, std::string_view id, std::string& value) {
      // A secret not yet in the credential store keeps whatever the file holds for it now: no
      // new secret reaches the file, and none that only the file holds is lost.
      bool saved = impl_->save_secret(secret_slot(field, id), value);
      value = saved ? std::string() : stored_secret(stored, field, id);
    });
  }
  return encode_settings(copy);
}

void SettingsStore::write_settings(AppSettings settings) {
  std::lock_guard lock(impl_->update_mutex);
  impl_->kv->set(kSettingsKey, to_value(settings));
}

Status SettingsStore::update(const std::function<Status(AppSettings&)>& change) {
  std::lock_guard lock(impl_->update_mutex);
  AppSettings s = get_settings();
  VL_TRY(change(s));
  write_settings(std::move(s));
  return {};
}

namespace {
enum class LoadMode { kPlain, kShortcuts };

void add_missing_bindings(AppSettings& s, bool& added) {
  for (auto& [id, binding] : default_bindings()) {
    if (s.bindings.contains(id)) continue;
    log::debug("[settings] Adding missing binding: {}", id);
    s.bindings.emplace(id, binding);
    added = true;
  }
}
}  // namespace

// The last repair of any store, until the front-end has been told.
static std::mutex g_repair_mutex;
static std::optional<SettingsRepair> g_repair;  // guarded by g_repair_mutex

// Every setting back to its default, with the file as it was kept at `backup`: the front-end is
// told once (an empty list of fields stands for all of them).
static void keep_whole_reset(SettingsStore::Impl& impl, const std::filesystem::path& backup) {
  {
    std::lock_guard lock(impl.report_mutex);
    if (std::exchange(impl.damage_told, true)) return;
  }
  std::lock_guard lock(g_repair_mutex);
  g_repair = SettingsRepair{{}, backup};
}

// Keeps a copy of the stored record before a repair rewrites it; its path, or none when no copy
// can be made (the record is then not repaired).
static std::optional<std::filesystem::path> copy_for_repair(SettingsStore::Impl& impl) {
  auto copy = impl.kv->back_up(blank_stored_secrets);
  if (!copy) return std::nullopt;
  return *copy;
}

static AppSettings load(SettingsStore& store, SettingsStore::Impl& impl, LoadMode mode) {
  KvStore& kv = *impl.kv;
  auto put = [&](const AppSettings& s) { kv.set(kSettingsKey, store.to_value(s)); };
  AppSettings s;
  // The shortcut read completes a stored record with every default binding it lacks.
  auto merge_bindings = [&] {
    if (mode != LoadMode::kShortcuts) return;
    log::debug("[settings] Found existing settings: {}", diagnostic_form(s));
    bool added = false;
    add_missing_bindings(s, added);
    if (added) {
      log::debug("[settings] Settings updated with new bindings");
      put(s);
    }
  };
  bool in_clear = false;
  bool may_store = true;
  std::optional<Json> stored = kv.get(kSettingsKey);
  if (!stored) {
    // A settings file that could not be read at all was moved aside: the user's settings are
    // in that copy, and the user is told where.
    if (const auto& damage = kv.damage_at_open(); damage && damage->kept_as)
      keep_whole_reset(impl, *damage->kept_as);
    s = get_default_settings();
    put(s);
  } else if (auto decoded = decode_settings(*stored)) {
    s = std::move(decoded->settings);
    in_clear = impl.fill_secrets(s);
    merge_bindings();
  } else if (auto salvaged = salvage_settings(*stored); salvaged) {
    // Only the fields that do not read fall back to their defaults; the user keeps the rest.
    if (auto backup = copy_for_repair(impl)) {
      s = std::move(salvaged->settings);
      in_clear = impl.fill_secrets(s);
      std::vector<std::string> reset(salvaged->reset_fields.begin(), salvaged->reset_fields.end());
      log::warn(
          "[settings] Failed to parse settings: {}; kept a copy at {}; reset to their defaults: "
          "{}; every other setting is kept",
          decoded.error().message(), backup->string(), fmt::join(reset, ", "));
      {
        std::lock_guard lock(g_repair_mutex);
        g_repair = SettingsRepair{std::move(reset), *backup};
      }
      put(s);
      merge_bindings();
    } else {
      // No copy can be kept: the stored record stays, the defaults are used in memory only.
      std::lock_guard lock(impl.report_mutex);
      if (!impl.undecodable_reported)
        log::warn(
            "[settings] Failed to parse settings: {}; could not keep a copy, so the stored "
            "record stays and the defaults are used in memory only",
            decoded.error().message());
      impl.undecodable_reported = true;
      s = get_default_settings();
      may_store = false;
    }
  } else {
    // Replacing the stored record loses every setting in it: keep a copy first, and when no
    // copy can be made, work on the defaults without storing them.
    auto copy = kv.back_up(blank_stored_secrets);
    std::lock_guard lock(impl.report_mutex);
    if (copy) {
      log::warn("[settings] Failed to parse settings: {}; kept a copy at {}, using the defaults",
                decoded.error().message(), copy->string());
      impl.damage_told = true;
      std::lock_guard repair(g_repair_mutex);
      g_repair = SettingsRepair{{}, *copy};
    } else {
      may_store = false;
      if (!impl.undecodable_reported)
        log::warn(
            "[settings] Failed to parse settings: {}; could not keep a copy ({}), so the stored "
            "record stays and the defaults are used in memory only",
            decoded.error().message(), copy.error().message());
      impl.undecodable_reported = true;
    }
    s = get_default_settings();
    if (may_store) put(s);
  }
  bool changed = migrate_post_process_providers(s);
  changed = migrate_stt_provider_urls(s) || changed;
  if (may_store && (changed || in_clear)) put(s);
  if (mode == LoadMode::kShortcuts && s.meeting_transcription_model.empty()) {
    log::info(
        "[settings] meeting_transcription_model unset; meeting batch will resolve a "
        "meeting-capable model at runtime (dictation model = '{}')",
        s.selected_model);
  }
  return s;
}

AppSettings SettingsStore::get_settings() {
  std::lock_guard lock(impl_->update_mutex);
  return load(*this, *impl_, LoadMode::kPlain);
}

AppSettings SettingsStore::load_or_create_settings() {
  std::lock_guard lock(impl_->update_mutex);
  return load(*this, *impl_, LoadMode::kShortcuts);
}

// ---- The process-wide store -------------------------------------------------------------------

Result<fs::path> settings_store_path() {
  fs::path dir = VL_TRY(portable::resolve_app_data_dir());
  return dir / kStoreFileName;
}

namespace {
std::atomic<SettingsStore*> g_opened_store{nullptr};
}  // namespace

Result<SettingsStore*> open_settings_store() {
  static std::mutex mutex;
  static SettingsStore* store = nullptr;  // never destroyed, like the key-value stores
  std::lock_guard lock(mutex);
  if (store) return store;
  fs::path path = VL_TRY(settings_store_path());
  std::shared_ptr<platform::FallbackSecretStore> secrets =
      platform::open_secret_store(path.parent_path() / kSecretsFileName);
  secrets->set_listener([](std::string_view reason, const fs::path& file) {
    notify_settings(
        SettingsNotice{SettingsNotice::Kind::kKeysInFile, std::string(reason), file, {}});
  });
  store = new SettingsStore(KvStore::open(path), std::move(secrets));
  g_opened_store.store(store);
  return store;
}

void flush_secrets_at_exit() {
  if (SettingsStore* store = g_opened_store.load())
    (void)store->flush_secrets(std::chrono::seconds(10));
}

namespace {
std::atomic<SettingsStore*> g_test_store{nullptr};

[[noreturn]] void store_unavailable(const Error& e) {
  log::error("[settings] Failed to initialize store: {}", e.message());
  std::fprintf(stderr, "Failed to initialize store: %s\n", e.message().c_str());
  std::abort();
}

SettingsStore& process_store() {
  if (SettingsStore* test = g_test_store.load()) return *test;
  auto store = open_settings_store();
  if (!store) store_unavailable(store.error());
  return **store;
}
}  // namespace

AppSettings get_settings() { return process_store().get_settings(); }
std::string stored_app_theme() {
  if (SettingsStore* test = g_test_store.load()) return test->get_settings().app_theme;
  auto path = settings_store_path();
  if (!path) return get_settings().app_theme;  // the full read reports the cause
  std::optional<Json> stored = KvStore::open(*path)->get(kSettingsKey);
  if (!stored || !stored->is_object()) return {};
  auto it = stored->find("app_theme");
  return it != stored->end() && it->is_string() ? it->get<std::string>() : std::string();
}
void write_settings(AppSettings settings) { process_store().write_settings(std::move(settings)); }
AppSettings load_or_create_settings() { return process_store().load_or_create_settings(); }
std::optional<SettingsRepair> take_settings_repair() {
  std::lock_guard lock(g_repair_mutex);
  return std::exchange(g_repair, std::nullopt);
}
Status update_settings(const std::function<Status(AppSettings&)>& change) {
  return process_store().update(change);
}
void use_settings_store(SettingsStore* store) { g_test_store.store(store); }

std::shared_ptr<platform::SecretStore> credential_store() { return process_store().secrets(); }

}  // namespace vellumio::settings
