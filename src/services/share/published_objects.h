// The objects one create command puts into storage, so that a create that fails part-way can
// take them down again: an object without a registry entry is public and the user has no way to
// revoke it. Each key is recorded as owed before its upload starts, in "share-takedowns.json"
// in the share cache ({"schema_version":1,"keys":[...]}); a take-down that fails stays owed and
// is tried again at the next start and whenever a share command runs, until it succeeds.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"
#include "util/log.h"

namespace vellumio::sync {
class S3Client;
}

namespace vellumio::share {

inline constexpr std::string_view kTakedownFileName = "share-takedowns.json";

// The keys still owed a take-down, in the order they were recorded; none without the file.
// Errors: the file's read or parse error.
Result<std::vector<std::string>> owed_takedowns(const std::filesystem::path& cache_root);

// Deletes every owed object that no live share link holds (a key a live link holds is only
// dropped from the list: it may be revoked from the dialog) and that no share command of this
// process is uploading right now. Returns how many stay owed.
size_t retry_owed_takedowns(const sync::S3Client& client, const std::filesystem::path& cache_root,
                            log::Target target);

class PublishedObjects {
 public:
  PublishedObjects(const sync::S3Client& client, log::Target target,
                   std::filesystem::path cache_root)
      : client_(client), target_(target), cache_root_(std::move(cache_root)) {}
  // Keys neither published nor withdrawn stay owed, and are no longer in flight.
  ~PublishedObjects();
  PublishedObjects(const PublishedObjects&) = delete;
  PublishedObjects& operator=(const PublishedObjects&) = delete;

  // Records `key` as owed a take-down; call before its upload (or, on a revoke, before its
  // deletion). A key that cannot be recorded is not to be uploaded (the error says why).
  Status record(std::string key);
  const std::vector<std::string>& keys() const { return keys_; }

  // The share's registry entry now holds the objects: they are no longer owed.
  void published();

  // Deletes every object recorded, each tried once; one that is deleted is no longer owed, one
  // that fails stays owed (logged). Then fails with `error`: `return objects.withdraw(...)`.
  std::unexpected<Error> withdraw(Error error);

 private:
  const sync::S3Client& client_;
  log::Target target_;
  std::filesystem::path cache_root_;
  std::vector<std::string> keys_;
};

}  // namespace vellumio::share
