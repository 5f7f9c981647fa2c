// The account service as the rest of the program sees it: the signed-in user's access token.
// The sign-in flow, token refresh and the stored session fill it in; callers that only need a
// token depend on this much.
#pragma once

#include <string>

#include "util/error.h"

namespace vellumio::auth {

class AuthService {
 public:
  virtual ~AuthService() = default;
  // A valid access token of the signed-in user, refreshed when needed; an error when no one is
  // signed in or the session cannot be refreshed.
  virtual Result<std::string> access_token() = 0;
};

}  // namespace vellumio::auth
