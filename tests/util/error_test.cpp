/*
 * Checks how an error gathers layers of context while it travels up through results. Small
 * functions build a chain from an operating-system error, and the tests then read its message,
 * causes, code, formatted text and equality.
 */
#include "util/error.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace vellumio {
namespace {

using Strings = std::vector<std::string>;

// Starts the chain with two layers: the system's text for ENOENT becomes the cause beneath
// "reading /v/a.md".
Result<int> failing_read() { return fail(errno_error(ENOENT).context("reading {}", "/v/a.md")); }

Result<int> parse_layer() { return VL_TRY_CTX(failing_read(), "parsing {}", "a.md"); }

// VL_TRY hands the error on without adding a layer, so three functions yield only one message and
// two causes.
Result<int> passing_layer() { return VL_TRY(parse_layer()); }

TEST(ErrorChain, ContextPushesOutermostAndKeepsCausesInOrder) {
  auto r = passing_layer();
  ASSERT_FALSE(r);
  const Error& e = r.error();
  EXPECT_EQ(e.message(), "parsing a.md");
  EXPECT_EQ(e.causes(), (Strings{"reading /v/a.md", "No such file or directory"}));
  EXPECT_EQ(e.full_message(), "parsing a.md: reading /v/a.md: No such file or directory");
  // The operating-system code survives every layer put on top of it.
  EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);

  // The result is moved into the new one, so the reference e isn't used from here on.
  Result<int> wrapped = with_context(std::move(r), "step {}", 3);
  EXPECT_EQ(wrapped.error().message(), "step 3");
  EXPECT_EQ(wrapped.error().causes().front(), "parsing a.md");
  EXPECT_EQ(wrapped.error().code(), std::errc::no_such_file_or_directory);
}

TEST(ErrorChain, SingleLayerHasNoCauses) {
  Error e = Error::format("meeting not found: {}", "x");
  EXPECT_EQ(e.message(), "meeting not found: x");
  EXPECT_TRUE(e.causes().empty());
  EXPECT_EQ(e.full_message(), e.message());
  // An error made from text alone holds no system code, and an empty code tests as false.
  EXPECT_FALSE(e.code());
}

// Unlike context, a prefix adds no layer: it joins the outermost message, and only deeper causes
// stay in the list. With a single-layer error the list therefore stays empty.
TEST(ErrorChain, PrefixedWritesTheCauseIntoTheMessage) {
  Error inner = Error("disk I/O error").context("executing statement");
  Error e = std::move(inner).prefixed("Search failed");
  EXPECT_EQ(e.message(), "Search failed: executing statement");
  EXPECT_EQ(e.causes(), (Strings{"disk I/O error"}));

  Result<int> r = with_prefix(Result<int>(fail(errno_error(EACCES))), "create {} dir", "chats");
  EXPECT_EQ(r.error().message(), "create chats dir: Permission denied");
  EXPECT_TRUE(r.error().causes().empty());
  EXPECT_EQ(r.error().code(), std::errc::permission_denied);
}

TEST(ErrorChain, FmtShowsTheOutermostMessageOnly) {
  Error e = Error("did not find expected node content at line 3 column 1")
                .context("parsing YAML frontmatter");
  EXPECT_EQ(fmt::format("reading person badyaml: {}", e),
            "reading person badyaml: parsing YAML frontmatter");
  // Width applies to the message: "short" has five characters, so three spaces fill it to eight.
  EXPECT_EQ(fmt::format("[{:>8}]", Error("short")), "[   short]");
}

TEST(ErrorChain, EqualityComparesTheWholeChain) {
  EXPECT_EQ(Error("b").context("a"), Error("b").context("a"));
  EXPECT_FALSE(Error("b").context("a") == Error("c").context("a"));
  // Both show "a" as their message, yet differ because only one has a cause.
  EXPECT_FALSE(Error("a") == Error("b").context("a"));
}

}  // namespace
}  // namespace vellumio
