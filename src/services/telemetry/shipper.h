// The analytics hand-over: a bounded channel from every event producer to one shipper task, and
// the ingest address the shipper sends to.
//
// The ingest service's host, its 10-character key and the 36-character identifier are
// configuration (VELLUMIO_ANALYTICS_HOST, VELLUMIO_ANALYTICS_KEY, VELLUMIO_ANALYTICS_ID); none is
// built into the program. Without all three (or with a key or identifier of the wrong form)
// there is no ingest address: the shipper drains the channel and drops every event, and nothing
// leaves the machine.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "telemetry/device_context.h"
#include "util/channel.h"

namespace vellumio::telemetry {

inline constexpr size_t kAnalyticsChannelCapacity = 256;
inline constexpr std::string_view kIngestPath = "/api/v1/s2s/event";
inline constexpr size_t kIngestKeyLength = 10;

// One queued event. It names the signed-in user by id alone: the e-mail address never goes
// into analytics.
struct AnalyticsEvent {
  std::string name;
  nlohmann::json attributes;           // an object, already redacted
  std::optional<std::string> user_id;  // none when nobody is signed in
};

// The channel producers offer to without waiting (a full channel drops the event).
inline std::pair<Sender<AnalyticsEvent>, Receiver<AnalyticsEvent>> make_analytics_channel() {
  return bounded_channel<AnalyticsEvent>(kAnalyticsChannelCapacity);
}

struct IngestConfig {
  std::string address;  // "<base>/api/v1/s2s/event?token=<key>.<identifier>"
  std::string key;      // the 10-character key on its own
};

// "<key>.<identifier>", 47 characters, or nothing when the key is not 10 characters of letters
// and digits or the identifier is not a 36-character UUID.
std::optional<std::string> ingest_token(std::string_view key, std::string_view identifier);
// The address for a host ("events.example.com", or a base with its scheme) and token; a host
// without a scheme is reached over HTTPS.
std::string ingest_address(std::string_view host, std::string_view token);
// From the three variables; nothing when one is missing or malformed (a malformed one is
// logged once as a warning, without its value).
std::optional<IngestConfig> ingest_config_from_environment();

// The shipper task: takes events until the channel closes. With an ingest address each is sent
// (usermaven.h); without one every event is dropped and nothing leaves the machine.
void run_usermaven_shipper(Receiver<AnalyticsEvent> events, std::optional<IngestConfig> ingest,
                           std::string install_id, DeviceContext context);

}  // namespace vellumio::telemetry

#include "telemetry/analytics.h"

namespace vellumio::telemetry {

// The production sink: drops the event while the analytics switch is off (or when there is
// none), else attaches the signed-in user's id (found through `app`'s account service, when
// both exist), redacts the attributes and offers the event to the shipper's channel without
// waiting; a full or closed channel drops it. Nothing is logged for a dropped event.
class ChannelAnalyticsSink final : public AnalyticsSink {
 public:
  ChannelAnalyticsSink(Sender<AnalyticsEvent> tx, AnalyticsSwitch analytics_switch,
                       app::App* app = nullptr)
      : tx_(std::move(tx)), switch_(std::move(analytics_switch)), app_(app) {}
  // Names the event at debug level on the caller's thread, before the command that reported it
  // answers and whatever the switch says, so that a run of the program can be checked for the
  // events it reported.
  void offer(std::string name, nlohmann::json attributes) override;

 private:
  Sender<AnalyticsEvent> tx_;
  AnalyticsSwitch switch_;
  app::App* app_;
};

}  // namespace vellumio::telemetry
