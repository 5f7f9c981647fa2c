#include "auth/storage_credentials.h"

#include <mutex>

#include "auth/service.h"
#include "settings/providers.h"
#include "sync/s3_client/s3_client.h"
#include "util/http/http.h"

namespace vellumio::auth {

Result<sync::StorageCredentials> AuthService::fetch_storage_credentials() {
  if (auto cached = cached_storage_credentials();
      cached && sync::credentials_still_valid(*cached, now_secs())) {
    return *cached;
  }
  std::string token;
  {
    std::lock_guard l(session_mutex_);
    if (!session_) return fail("Not authenticated");
    token = session_->access_token;
  }
  http::Request request =
      http::Request::post(settings::api_base_url() + "/api/storage-credentials", "");
  request.headers.push_back({"Authorization", "Bearer " + token});
  if (current_user())
    request.headers.push_back({"x-vellumio-device-id", get_or_create_device_id()});
  if (!http_) return fail(Error("no HTTP client").context("Failed to fetch storage credentials"));
  auto response = http_->send(request);
  if (!response)
    return fail(std::move(response.error()).context("Failed to fetch storage credentials"));
  if (!response->ok()) {
    return fail("Storage credentials request failed ({}): {}", http::status_text(response->status),
                response->text());
  }
  auto credentials = sync::parse_storage_credentials(response->body);
  if (!credentials)
    return fail(
        std::move(credentials.error()).context("Failed to parse storage credentials response"));
  cache_storage_credentials(*credentials);
  return credentials;
}

Result<std::shared_ptr<sync::S3Client>> fetch_sync_credentials(
    const std::shared_ptr<AuthService>& auth) {
  if (!auth) return fail("Auth service not available");
  sync::StorageCredentials c = VL_TRY(auth->fetch_storage_credentials());
  return std::make_shared<sync::S3Client>(
      std::move(c.endpoint), std::move(c.bucket), std::move(c.region), std::move(c.access_key_id),
      std::move(c.secret_access_key), std::move(c.session_token));
}

}  // namespace vellumio::auth
