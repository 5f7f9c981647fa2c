// The product-analytics shipper's sending side: one POST per queued event to the analytics
// service's server-to-server event address, in queue order, without retry, batching or
// persistence. An event whose request fails is gone; the next one is sent all the same.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "telemetry/device_context.h"
#include "telemetry/shipper.h"
#include "util/channel.h"
#include "util/error.h"

namespace vellumio::telemetry {

inline constexpr std::string_view kUsermavenSource = "vellumio-desktop";
inline constexpr auto kUsermavenTimeout = std::chrono::seconds(10);

struct ShipperConfig {
  IngestConfig ingest;     // the address (with its token) and the key on its own
  std::string install_id;  // the anonymous id of every event
  DeviceContext context;   // a copy
  std::string web_host;    // host of the page addresses ("url", "doc_host")
};

// "/desktop/<page>" for "page_viewed" whose attributes hold a text under "page", "/desktop" for
// any other "page_viewed", "/desktop/<name>" for every other event.
std::string usermaven_page_path(std::string_view name, const nlohmann::json& attributes);

// An object as it is, {"value": <it>} for any other non-null value, {} for null.
nlohmann::json usermaven_event_attributes(const nlohmann::json& attributes);

// The request body of one event, its fresh event id and current time given.
nlohmann::json usermaven_body(const AnalyticsEvent& event, const ShipperConfig& config,
                              std::string event_id, std::string utc_time);

// The kind of a failed send, in words that never carry the request's address (the address
// holds the key and the server token, and a transport error's text often repeats it).
std::string_view ingest_failure_kind(const Error& error);

// Sends every event the channel delivers until it closes.
void ship_usermaven_events(Receiver<AnalyticsEvent>& events, const ShipperConfig& config);

}  // namespace vellumio::telemetry
