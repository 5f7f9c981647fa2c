// The connectors service: the one HTTP client for every request under "/api/connectors/" and
// the connection states the product's cloud reported last. One instance lives for the program's
// life as managed state; routines, chat and the agent read the connected toolkits from its
// cache without a network request.
//
// `statuses` and `last_usage` each have their own mutex, held only while copying or replacing
// and never across a request; no operation holds both, so no lock order arises.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "connectors/usage.h"
#include "util/error.h"

namespace vellumio::http {
class Client;
}

namespace vellumio::connectors {

// The service's client carries this overall limit; each request of the connection commands
// sets its own, shorter one.
inline constexpr std::chrono::seconds kConnectorClientTimeout{60};
inline constexpr std::chrono::seconds kConnectorRequestTimeout{20};

// One toolkit's connection state as the cloud reports it, fields in the order written back.
struct ConnectorStatus {
  std::string toolkit;       // "GMAIL", ...
  std::string display_name;
  std::string auth;          // the cloud's authentication scheme, passed through
  std::string provisioning;  // the cloud's provisioning mode, passed through
  bool configured = false;   // false: offered, but cannot be connected now
  bool needs_user_api_key = false;
  std::optional<std::string> connected_account_id;
  std::string status;  // as sent: "ACTIVE", "INITIATED", ..., "UNKNOWN"

  bool operator==(const ConnectorStatus&) const = default;
};

// A client with the 60 s overall limit; the error "build connector http client" (with the
// cause) when one cannot be made.
Result<std::shared_ptr<http::Client>> build_connector_client();

class ConnectorsService {
 public:
  // `base_url` gives the product cloud's address for each request; empty: the configured one
  // (settings::api_base_url, read afresh every time).
  explicit ConnectorsService(std::shared_ptr<http::Client> client,
                             std::function<std::string()> base_url = {});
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

 private:
  std::shared_ptr<http::Client> client_;
  std::function<std::string()> base_url_;
  mutable std::mutex statuses_mutex_;
  std::optional<std::vector<ConnectorStatus>> statuses_;  // guarded by statuses_mutex_
  mutable std::mutex usage_mutex_;
  std::optional<ConnectorUsage> last_usage_;  // guarded by usage_mutex_
};

}  // namespace vellumio::connectors
