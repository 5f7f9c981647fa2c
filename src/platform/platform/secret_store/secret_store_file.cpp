// The secrets file: one JSON object of key to secret, readable and writable by its owner only.
//
// The file is replaced through a temporary sibling created with mode 0600 from the start, so
// no secret is ever on disk with wider permissions, not even for the moment before a chmod.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/secret_store/secret_store.h"
#include "util/file.h"
#include "util/json.h"
#include "util/replace_file.h"

namespace vellumio::platform {
namespace {

namespace fs = std::filesystem;
using Entries = std::map<std::string, std::string>;

// Temporary sibling (0600 from creation, locked while written), write, fsync, rename over the
// target; a missing folder is created private.
Status replace_owner_only(const fs::path& target, std::string_view bytes) {
  return replace_file_owner_only(target, bytes);
}

class FileSecretStore final : public SecretStore {
 public:
  explicit FileSecretStore(fs::path file) : file_(std::move(file)) {}

  std::string describe() const override { return "secrets file " + file_.string(); }

  Result<std::optional<std::string>> get(std::string_view key) override {
    std::lock_guard lock(mutex_);
    Entries entries = VL_TRY(load());
    auto it = entries.find(std::string(key));
    if (it == entries.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }

  Status set(std::string_view key, std::string_view secret) override {
    std::lock_guard lock(mutex_);
    Entries entries = VL_TRY(load());
    entries[std::string(key)] = std::string(secret);
    return save(entries);
  }

  Status remove(std::string_view key) override {
    std::lock_guard lock(mutex_);
    Entries entries = VL_TRY(load());
    if (entries.erase(std::string(key)) == 0) return {};
    return save(entries);
  }

 private:
  // A missing file is an empty store; anything else that is not a JSON object of strings is an
  // error (whose text never quotes the content).
  Result<Entries> load() const {
    auto bytes = VL_TRY_CTX(read_file_if_exists(file_), "reading {}", file_.string());
    if (!bytes) return Entries{};
    auto parsed = json::parse(*bytes);
    if (!parsed || !parsed->is_object())
      return fail("reading {}: not a JSON object of secrets", file_.string());
    Entries entries;
    for (const auto& [k, v] : parsed->items()) {
      if (!v.is_string())
        return fail("reading {}: the entry {} is not a string", file_.string(), k);
      entries.emplace(k, v.get<std::string>());
    }
    return entries;
  }

  Status save(const Entries& entries) const {
    json::Json obj = json::Json::object();
    for (const auto& [k, v] : entries) obj[k] = v;
    return replace_owner_only(file_, json::dump(obj, 2));
  }

  const fs::path file_;
  std::mutex mutex_;  // serialises read-modify-write of the file within the process
};

}  // namespace

std::unique_ptr<SecretStore> make_file_secret_store(std::filesystem::path file) {
  return std::make_unique<FileSecretStore>(std::move(file));
}

}  // namespace vellumio::platform
