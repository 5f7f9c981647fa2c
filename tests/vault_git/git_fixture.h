// Shared by the vault history tests: a temporary vault, the real `git` program to read back
// what libgit2 wrote, and an environment where no user or system git configuration applies.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "util/process.h"

namespace vellumio::testing {

// HOME points at an empty folder and the system configuration is off, for libgit2 and git.
class GitEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", home_.path().c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("TZ", "UTC", 1);
  }

 private:
  TempDir home_;
};

// Runs `git -C <repo> args...` and returns its standard output; a failure fails the test.
inline std::string git(const std::filesystem::path& repo, std::vector<std::string> args,
                       std::vector<std::pair<std::string, std::string>> env = {}) {
  process::RunOptions opts;
  opts.env = std::move(env);
  opts.argv = {"git", "-C", repo.string()};
  opts.argv.insert(opts.argv.end(), args.begin(), args.end());
  auto r = process::run(opts);
  EXPECT_TRUE(r.has_value());
  if (!r) return "";
  EXPECT_TRUE(r->success()) << "git failed: " << r->stderr_bytes;
  return r->stdout_bytes;
}

// Lines of a text, without their line feeds.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace vellumio::testing
