/*
 * Talks to the cloud's connector endpoints and keeps the last reported connection states and quota
 * in memory. A request passes from a service method through the token lookup and the shared
 * sending functions, which add the bearer header and turn statuses other than 2xx into errors; its
 * body is then decoded strictly, with repeated keys refused. The status cache is replaced only
 * after a whole list has been decoded, or emptied when nobody is signed in. Cache readers get
 * copies made under the lock, so they never wait on a request.
 */
#include "connectors/service.h"

#include <array>
#include <boost/pfr.hpp>
#include <exception>
#include <nlohmann/json.hpp>

#include "app_handle/app.h"
#include "auth/account.h"
#include "settings/providers.h"
#include "util/http/http.h"
#include "util/json.h"
#include "util/json_fields.h"
#include "util/json_repeats.h"
#include "util/text.h"
#include "util/wire_json.h"

namespace vellumio::connectors {
namespace {

using vellumio::json::Json;

// The order carries meaning twice: it is the order of values in the array form, and the index
// selects the member in read_status_field. A change here needs the same change in that switch and
// in the optional indexes 5 and 6 of read_status.
constexpr std::array<std::string_view, 8> kStatusFields = {"toolkit",
                                                           "display_name",
                                                           "auth",
                                                           "provisioning",
                                                           "configured",
                                                           "needs_user_api_key",
                                                           "connected_account_id",
                                                           "status"};

Result<std::string> read_text(const Json& v) {
  if (!v.is_string()) return fail(vellumio::json::invalid_type(v, "a string"));
  return v.get<std::string>();
}

Result<bool> read_bool(const Json& v) {
  if (!v.is_boolean()) return fail(vellumio::json::invalid_type(v, "a boolean"));
  return v.get<bool>();
}

// Null and a string are the two accepted values; a number, for example, is an error and not none.
Result<std::optional<std::string>> read_optional_text(const Json& v) {
  if (v.is_null()) return std::optional<std::string>();
  return std::optional<std::string>(VL_TRY(read_text(v)));
}

// Field `i` of the record from its JSON value.
Status read_status_field(ConnectorStatus& s, size_t i, const Json& v) {
  // Both callers loop over the eight names, so `i` runs from 0 to 7 and the default case stands
  // for 7, `status`.
  switch (i) {
    case 0:
      s.toolkit = VL_TRY(read_text(v));
      break;
    case 1:
      s.display_name = VL_TRY(read_text(v));
      break;
    case 2:
      s.auth = VL_TRY(read_text(v));
      break;
    case 3:
      s.provisioning = VL_TRY(read_text(v));
      break;
    case 4:
      s.configured = VL_TRY(read_bool(v));
      break;
    case 5:
      s.needs_user_api_key = VL_TRY(read_bool(v));
      break;
    case 6:
      s.connected_account_id = VL_TRY(read_optional_text(v));
      break;
    default:
      s.status = VL_TRY(read_text(v));
      break;
  }
  return {};
}

// Reads a status given as an object or as an array. The array form must have all eight values, so
// nothing in it can be left out, though the account id at index 6 may be null. In an object
// `needs_user_api_key` may be absent, but an explicit null for it is refused, because read_bool
// takes booleans only.
Result<ConnectorStatus> read_status(const Json& v, const vellumio::json::RepeatedKeys& repeats) {
  ConnectorStatus s;
  if (v.is_array()) {
    if (v.size() != kStatusFields.size())
      return fail("invalid length {}, expected struct ConnectorStatus with 8 elements", v.size());
    for (size_t i = 0; i < kStatusFields.size(); ++i) VL_TRY(read_status_field(s, i, v[i]));
    return s;
  }
  if (!v.is_object()) return fail(vellumio::json::invalid_type(v, "struct ConnectorStatus"));
  // Only the eight known keys are checked, so a repeated key that the record does not use does no
  // harm.
  for (auto key : kStatusFields)
    if (repeats.contains(v, key)) return fail("duplicate field `{}`", key);
  for (size_t i = 0; i < kStatusFields.size(); ++i) {
    auto it = v.find(kStatusFields[i]);
    if (it == v.end()) {
      // The flag defaults to false and the account id to none; the rest are required.
      if (i == 5 || i == 6) continue;
      return fail("missing field `{}`", kStatusFields[i]);
    }
    VL_TRY(read_status_field(s, i, *it));
  }
  return s;
}

}  // namespace

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(ConnectorStatus);

// One unreadable entry fails the whole list. The caller thus gets either every toolkit or an
// error, never a shortened list that would look as if a toolkit had vanished.
Result<std::vector<ConnectorStatus>> parse_connector_list(std::string_view body) {
  vellumio::json::RepeatedKeys repeats;
  Json doc = VL_TRY(vellumio::json::parse_noting_repeats(body, repeats));
  if (!doc.is_object()) return fail(vellumio::json::invalid_type(doc, "struct ListResponse"));
  if (repeats.contains(doc, "toolkits")) return fail("duplicate field `toolkits`");
  auto list = doc.find("toolkits");
  if (list == doc.end()) return fail("missing field `toolkits`");
  if (!list->is_array()) return fail(vellumio::json::invalid_type(*list, "a sequence"));
  std::vector<ConnectorStatus> out;
  out.reserve(list->size());
  for (const auto& item : *list) out.push_back(VL_TRY(read_status(item, repeats)));
  return out;
}

std::string connector_status_json(const ConnectorStatus& status) {
  return vellumio::wire::dump(status);
}

std::string connector_statuses_json(const std::vector<ConnectorStatus>& statuses) {
  // The ordered type keeps the fields in the order they were written; the plain JSON type would
  // sort them by name.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& s : statuses) list.push_back(wire::to_ordered_json(s));
  return vellumio::json::dump(list);
}

// Building the client may throw, and the exception is caught here so that callers deal with a
// Result like everywhere else.
Result<std::shared_ptr<http::Client>> build_connector_client() {
  try {
    http::ClientOptions o;
    o.timeouts.total =
        std::chrono::duration_cast<std::chrono::milliseconds>(kConnectorClientTimeout);
    return std::make_shared<http::Client>(std::move(o));
  } catch (const std::exception& e) {
    return std::unexpected(Error(e.what()).context("build connector http client"));
  }
}

Result<http::Response> send_with_bearer(const http::Client& client, http::Request request,
                                        std::string_view token) {
  // The client never logs header values, and its log lines show URLs without their query.
  request.headers.push_back({"Authorization", fmt::format("Bearer {}", token)});
  // An error answer whose body is lost still reports its status, with an empty body.
  request.keep_answer_on_body_error = true;
  return client.send(request);
}

// Narrows send_with_bearer to 2xx answers. `name` only labels the errors, so it should match the
// endpoint in the request's URL. A refused call reads like "connectors/list 500 ...: <body>", with
// nothing after the colon when the body was lost.
Result<http::Response> send_connector_request(const http::Client& client, std::string_view name,
                                              http::Request request, std::string_view token) {
  auto response = send_with_bearer(client, std::move(request), token);
  if (!response)
    return std::unexpected(std::move(response.error()).context("connectors/{} request", name));
  if (!response->ok()) {
    std::string body = response->body_error ? std::string() : response->text();
    return fail("connectors/{} {}: {}", name, http::status_text(response->status), body);
  }
  // A 2xx whose body was lost comes back with an empty body, which its decoder refuses.
  return response;
}

// A null account and a missing token both come out as none, so callers need a single check for
// being signed out.
std::optional<std::string> access_token_of(auth::Account* account) {
  if (!account) return std::nullopt;
  auto token = account->access_token();
  if (!token) return std::nullopt;
  return std::move(*token);
}

ConnectorsService::ConnectorsService(std::shared_ptr<http::Client> client,
                                     std::function<std::string()> base_url,
                                     std::chrono::milliseconds request_timeout)
    : client_(std::move(client)),
      base_url_(std::move(base_url)),
      request_timeout_(request_timeout) {}

// Replaces the total limit alone; other settings of the request stay as the caller made them.
http::Request ConnectorsService::with_request_timeout(http::Request request) const {
  request.timeouts.total = request_timeout_;
  return request;
}

// An empty std::function throws when called, hence the test. The address is worked out again at
// each call, so a changed setting takes effect with the next request.
std::string ConnectorsService::base_url() const {
  return base_url_ ? base_url_() : settings::api_base_url();
}

std::optional<std::vector<ConnectorStatus>> ConnectorsService::cached_statuses() const {
  // The returned copy is made before the guard is released, so a refresh running at the same time
  // cannot change it halfway.
  std::lock_guard l(statuses_mutex_);
  return statuses_;
}

// Filters its own copy, so the lock is not held during the comparisons. None and an empty list
// differ: none means no list has been stored yet, while an empty list means nobody is signed in or
// no toolkit is active.
std::optional<std::vector<std::string>> ConnectorsService::active_connector_toolkits() const {
  auto statuses = cached_statuses();
  if (!statuses) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& s : *statuses)
    if (text::ascii_lower(s.status) == "active") out.push_back(s.toolkit);
  return out;
}

