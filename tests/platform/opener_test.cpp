// The desktop opener's refusals, which need no handler installed: nothing at the path, and an
// address scheme no application handles.
#include "platform/opener.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace vellumio::platform {
namespace {

TEST(OpenerTest, NothingToOpenIsRefusedWithTheSystemsText) {
  vellumio::testing::TempDir dir;
  const auto missing = dir / "no such folder";
  auto r = open_with_default_handler(missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), missing.string() + ": No such file or directory");
  // A dangling link leads nowhere either.
  std::filesystem::create_symlink(missing, dir / "link");
  EXPECT_FALSE(check_openable(dir / "link"));
  EXPECT_TRUE(check_openable(dir.path()));
}

TEST(OpenerTest, AnAddressWithoutAHandlerFails) {
  auto r = open_uri_with_default_handler("x-vellumio-unhandled:privacy");
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().message().empty());
}

}  // namespace
}  // namespace vellumio::platform
