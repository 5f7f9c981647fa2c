#include "portable/hosted_auth.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "util/json.h"
#include "util/text.h"

namespace vellumio::portable {

std::optional<std::string> read_hosted_auth_user_id(const std::filesystem::path& app_data_dir) {
  // stdio rather than a stream: a read error (a folder in the file's place) must be a plain
  // "no user", and the library's streams throw from the read itself.
  std::FILE* file = std::fopen((app_data_dir / std::string(kHostedAuthFile)).c_str(), "rb");
  if (!file) return std::nullopt;
  std::string bytes;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
  bool read_failed = std::ferror(file) != 0;
  std::fclose(file);
  if (read_failed || !text::is_valid_utf8(bytes)) return std::nullopt;
  auto doc = json::parse(bytes);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto session = doc->find(kStoredSessionKey);
  if (session == doc->end() || !session->is_object()) return std::nullopt;
  auto id = session->find("user_id");
  if (id == session->end() || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

}  // namespace vellumio::portable
