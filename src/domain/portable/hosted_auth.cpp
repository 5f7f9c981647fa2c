#include "portable/hosted_auth.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "util/json.h"
#include "util/text.h"

namespace vellumio::portable {
namespace {

// The file as one JSON object, or nothing.
std::optional<json::Json> read_auth_document(const std::filesystem::path& dir) {
  // stdio rather than a stream: a read error (a folder in the file's place) must be a plain
  // "no user", and the library's streams throw from the read itself.
  std::FILE* file = std::fopen((dir / std::string(kHostedAuthFile)).c_str(), "rb");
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
  return std::move(*doc);
}

std::optional<std::string> session_user_id(const json::Json& doc) {
  auto session = doc.find(kStoredSessionKey);
  if (session == doc.end() || !session->is_object()) return std::nullopt;
  auto id = session->find("user_id");
  if (id == session->end() || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

bool is_hosted_session_key(std::string_view key) {
  return key.starts_with("sb-") && key.ends_with("-auth-token");
}

}  // namespace

std::optional<std::string> read_hosted_auth_user_id(const std::filesystem::path& app_data_dir) {
  auto doc = read_auth_document(app_data_dir);
  if (!doc) return std::nullopt;
  return session_user_id(*doc);
}

std::optional<std::string> read_portable_auth_user_id(const std::filesystem::path& data_dir) {
  auto doc = read_auth_document(data_dir);
  if (!doc) return std::nullopt;
  if (auto id = session_user_id(*doc); id && !id->empty()) return id;
  // Object members iterate in ascending key order.
  for (const auto& member : doc->items()) {
    if (!is_hosted_session_key(member.key())) continue;
    const json::Json& raw = member.value();
    json::Json value = raw;
    if (raw.is_string()) {
      auto parsed = json::parse(raw.get<std::string>());
      if (!parsed) return std::nullopt;
      value = std::move(*parsed);
    }
    if (!value.is_object()) continue;
    auto user = value.find("user");
    if (user == value.end() || !user->is_object()) continue;
    auto id = user->find("id");
    if (id != user->end() && id->is_string()) return id->get<std::string>();
  }
  return std::nullopt;
}

}  // namespace vellumio::portable
