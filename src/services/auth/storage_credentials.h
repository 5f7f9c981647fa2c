// The object-store client of the signed-in account, built from the cloud's temporary storage
// credentials: what personal sync, the connection test and the team-folder pass work with.
#pragma once

#include <memory>

#include "util/error.h"

namespace vellumio::sync {
class S3Client;
}

namespace vellumio::auth {

class AuthService;

// A new client from AuthService::fetch_storage_credentials (the cached record while valid),
// with the credentials' session token. Errors: "Auth service not available" when `auth` is
// null, else the fetch's error unchanged.
Result<std::shared_ptr<sync::S3Client>> fetch_sync_credentials(
    const std::shared_ptr<AuthService>& auth);

}  // namespace vellumio::auth
