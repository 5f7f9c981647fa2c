/*
 * Builds the connector HTTP client and keeps two in-memory snapshots, the connection statuses and
 * the last usage. Writers replace a whole snapshot under its mutex and readers get a copy, so no
 * caller holds a reference into guarded state. Nothing here sends a request; whoever fetched the
 * data hands it in.
 */
#include "connectors/service.h"

#include <exception>

#include "settings/providers.h"
#include "util/http/http.h"
#include "util/text.h"

namespace vellumio::connectors {

Result<std::shared_ptr<http::Client>> build_connector_client() {
  // An exception thrown while the client is built becomes an error result, so callers need no try
  // block.
  try {
    http::ClientOptions o;
    o.timeouts.total = std::chrono::duration_cast<std::chrono::milliseconds>(
        kConnectorClientTimeout);
    return std::make_shared<http::Client>(std::move(o));
  } catch (const std::exception& e) {
    return std::unexpected(Error(e.what()).context("build connector http client"));
  }
}

ConnectorsService::ConnectorsService(std::shared_ptr<http::Client> client,
                                     std::function<std::string()> base_url)
    : client_(std::move(client)), base_url_(std::move(base_url)) {}

std::string ConnectorsService::base_url() const {
  return base_url_ ? base_url_() : settings::api_base_url();
}

std::optional<std::vector<ConnectorStatus>> ConnectorsService::cached_statuses() const {
  std::lock_guard l(statuses_mutex_);
  return statuses_;
}

std::optional<std::vector<std::string>> ConnectorsService::active_connector_toolkits() const {
  // Filtering works on a copy, after the mutex has been released.
  auto statuses = cached_statuses();
  // No list yet stays distinct from a list without active entries, which gives an empty vector.
  if (!statuses) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& s : *statuses)
    if (text::ascii_lower(s.status) == "active") out.push_back(s.toolkit);
  return out;
}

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

}  // namespace vellumio::connectors
