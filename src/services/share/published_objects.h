// The objects one create command has put into storage so far, so that a create that fails
// part-way can take them down again: an object without a registry entry is public and the
// user has no way to revoke it.
#pragma once

#include <expected>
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

class PublishedObjects {
 public:
  PublishedObjects(const sync::S3Client& client, log::Target target)
      : client_(client), target_(target) {}

  void add(std::string key) { keys_.push_back(std::move(key)); }
  const std::vector<std::string>& keys() const { return keys_; }

  // Deletes every object added, each tried once; a failure is logged and does not stop the
  // others. Then fails with `error`: `return objects.withdraw(...)`.
  std::unexpected<Error> withdraw(Error error);

 private:
  const sync::S3Client& client_;
  log::Target target_;
  std::vector<std::string> keys_;
};

}  // namespace vellumio::share
