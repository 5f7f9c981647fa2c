// A test base for the vault tools over a vault and cache built by each test: calls through the
// full dispatcher and reads back the result value or the error message.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "mcp_core/tools.h"
#include "support/temp_dir.h"
#include "util/json.h"

namespace vellumio::mcp_core::testing {

class ToolCallTest : public ::testing::Test {
 protected:
  std::filesystem::path vault() const { return tmp_ / "vault"; }
  std::filesystem::path cache() const { return tmp_ / "cache"; }

  Result<nlohmann::json> call(std::string_view tool, nlohmann::json args) {
    return call_tool(vault(), cache(), tool, std::move(args));
  }
  // The value of the envelope's text part; fails the test on an error.
  nlohmann::json result(std::string_view tool, nlohmann::json args) {
    auto r = call(tool, std::move(args));
    EXPECT_TRUE(r) << tool << ": " << (r ? "" : r.error().message());
    if (!r) return nullptr;
    return json::parse((*r)["content"][0]["text"].get<std::string>()).value();
  }
  // The error message; fails the test on a success.
  std::string error(std::string_view tool, nlohmann::json args) {
    auto r = call(tool, std::move(args));
    EXPECT_FALSE(r) << tool;
    return r ? std::string() : r.error().message();
  }

  vellumio::testing::TempDir tmp_;
};

}  // namespace vellumio::mcp_core::testing
