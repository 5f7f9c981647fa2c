/*
 * Builds the ingest address from three environment variables and links event producers to the one
 * loop that sends their events. The sink redacts each event it accepts and queues it on a bounded
 * channel; the shipper takes it off at the other end, so a producer does not wait for the network.
 * Without an ingest configuration the shipper still runs, only to empty the channel.
 */
#include "telemetry/shipper.h"

#include <cctype>
#include <cstdlib>

#include "app_handle/app.h"
#include "auth/account.h"
#include "settings/providers.h"
#include "telemetry/install_id.h"
#include "telemetry/redact.h"
#include "telemetry/usermaven.h"
#include "util/http/http.h"
#include "util/log.h"

namespace vellumio::telemetry {
namespace {

constexpr log::Target kTarget{"vellumio_app_lib::telemetry"};

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  // A variable set to the empty text counts as unset, so it gives no configuration and no warning
  // about a malformed value.
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

}  // namespace

std::optional<std::string> ingest_token(std::string_view key, std::string_view identifier) {
  if (key.size() != kIngestKeyLength) return std::nullopt;
  // The cast matters: isalnum has undefined behaviour for a negative char, which a non-ASCII byte
  // can be.
  for (char c : key)
    if (!std::isalnum(static_cast<unsigned char>(c))) return std::nullopt;
  if (!is_uuid_text(identifier)) return std::nullopt;
  return std::string(key) + "." + std::string(identifier);
}

std::string ingest_address(std::string_view host, std::string_view token) {
  std::string base = host.find("://") == std::string_view::npos ? "https://" + std::string(host)
                                                                : std::string(host);
  while (!base.empty() && base.back() == '/') base.pop_back();
  // Trailing slashes are gone by now because kIngestPath begins with one; a host given as
  // "events.example.com/" would otherwise get two in a row.
  return base + std::string(kIngestPath) + "?token=" + std::string(token);
}

std::optional<IngestConfig> ingest_config_from_environment() {
  auto host = env("VELLUMIO_ANALYTICS_HOST");
  auto key = env("VELLUMIO_ANALYTICS_KEY");
  auto id = env("VELLUMIO_ANALYTICS_ID");
  if (!host || !key || !id) return std::nullopt;
  auto token = ingest_token(*key, *id);
  if (!token) {
    log::warn(kTarget,
              "[telemetry] analytics key or identifier malformed; analytics stay on this machine");
    return std::nullopt;
  }
  return IngestConfig{ingest_address(*host, *token), *key};
}

void run_usermaven_shipper(Receiver<AnalyticsEvent> events, std::optional<IngestConfig> ingest,
                           std::string install_id, DeviceContext context) {
  if (!ingest) {
    log::debug(kTarget, "[telemetry] analytics shipper started (no ingest configured)");
    size_t dropped = 0;
    while (auto event = events.recv()) ++dropped;
    log::debug(kTarget, "[telemetry] analytics shipper ended; {} events dropped", dropped);
    return;
  }
  log::debug(kTarget, "[telemetry] analytics shipper started");
  ShipperConfig config{std::move(*ingest), std::move(install_id), std::move(context),
                       http::url_host(settings::api_base_url())};
  ship_usermaven_events(events, config);
  log::debug(kTarget, "[telemetry] analytics shipper ended");
}

void ChannelAnalyticsSink::offer(std::string name, nlohmann::json attributes) {
  // The event's name alone: its attributes stay out of the log, as they would stay out of any
  // request.
  log::debug(kTarget, "[telemetry] analytics event {} offered", name);
  if (!switch_ || !switch_->load()) return;
  std::optional<std::string> user_id;
  if (app_ != nullptr)
    if (auto account = app_->try_get<auth::Account>())
      if (auto user = account->current_user()) user_id = std::move(user->id);
  // Must come before the hand-over, because the shipper sends the attributes as it finds them. The
  // user id was read above, at offer time, so an event keeps the user it was reported under even
  // if the account changes while it waits.
  redact_json(attributes);
  tx_.try_send(AnalyticsEvent{std::move(name), std::move(attributes), std::move(user_id)});
}

}  // namespace vellumio::telemetry
