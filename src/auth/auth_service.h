// The account service as the rest of the program sees it: the signed-in user's access token.
// The sign-in flow, token refresh and the stored session fill it in; callers that only need a
// token depend on this much.
#pragma once

#include <string>

#include "util/error.h"

namespace vellumio::auth {

// A token this close to its expiry is refreshed before (or, for access_token, while) it is used.
inline constexpr int kTokenRefreshMarginSeconds = 120;

class AuthService {
 public:
  virtual ~AuthService() = default;
  // The signed-in user's current access token, without waiting (a refresh is started in the
  // background when it expires within the margin); an error when no one is signed in.
  virtual Result<std::string> access_token() = 0;
  // A valid access token, refreshed first when it expires within the margin; blocks for the
  // refresh. An error when no one is signed in or the refresh fails.
  virtual Result<std::string> get_valid_access_token() = 0;
};

}  // namespace vellumio::auth
