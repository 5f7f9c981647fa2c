// An account service that answers one fixed token (or error) for both token calls.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "auth/account.h"

namespace vellumio::testing {

class FakeAuth : public auth::Account {
 public:
  explicit FakeAuth(Result<std::string> token) : token_(std::move(token)) {}
  Result<std::string> access_token() override { return token_; }
  Result<std::string> get_valid_access_token() override { return token_; }
  std::optional<auth::UserInfo> current_user() override { return std::nullopt; }
  std::string get_or_create_device_id() override { return "device"; }

 private:
  Result<std::string> token_;
};

}  // namespace vellumio::testing
