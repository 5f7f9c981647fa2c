// The cloud's temporary object-storage credentials for the signed-in user. Cloud sync fetches
// them and keeps the last answer in the account service's cache; they are run-time secrets,
// held in memory only and never written to disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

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

// A cached record serves while it has more than this many seconds left.
inline constexpr int64_t kCredentialsExpiryMarginSecs = 60;

// The cloud's answer: one JSON object with the snake_case keys above (unknown keys ignored,
// `session_token` missing or null for none), or an array of the seven values in field order.
// A repeated key, a missing required key, a value of the wrong type (`expires_at` must be an
// integer within signed 64 bits) or text after the value fails the read.
Result<StorageCredentials> parse_storage_credentials(std::string_view body);

// True when a cached record may serve at `now_secs` (Unix seconds): it never expires
// (`expires_at` 0), or `now_secs` < `expires_at` - kCredentialsExpiryMarginSecs.
bool credentials_still_valid(const StorageCredentials& credentials, int64_t now_secs);

}  // namespace vellumio::sync
