#include "portable/hosted_auth.h"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "util/json.h"
#include "util/text.h"

namespace vellumio::portable {

std::optional<std::string> read_hosted_auth_user_id(const std::filesystem::path& app_data_dir) {
  std::ifstream in(app_data_dir / std::string(kHostedAuthFile), std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !text::is_valid_utf8(bytes)) return std::nullopt;
  auto doc = json::parse(bytes);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto session = doc->find(kStoredSessionKey);
  if (session == doc->end() || !session->is_object()) return std::nullopt;
  auto id = session->find("user_id");
  if (id == session->end() || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

}  // namespace vellumio::portable
