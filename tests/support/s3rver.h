// A real S3 implementation for tests: s3rver under Node 22 (both installed by the project's
// set-up into the npm cache), on 127.0.0.1 at a port it picks, with its data under a given
// folder and one configured bucket, path-style. awscli, when installed, reads and writes the
// same store as a second client.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vellumio::testing {

class S3rver {
 public:
  // s3rver's built-in account, and the bucket every instance configures.
  static constexpr const char* kAccessKey = "S3RVER";
  static constexpr const char* kSecretKey = "S3RVER";
  static constexpr const char* kBucket = "vellumio";

  // Why s3rver cannot run here (Node or s3rver missing), for a test's skip; none when it can.
  static std::optional<std::string> missing();

  // Starts the stand-in; `error` says why when it could not.
  S3rver(const std::filesystem::path& data, std::string& error);
  ~S3rver();
  S3rver(const S3rver&) = delete;
  S3rver& operator=(const S3rver&) = delete;

  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // How many parts of multipart uploads it has stored so far, by its own log.
  size_t stored_parts() const;

 private:
  bool exited();
  std::filesystem::path log_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// The installed awscli: the set-up's own first, else whichever is on PATH.
std::optional<std::string> find_aws();

// Runs awscli's s3api against `endpoint` with s3rver's account and its configuration files
// under `config_dir`; its standard output, or a test failure (and an empty text).
std::string aws_s3api(const std::string& endpoint, const std::filesystem::path& config_dir,
                      const std::vector<std::string>& args);

}  // namespace vellumio::testing
