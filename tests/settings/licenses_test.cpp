/*
 * Checks that the licence file's path is built from the resource folder, without the file having
 * to exist.
 */
#include "settings/licenses.h"

#include <gtest/gtest.h>

#include "platform/resource_dir.h"
#include "support/temp_dir.h"

namespace vellumio::settings {
namespace {

TEST(Licenses, PathInTheResourceFolderWhetherOrNotTheFileExists) {
  vellumio::testing::TempDir tmp;
  platform::set_resource_dir(tmp.path());
  auto path = resolve_third_party_licenses_path();
  // Reset before the assertions, because a failing ASSERT_TRUE returns at once and would leave the
  // override set for later tests.
  platform::set_resource_dir(std::nullopt);
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(*path, tmp / "resources" / "THIRD_PARTY_LICENSES.txt");
  EXPECT_TRUE(path->is_absolute());
}

}  // namespace
}  // namespace vellumio::settings
