#include "vault/share_links.h"

#include <nlohmann/json.hpp>

#include "util/atomic.h"
#include "util/file.h"
#include "util/json.h"

namespace vellumio::vault {
namespace {

namespace fs = std::filesystem;
using json::Json;

constexpr std::array<std::string_view, 4> kRequiredTexts = {"target_id", "link_id", "object_key",
                                                            "created_at"};

// The required text of `e` (const or not) named by kRequiredTexts[i].
template <class Entry>
auto* required_field(Entry& e, size_t i) {
  switch (i) {
    case 0: return &e.target_id;
    case 1: return &e.link_id;
    case 2: return &e.object_key;
    default: return &e.created_at;
  }
}

std::optional<ShareEntry> decode_entry(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  ShareEntry entry;
  auto kind = v.find("kind");
  if (kind == v.end() || !kind->is_string()) return std::nullopt;
  if (*kind == "session")
    entry.kind = ShareKind::kSession;
  else if (*kind == "note")
    entry.kind = ShareKind::kNote;
  else
    return std::nullopt;
  for (size_t i = 0; i < kRequiredTexts.size(); ++i) {
    auto it = v.find(kRequiredTexts[i]);
    if (it == v.end() || !it->is_string()) return std::nullopt;
    *required_field(entry, i) = it->get<std::string>();
  }
  for (auto [key, field] : {std::pair{"expires_at", &entry.expires_at},
                            std::pair{"revoked_at", &entry.revoked_at}}) {
    auto it = v.find(key);
    if (it == v.end() || it->is_null()) continue;
    if (!it->is_string()) return std::nullopt;
    *field = it->get<std::string>();
  }
  for (size_t i = 0; i < kShareIncludeKeys.size(); ++i) {
    auto it = v.find(kShareIncludeKeys[i]);
    if (it == v.end() || it->is_null()) continue;
    if (!it->is_boolean()) return std::nullopt;
    entry.include[i] = it->get<bool>();
  }
  return entry;
}

std::optional<ShareLinks> decode(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  auto version = v.find("schema_version");
  auto tokens = v.find("by_token");
  if (version == v.end() || tokens == v.end()) return std::nullopt;
  if (!version->is_number_unsigned() || version->get<uint64_t>() > UINT32_MAX) return std::nullopt;
  if (!tokens->is_object()) return std::nullopt;
  ShareLinks links;
  links.schema_version = static_cast<uint32_t>(version->get<uint64_t>());
  if (links.schema_version == 0) links.schema_version = 1;
  for (const auto& [slug, entry] : tokens->items()) {
    auto decoded = decode_entry(entry);
    if (!decoded) return std::nullopt;
    links.by_token.insert_or_assign(slug, std::move(*decoded));
  }
  return links;
}

Result<std::string> serialize(const ShareLinks& links) {
  json::OrderedJson tokens = json::OrderedJson::object();
  for (const auto& [slug, entry] : links.by_token) {
    json::OrderedJson e = json::OrderedJson::object();
    e["kind"] = entry.kind == ShareKind::kSession ? "session" : "note";
    for (size_t i = 0; i < kRequiredTexts.size(); ++i)
      e[std::string(kRequiredTexts[i])] = *required_field(entry, i);
    if (entry.expires_at) e["expires_at"] = *entry.expires_at;
    if (entry.revoked_at) e["revoked_at"] = *entry.revoked_at;
    for (size_t i = 0; i < kShareIncludeKeys.size(); ++i)
      if (entry.include[i]) e[std::string(kShareIncludeKeys[i])] = *entry.include[i];
    tokens[slug] = std::move(e);
  }
  json::OrderedJson root = json::OrderedJson::object();
  root["schema_version"] = links.schema_version;
  root["by_token"] = std::move(tokens);
  try {
    return json::dump(root, 2);
  } catch (const std::exception& e) {
    return fail("serializing share-links.json: {}", e.what());
  }
}

}  // namespace

Result<ShareLinks> load_share_links(const fs::path& cache) {
  fs::path path = cache / kShareLinksFile;
  std::error_code ec;
  (void)fs::status(path, ec);
  if (ec) return ShareLinks{};
  std::string text = VL_TRY_CTX(read_utf8_file(path), "read share-links.json");
  auto parsed = json::parse(text);
  if (!parsed) return ShareLinks{};
  return decode(*parsed).value_or(ShareLinks{});
}

Status save_share_links(const fs::path& cache, const ShareLinks& links) {
  std::string bytes = VL_TRY(serialize(links));
  return atomic_write(cache / kShareLinksFile, bytes);
}

Status insert_share_entry(const fs::path& cache, std::string_view slug, ShareEntry entry) {
  auto links = load_share_links(cache);
  if (!links) return fail(std::move(links.error()));
  links->by_token.insert_or_assign(std::string(slug), std::move(entry));
  return save_share_links(cache, *links);
}

}  // namespace vellumio::vault
