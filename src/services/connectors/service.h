// The connectors service: the one HTTP client for every request under "/api/connectors/" and
// the connection states the product's cloud reported last. One instance lives for the program's
// life as managed state; routines, chat and the agent read the connected toolkits from its
// cache without a network request.
//
// `statuses` and `last_usage` each have their own mutex, held only while copying or replacing
// and never across a request; no operation holds both, so no lock order arises.
//
// Errors of the cloud calls carry one message each — "connectors/<name> request" (the
// transport's error as its cause), "connectors/<name> <status> <reason>: <body>",
// "connectors/<name> decode" or "not signed in" — and the commands show that message only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/usage.h"
#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio::app {
class App;
}
namespace vellumio::auth {
class Account;
}
namespace vellumio::http {
class Client;
struct Request;
struct Response;
}  // namespace vellumio::http

namespace vellumio::connectors {

// The service's client carries this overall limit; each request of the connection commands
// sets its own, shorter one.
inline constexpr std::chrono::seconds kConnectorClientTimeout{60};
inline constexpr std::chrono::seconds kConnectorRequestTimeout{20};
inline constexpr std::string_view kNotSignedIn = "not signed in";
// What every connector operation answers when start-up could not build the service.
inline constexpr std::string_view kServiceUnavailable =
    "Connectors are unavailable in this session.";

// One toolkit's connection state as the cloud reports it, fields in the order written back.
struct ConnectorStatus {
  std::string toolkit;  // "GMAIL", ...
  std::string display_name;
  std::string auth;          // the cloud's authentication scheme, passed through
  std::string provisioning;  // the cloud's provisioning mode, passed through
  bool configured = false;   // false: offered, but cannot be connected now
  bool needs_user_api_key = false;
  std::optional<std::string> connected_account_id;
  std::string status;  // as sent: "ACTIVE", "INITIATED", ..., "UNKNOWN"

  bool operator==(const ConnectorStatus&) const = default;
};
VELLUMIO_WIRE_RECORD(ConnectorStatus, toolkit, display_name, auth, provisioning, configured,
                     needs_user_api_key, connected_account_id, status)
VELLUMIO_WIRE_NOTES(
    ConnectorStatus,
    {"configured",
     " False when the cloud has no authentication configuration for this toolkit: it is "
     "offered but cannot be connected for now."},
    {"needs_user_api_key",
     " True when connecting asks the user for an API key: the toolkit takes a key and the "
     "program's cloud holds none for it."},
    {"status",
     " One of \"ACTIVE\", \"INITIATED\", \"EXPIRED\", \"FAILED\", \"INACTIVE\", "
     "\"NOT_CONNECTED\", or \"UNKNOWN\" when Composio could not be reached."})
// The pages' type has always had the key as one that may be missing; a bool is written
// whatever its value, so this only keeps that type as it was.
VELLUMIO_WIRE_OMITTED_WHEN_EMPTY(ConnectorStatus, "needs_user_api_key")

// The list answer's body: an object whose `toolkits` holds the statuses, each an object or an
// array of the eight values in field order. Missing fields are "missing field `x`", a field
// given twice "duplicate field `x`"; `needs_user_api_key` is false when absent and
// `connected_account_id` none when absent or null; other keys are ignored.
Result<std::vector<ConnectorStatus>> parse_connector_list(std::string_view body);
// A status as the front-end receives it (fields in order, the account id null when none).
std::string connector_status_json(const ConnectorStatus& status);
std::string connector_statuses_json(const std::vector<ConnectorStatus>& statuses);

// A client with the 60 s overall limit; the error "build connector http client" (with the
// cause) when one cannot be made.
Result<std::shared_ptr<http::Client>> build_connector_client();

// Sends `request` with "Authorization: Bearer <token>" and gives the answer whatever its
// status; an answer whose body was lost comes back with `body_error` set. Errors are the
// transport's own.
Result<http::Response> send_with_bearer(const http::Client& client, http::Request request,
                                        std::string_view token);
// Sends `request` (already carrying its URL and body) with "Authorization: Bearer <token>" and
// answers only a 2xx response; the errors "connectors/<name> request" and
// "connectors/<name> <status>: <body>".
Result<http::Response> send_connector_request(const http::Client& client, std::string_view name,
                                              http::Request request, std::string_view token);

class ConnectorsService {
 public:
  // `base_url` gives the product cloud's address for each request; empty: the configured one
  // (settings::api_base_url, read afresh every time). `request_timeout` bounds each request of
  // the connection commands, whatever the client's own limit.
  explicit ConnectorsService(std::shared_ptr<http::Client> client,
                             std::function<std::string()> base_url = {},
                             std::chrono::milliseconds request_timeout = kConnectorRequestTimeout);
  ConnectorsService(const ConnectorsService&) = delete;
  ConnectorsService& operator=(const ConnectorsService&) = delete;

  const http::Client& client() const { return *client_; }
  std::string base_url() const;

  // A copy of the last fetched list; none until the first completed refresh.
  std::optional<std::vector<ConnectorStatus>> cached_statuses() const;
  // The toolkit of every cached status whose `status` is "active" in any letter case, in cache
  // order; none until the first completed refresh.
  std::optional<std::vector<std::string>> active_connector_toolkits() const;
  void replace_statuses(std::vector<ConnectorStatus> statuses);

  // The quota the last successful tool call reported, if any.
  std::optional<ConnectorUsage> last_usage() const;
  void record_usage(ConnectorUsage usage);

  // Refreshes the cached statuses from the cloud: true when fetched and stored, false when
  // nobody is signed in (`account` null or without a token; the cache becomes an empty list).
  Result<bool> fetch_connector_statuses(auth::Account* account);
  // Starts connecting `toolkit`: the address the user should open, or none when no browser
  // step is needed. `api_key` is sent as given (null when none).
  Result<std::optional<std::string>> connect(auth::Account* account, std::string_view toolkit,
                                             const std::optional<std::string>& api_key) const;
  Status disconnect(auth::Account* account, std::string_view connected_account_id) const;

 private:
  Result<http::Response> post(auth::Account* account, std::string_view name,
                              std::string body) const;
  http::Request with_request_timeout(http::Request request) const;

  std::shared_ptr<http::Client> client_;
  std::function<std::string()> base_url_;
  std::chrono::milliseconds request_timeout_;
  mutable std::mutex statuses_mutex_;
  std::optional<std::vector<ConnectorStatus>> statuses_;  // guarded by statuses_mutex_
  mutable std::mutex usage_mutex_;
  std::optional<ConnectorUsage> last_usage_;  // guarded by usage_mutex_
};

// The access token for a cloud call, none when signed out (or when `account` is null).
std::optional<std::string> access_token_of(auth::Account* account);

// The refresh through the application's managed state: the service's and the account's. An
// error when the service was not registered.
Result<bool> fetch_connector_statuses(app::App& app);

}  // namespace vellumio::connectors
