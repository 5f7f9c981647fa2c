// The pure rules of the team folder sync pass: content types, refused folder paths, suspicious
// relative paths, object keys and conflict copy names.
#include "sync/team_realm/pass/pass.h"

#include <gtest/gtest.h>

#include "sync/team_realm/state.h"

namespace vellumio::sync::team_realm {
namespace {

// Runs the sync pass's path and naming rules over tables, without files or network. Folder paths
// and relative paths are judged by two separate rules of different strictness, and object keys are
// then joined from a prefix and a relative path. The names of conflict copies depend on content
// through the same hash the state tests cover.
TEST(TeamSyncPassRules, ContentTypeByTheEndOfThePath) {
  // The ending needs its dot and lower case, and must come last: "md", "a.MD" and "a.md.bak" all
  // get the general type.
  const std::pair<const char*, const char*> cases[] = {{"a.md", "text/markdown"},
                                                       {"x/a.wav", "audio/wav"},
                                                       {"a.json", "application/json"},
                                                       {"a.jsonl", "application/json"},
                                                       {"a.MD", "application/octet-stream"},
                                                       {"md", "application/octet-stream"},
                                                       {"a.md.bak", "application/octet-stream"},
                                                       {"a", "application/octet-stream"}};
  for (const auto& [path, type] : cases) EXPECT_EQ(upload_content_type(path), type) << path;
}

TEST(TeamSyncPassRules, FolderPathsThePassRefuses) {
  // Two dots are refused anywhere, even inside the name "a..b". A leading slash is refused too,
  // but a lone "/" passes, while a lone backslash does not.
  const std::pair<const char*, bool> cases[] = {
      {"", false},      {"/", false},     {"Team", false},  {"Team/Sub", false},
      {"a..b", true},   {"a/../b", true}, {"..", true},     {"/Team", true},
      {"\\Team", true}, {"\\", true},     {"C:Team", true}, {"Team\\Sub", false}};
  for (const auto& [path, refused] : cases) EXPECT_EQ(invalid_folder_path(path), refused) << path;
}

TEST(TeamSyncPassRules, SuspiciousRelativePaths) {
  // Here two dots count only as a whole segment, with either kind of slash: "a..b.md" passes and
  // "a\..\b" doesn't.
  const std::pair<const char*, bool> cases[] = {
      {"a.md", false},    {"sub/a.md", false}, {"a..b.md", false}, {"..a/b", false},
      {"/a.md", true},    {"\\a.md", true},    {"../a.md", true},  {"a/../b", true},
      {"a\\..\\b", true}, {"a/..", true},      {"..", true},       {"c:d.md", true}};
  for (const auto& [path, suspicious] : cases)
    EXPECT_EQ(suspicious_relative_path(path), suspicious) << path;
}

TEST(TeamSyncPassRules, ObjectKeys) {
  // Slashes at the join shrink to one, and backslashes in the path become slashes.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"team/f1/", "a.md", "team/f1/a.md"},
      {"team/f1", "a.md", "team/f1/a.md"},
      {"team/f1///", "x/a.md", "team/f1/x/a.md"},
      {"team/f1/", "x\\a.md", "team/f1/x/a.md"},
      {"team/f1/", "//a.md", "team/f1/a.md"}};
  for (const auto& [prefix, path, key] : cases) EXPECT_EQ(object_key(prefix, path), key) << path;
}

TEST(TeamSyncPassRules, ConflictCopyNames) {
  // Eight hex digits of the content's hash end the name, so the same content gives the same name
  // again.
  EXPECT_EQ(conflict_file_name("notes.md", "remote"),
            "notes.md.conflict-" + content_sha256("remote").substr(0, 8));
  // An empty name is replaced by "file", so the copy's name does not begin with a dot.
  EXPECT_EQ(conflict_file_name("", "x"), "file.conflict-" + content_sha256("x").substr(0, 8));
}

}  // namespace
}  // namespace vellumio::sync::team_realm
