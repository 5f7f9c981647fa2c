// s3rver, a real S3 implementation under Node 22 (both installed by the project's set-up into
// the npm cache), on 127.0.0.1 at a port it picks, with a data folder and one configured bucket.
// For tests whose storage client must meet someone else's reading of the protocol.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace vellumio::testing {

// s3rver's built-in account and the bucket it is started with.
inline constexpr const char* kS3rverAccessKey = "S3RVER";
inline constexpr const char* kS3rverSecretKey = "S3RVER";
inline constexpr const char* kS3rverBucket = "vellumio";

class S3rver {
 public:
  static std::filesystem::path node(const std::filesystem::path& npm_cache);
  static std::filesystem::path script(const std::filesystem::path& npm_cache);
  // Both Node and s3rver are in `npm_cache`.
  static bool installed(const std::filesystem::path& npm_cache);

  // Starts the stand-in over `data`; `error` says why when it could not.
  S3rver(const std::filesystem::path& npm_cache, const std::filesystem::path& data,
         std::string& error);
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

}  // namespace vellumio::testing
