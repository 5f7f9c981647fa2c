// The cloud's temporary object-storage credentials for the signed-in user. Cloud sync fetches
// them and keeps the last answer in the account service's cache; they are run-time secrets,
// held in memory only and never written to disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vellumio::sync {

struct StorageCredentials {
  std::string endpoint;  // base URL of the S3-compatible service
  std::string bucket;
  std::string region;  // signing region
  std::string access_key_id;
  std::string secret_access_key;
  std::optional<std::string> session_token;
  int64_t expires_at = 0;  // Unix seconds (UTC); 0 never expires

  bool operator==(const StorageCredentials&) const = default;
};

}  // namespace vellumio::sync
