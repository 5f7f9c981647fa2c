/*
 * Serves a toolkit's tool list from one JSON file while its entry is fresh, and otherwise asks the
 * cloud, decodes the answer and rewrites the file. The file and the cloud's answer pass through
 * the same readers, which want every expected member present exactly once and ignore unknown ones.
 * A decoding error empties the cache on the load path, while on the fetch path it falls back to
 * the older entry if there is one. A call keeps its state in a local ToolCacheFile, loaded first
 * and written back whole, so the other toolkits' entries survive the rewrite.
 */
#include "connectors/tool_cache.h"

#include <array>
#include <chrono>
#include <exception>
#include <nlohmann/json.hpp>

#include "app_handle/app.h"
#include "auth/account.h"
#include "connectors/service.h"
#include "settings/providers.h"
#include "util/atomic.h"
#include "util/clock.h"
#include "util/file.h"
#include "util/http/http.h"
#include "util/json.h"
#include "util/json_fields.h"
#include "util/json_repeats.h"
#include "util/log.h"

namespace vellumio::connectors {
namespace {

using vellumio::json::Json;
using vellumio::json::RepeatedKeys;
using Tools = std::vector<ConnectorToolSchema>;

constexpr log::Target kTarget{"vellumio_app_lib::connectors::tool_cache"};

// The member `key` of `object`; an error when it is missing or given twice.
Result<const Json*> required(const Json& object, std::string_view key,
                             const RepeatedKeys& repeats) {
  // Asked before the lookup, because a parsed object keeps one value per key and find alone would
  // not show that the text gave it twice. The pointer returned below points into `object` and
  // lives no longer than it.
  if (repeats.contains(object, key)) return fail("duplicate field `{}`", key);
  auto it = object.find(key);
  if (it == object.end()) return fail("missing field `{}`", key);
  return &*it;
}

Result<std::string> read_text(const Json& object, std::string_view key,
                              const RepeatedKeys& repeats) {
  const Json* v = VL_TRY(required(object, key, repeats));
  if (!v->is_string()) return fail(vellumio::json::invalid_type(*v, "a string"));
  return v->get<std::string>();
}

Result<ConnectorToolSchema> read_tool(const Json& v, const RepeatedKeys& repeats) {
  if (!v.is_object()) return fail(vellumio::json::invalid_type(v, "struct ConnectorToolSchema"));
  ConnectorToolSchema t;
  t.slug = VL_TRY(read_text(v, "slug", repeats));
  t.name = VL_TRY(read_text(v, "name", repeats));
  t.description = VL_TRY(read_text(v, "description", repeats));
  // No type check here, unlike the three texts above: only a missing or repeated member fails.
  // serialize_tool_cache parses this text again, so it has to stay valid JSON.
  t.input_parameters = vellumio::json::dump(*VL_TRY(required(v, "input_parameters", repeats)));
  return t;
}

// Takes either a cache entry or the cloud's whole answer. One bad tool fails the list, so a
// partial list is never returned; an empty array is a valid list of no tools.
Result<Tools> read_tools(const Json& object, const RepeatedKeys& repeats) {
  if (!object.is_object()) return fail(vellumio::json::invalid_type(object, "a map"));
  const Json* list = VL_TRY(required(object, "tools", repeats));
  if (!list->is_array()) return fail(vellumio::json::invalid_type(*list, "a sequence"));
  Tools out;
  out.reserve(list->size());
  for (const auto& item : *list) out.push_back(VL_TRY(read_tool(item, repeats)));
  return out;
}

// All or nothing: one malformed entry rejects the whole file, the other toolkits included. The
// version is checked before the toolkits, so a file of another version is refused before its
// entries are looked at.
Result<ToolCacheFile> read_cache(std::string_view text) {
  RepeatedKeys repeats;
  Json doc = VL_TRY(vellumio::json::parse_noting_repeats(text, repeats));
  if (!doc.is_object()) return fail(vellumio::json::invalid_type(doc, "struct CacheFile"));
  ToolCacheFile cache;
  const Json* version = VL_TRY(required(doc, "version", repeats));
  // The type test comes first so that the conversion is exact: 2 passes, while -2, 2.0 and "2" are
  // refused.
  if (!version->is_number_unsigned() || version->get<uint64_t>() != kToolCacheVersion)
    return fail("not a version {} tool cache", kToolCacheVersion);
  const Json* toolkits = VL_TRY(required(doc, "toolkits", repeats));
  if (!toolkits->is_object()) return fail(vellumio::json::invalid_type(*toolkits, "a map"));
  for (const auto& [slug, entry] : toolkits->items()) {
    if (!entry.is_object())
      return fail(vellumio::json::invalid_type(entry, "struct CachedToolkit"));
    const Json* at = VL_TRY(required(entry, "fetched_at", repeats));
    if (!at->is_number_unsigned()) return fail(vellumio::json::invalid_type(*at, "u64"));
    CachedToolkit cached{.fetched_at = at->get<uint64_t>(),
                         .tools = VL_TRY(read_tools(entry, repeats))};
    cache.toolkits.emplace(slug, std::move(cached));
  }
  return cache;
}

// Whole seconds since 1970; none while the clock stands before it.
std::optional<uint64_t> now_secs(const Clock& clock) {
  // The cast truncates toward zero: 1,999 ms gives 1, and -1,500 ms gives -1 and so no time at
  // all.
  auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(clock.wall_now().time_since_epoch()).count();
  if (secs < 0) return std::nullopt;
  return uint64_t(secs);
}

bool is_fresh(const CachedToolkit& entry, const Clock& clock) {
  auto now = now_secs(clock);
  // Without a usable time no age can be worked out, and the entry is served as it is.
  if (!now) return true;
  // An entry stamped in the future counts as fresh.
  uint64_t age = *now > entry.fetched_at ? *now - entry.fetched_at : 0;
  // The limit itself is still fresh: an entry stamped 1,000 is served at 87,399 (age 86,399) and
  // fetched again at 87,400.
  return age <= kToolCacheFreshSecs;
}

Status persist(const std::filesystem::path& cache_dir, const ToolCacheFile& cache) {
  std::error_code ec;
  std::filesystem::create_directories(cache_dir, ec);  // a failure shows in the write
  std::string text;
  try {
    // Throws when a tool's input_parameters is not JSON. Turned into an error here, before the
    // write, it costs only the store and leaves the existing file as it was.
    text = serialize_tool_cache(cache);
  } catch (const std::exception& e) {
    return std::unexpected(Error(e.what()).context("serialize connector tool cache"));
  }
  auto written = atomic_write(cache_dir / std::string(kToolCacheFile), text);
  if (!written)
    return std::unexpected(std::move(written.error()).context("write connector tool cache"));
  return {};
}

// Steps that may fall back to the cached entry: the token, the request and the decoding.
Result<Tools> ask_cloud(const http::Client& client, const ToolFetchContext& context,
                        std::string_view toolkit) {
  auto token = access_token_of(context.account);
  // Signed out counts as a failed fetch like the others, so the caller can still serve an older
  // entry. No request is sent.
  if (!token) return fail("{}", kNotSignedIn);
  // Encoding keeps the slug inside its query value: "a&b" is sent as "a%26b" and cannot start a
  // second parameter.
  std::string url =
      fmt::format("{}/api/connectors/tools?toolkit={}", context.base_url, percent_encode(toolkit));
  auto response = VL_TRY(send_connector_request(client, "tools", http::Request::get(url), *token));
  auto tools = parse_tools_response(response.body);
  if (!tools) return std::unexpected(std::move(tools.error()).context("connectors/tools decode"));
  return tools;
}

}  // namespace

std::string serialize_tool_cache(const ToolCacheFile& cache) {
  nlohmann::ordered_json toolkits = nlohmann::ordered_json::object();
  for (const auto& [slug, entry] : cache.toolkits) {  // std::map: ascending byte order
    nlohmann::ordered_json tools = nlohmann::ordered_json::array();
    for (const auto& t : entry.tools) {
      nlohmann::ordered_json o;
      o["slug"] = t.slug;
      o["name"] = t.name;
      o["description"] = t.description;
      // Parsed back so that the schema is nested in the file as JSON rather than as a quoted
      // string; ordered_json keeps its keys in the order of the text.
      o["input_parameters"] = nlohmann::ordered_json::parse(t.input_parameters);
      tools.push_back(std::move(o));
    }
    nlohmann::ordered_json e;
    e["fetched_at"] = entry.fetched_at;
    e["tools"] = std::move(tools);
    toolkits[slug] = std::move(e);
  }
  nlohmann::ordered_json doc;
  doc["version"] = cache.version;
  doc["toolkits"] = std::move(toolkits);
  return vellumio::json::dump(doc, 2);
}

ToolCacheFile load_tool_cache(const std::filesystem::path& cache_dir) {
  auto text = read_utf8_file(cache_dir / std::string(kToolCacheFile));
  if (!text) return {};
  auto cache = read_cache(*text);
  // The reason is dropped. After an empty result, the next successful store writes a file with
  // only the toolkit just fetched.
  if (!cache) return {};
  return std::move(*cache);
}

Result<std::vector<ConnectorToolSchema>> parse_tools_response(std::string_view body) {
  RepeatedKeys repeats;
  Json doc = VL_TRY(vellumio::json::parse_noting_repeats(body, repeats));
  return read_tools(doc, repeats);
}

std::string percent_encode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  // The byte must be unsigned: as a negative char, 0xC3 would make the shift below index outside
  // kHex. As it is, 0xC3 gives 12 and 3, so "%C3".
  for (unsigned char c : value) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.' || c == '_' || c == '~';
    if (keep) {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

Result<std::vector<ConnectorToolSchema>> fetch_toolkit_tools(const ToolFetchContext& context,
                                                             std::string_view toolkit,
                                                             const std::filesystem::path& cache_dir,
                                                             bool force_refresh) {
  const Clock& clock = context.clock ? *context.clock : SystemClock::instance();
  // Read even when a refresh is forced, since the old entry is the fallback and the others must be
  // in the rewrite.
  ToolCacheFile cache = load_tool_cache(cache_dir);
  auto cached = cache.toolkits.find(std::string(toolkit));
  if (!force_refresh && cached != cache.toolkits.end() && is_fresh(cached->second, clock))
    return cached->second.tools;

  // A client that cannot be built fails the call even when an older entry exists; the fallback
  // covers only ask_cloud.
  auto client = VL_TRY(build_connector_client());
  auto tools = ask_cloud(*client, context, toolkit);
  if (!tools) {
    if (cached == cache.toolkits.end()) return tools;
    log::warn(kTarget, "[connectors] {} refresh failed, serving stale schemas: {}", toolkit,
              tools.error().message());
    // The entry keeps its old stamp, so a stale one makes the next call ask the cloud again.
    return cached->second.tools;
  }
  // Replaces or adds this one entry. With the clock before 1970 the stamp is 0, which looks long
  // expired once the clock is right, so the list is then fetched anew.
  cache.toolkits[std::string(toolkit)] =
      CachedToolkit{.fetched_at = now_secs(clock).value_or(0), .tools = *tools};
  if (auto stored = persist(cache_dir, cache); !stored)
    log::warn(kTarget, "[connectors] could not persist tool cache: {}",
              stored.error().full_message());
  return tools;
}

Result<std::vector<ConnectorToolSchema>> fetch_toolkit_tools(app::App& app,
                                                             std::string_view toolkit,
                                                             const std::filesystem::path& cache_dir,
                                                             bool force_refresh) {
  auto account = app.try_get<auth::Account>();
  // The same cloud address as the service's own requests.
  auto service = app.try_get<ConnectorsService>();
  // The context holds only a raw pointer to the account, so the local `account` has to stay in
  // scope until the fetch returns.
  ToolFetchContext context{.account = account.get(),
                           .base_url = service ? service->base_url() : settings::api_base_url(),
                           .clock = nullptr};
  return fetch_toolkit_tools(context, toolkit, cache_dir, force_refresh);
}

}  // namespace vellumio::connectors
