#include "sync/storage_credentials.h"

#include <array>
#include <nlohmann/json.hpp>

#include "util/json.h"
#include "util/json_fields.h"

namespace vellumio::sync {

namespace {

constexpr std::array<std::string_view, 7> kFields = {
    "endpoint",          "bucket",        "region",    "access_key_id",
    "secret_access_key", "session_token", "expires_at"};

}  // namespace

Result<StorageCredentials> parse_storage_credentials(std::string_view body) {
  json::Json value = VL_TRY(json::parse(body));
  if (value.is_array()) {
    if (value.size() != kFields.size())
      return fail("invalid length {}, expected an array of {} values", value.size(),
                  kFields.size());
    json::Json object = json::Json::object();
    for (size_t i = 0; i < kFields.size(); ++i) object[std::string(kFields[i])] = value[i];
    value = std::move(object);
  } else if (!value.is_object()) {
    return fail(json::invalid_type(value, "struct StorageCredentials"));
  }
  StorageCredentials c;
  VL_TRY(json::read_field(value, "endpoint", c.endpoint));
  VL_TRY(json::read_field(value, "bucket", c.bucket));
  VL_TRY(json::read_field(value, "region", c.region));
  VL_TRY(json::read_field(value, "access_key_id", c.access_key_id));
  VL_TRY(json::read_field(value, "secret_access_key", c.secret_access_key));
  VL_TRY(json::read_field(value, "session_token", c.session_token));
  VL_TRY(json::read_field(value, "expires_at", c.expires_at));
  return c;
}

bool credentials_still_valid(const StorageCredentials& credentials, int64_t now_secs) {
  return credentials.expires_at == 0 ||
         now_secs < credentials.expires_at - kCredentialsExpiryMarginSecs;
}

}  // namespace vellumio::sync