// Storing an empty list still counts as a completed refresh, since the optional then holds a
// value.
void ConnectorsService::replace_statuses(std::vector<ConnectorStatus> statuses) {
  std::lock_guard l(statuses_mutex_);
  statuses_ = std::move(statuses);
}

std::optional<ConnectorUsage> ConnectorsService::last_usage() const {
  std::lock_guard l(usage_mutex_);
  return last_usage_;
}

void ConnectorsService::record_usage(ConnectorUsage usage) {
  std::lock_guard l(usage_mutex_);
  last_usage_ = std::move(usage);
}

// Being signed out is an ordinary outcome: it returns false and empties the cache, so the toolkits
// of the previous account do not linger. A failed request or an undecodable body returns an error
// before the cache is touched, and the earlier list stays in use.
Result<bool> ConnectorsService::fetch_connector_statuses(auth::Account* account) {
  auto token = access_token_of(account);
  if (!token) {
    replace_statuses({});
    return false;
  }
  auto response = VL_TRY(send_connector_request(
      *client_, "list",
      with_request_timeout(http::Request::get(base_url() + "/api/connectors/list")), *token));
  // Decoded into a local first; storing is the last step, and the lock is taken only then.
  auto statuses = parse_connector_list(response.body);
  if (!statuses)
    return std::unexpected(std::move(statuses.error()).context("connectors/list decode"));
  replace_statuses(std::move(*statuses));
  return true;
}

