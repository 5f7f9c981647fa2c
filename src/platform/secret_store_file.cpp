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

#include "platform/secret_store.h"
#include "util/crypto.h"
#include "util/file.h"
#include "util/json.h"

namespace vellumio::platform {
namespace {

namespace fs = std::filesystem;
using Entries = std::map<std::string, std::string>;

constexpr mode_t kOwnerOnly = 0600;

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_errno_error());
    }
    bytes.remove_prefix(size_t(n));
  }
  return {};
}

// Temporary sibling (0600), write, fsync, rename over the target.
Status replace_owner_only(const fs::path& target, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec)
    return std::unexpected(
        os_error(ec).context("ensuring parent dir {}", target.parent_path().string()));
  fs::path tmp = target;
  tmp += ".tmp." + crypto::uuid_v4();
  remove_stale_temporaries(target);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kOwnerOnly);
  if (fd < 0)
    return std::unexpected(last_errno_error().context("creating tmp file {}", tmp.string()));
  // The umask can only narrow the mode; fchmod makes sure it is exactly owner-only.
  Status st = ::fchmod(fd, kOwnerOnly) == 0 ? Status{} : std::unexpected(last_errno_error());
  if (st) st = write_all(fd, bytes);
  if (st && ::fsync(fd) != 0) st = std::unexpected(last_errno_error());
  ::close(fd);
  if (st && ::rename(tmp.c_str(), target.c_str()) != 0)
    st = std::unexpected(
        last_errno_error().context("renaming {} to {}", tmp.string(), target.string()));
  if (!st) ::unlink(tmp.c_str());
  return st;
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
