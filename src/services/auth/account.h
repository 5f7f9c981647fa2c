// The signed-in account as the rest of the program sees it: the signed-in user, their access
// token and the installation's device id. The sign-in flow, token refresh and the stored session
// fill it in; callers that only need these depend on this much.
#pragma once

#include <optional>
#include <string>

#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio::auth {

// A token this close to its expiry is refreshed before (or, for access_token, while) it is used.
inline constexpr int kTokenRefreshMarginSeconds = 120;

// The signed-in user as the account service knows them (the payload of "auth-changed").
struct UserInfo {
  std::string id;
  std::optional<std::string> email;
  std::optional<std::string> display_name;
  std::optional<std::string> avatar_url;
  // The sign-in method the hosted auth service reports (an OAuth provider's name, ...).
  std::optional<std::string> provider;

  bool operator==(const UserInfo&) const = default;
};
VELLUMIO_WIRE_RECORD(UserInfo, id, email, display_name, avatar_url, provider)

// Every member may be called from any thread; each takes the service's lock only briefly.
class Account {
 public:
  virtual ~Account() = default;
  // The signed-in user's current access token, without waiting (a refresh is started in the
  // background when it expires within the margin); an error when no one is signed in.
  virtual Result<std::string> access_token() = 0;
  // A valid access token, refreshed first when it expires within the margin; blocks for the
  // refresh. An error when no one is signed in or the refresh fails.
  virtual Result<std::string> get_valid_access_token() = 0;
  // The signed-in user, none when signed out.
  virtual std::optional<UserInfo> current_user() = 0;
  // The installation's anonymous device id, created and stored on first use.
  virtual std::string get_or_create_device_id() = 0;
};

}  // namespace vellumio::auth