// Shared by connect and disconnect. `name` serves both as the last part of the URL and as the
// label in error messages. Without a token it fails before anything is sent.
Result<http::Response> ConnectorsService::post(auth::Account* account, std::string_view name,
                                               std::string body) const {
  auto token = access_token_of(account);
  if (!token) return fail("{}", kNotSignedIn);
  return send_connector_request(
      *client_, name,
      with_request_timeout(http::Request::post_json(
          fmt::format("{}/api/connectors/{}", base_url(), name), std::move(body))),
      *token);
}

Result<std::optional<std::string>> ConnectorsService::connect(
    auth::Account* account, std::string_view toolkit,
    const std::optional<std::string>& api_key) const {
  nlohmann::ordered_json body;
  body["toolkit"] = toolkit;
  // The key is written even when there is none, as an explicit null, so the body has the same two
  // members in every case.
  body["api_key"] = api_key ? nlohmann::ordered_json(*api_key) : nullptr;
  auto response = VL_TRY(post(account, "connect", vellumio::json::dump(body)));
  vellumio::json::RepeatedKeys repeats;
  // Wrapped in a lambda so that each early return inside it lands in `decoded`, and all decoding
  // errors get the same context below. Errors of the request itself have already returned from the
  // line above with their own message.
  auto decoded = [&]() -> Result<std::optional<std::string>> {
    Json doc = VL_TRY(vellumio::json::parse_noting_repeats(response.body, repeats));
    if (!doc.is_object()) return fail(vellumio::json::invalid_type(doc, "struct ConnectResponse"));
    if (repeats.contains(doc, "redirect_url")) return fail("duplicate field `redirect_url`");
    auto it = doc.find("redirect_url");
    // An absent address and a null one both mean none; an address of another type is an error.
    if (it == doc.end()) return std::optional<std::string>();
    return read_optional_text(*it);
  }();
  if (!decoded)
    return std::unexpected(std::move(decoded.error()).context("connectors/connect decode"));
  return decoded;
}

// Success means a 2xx answer, whose body is not read. The cached statuses are left alone, so the
// toolkit keeps its old state there until the next refresh.
Status ConnectorsService::disconnect(auth::Account* account,
                                     std::string_view connected_account_id) const {
  nlohmann::ordered_json body;
  body["connected_account_id"] = connected_account_id;
  VL_TRY(post(account, "disconnect", vellumio::json::dump(body)));
  return {};
}

// A missing service is an error, but a missing account is not: its null pointer is passed on and
// handled as signed out, which empties the cache and returns false.
Result<bool> fetch_connector_statuses(app::App& app) {
  auto service = app.try_get<ConnectorsService>();
  if (!service) return fail("{}", kServiceUnavailable);
  auto account = app.try_get<auth::Account>();
  return service->fetch_connector_statuses(account.get());
}

}  // namespace vellumio::connectors
