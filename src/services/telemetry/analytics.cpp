/*
 * Passes each analytics event to the sink of the managed telemetry state, dropping it silently
 * when state or sink is absent, and stores events for the recording sink.
 */
#include "telemetry/analytics.h"

#include <nlohmann/json.hpp>

#include "app_handle/app.h"

namespace vellumio::telemetry {

void track_event(const TelemetryState& state, std::string_view name, nlohmann::json attributes) {
  if (AnalyticsSink* sink = state.sink()) sink->offer(std::string(name), std::move(attributes));
}

void track_app_event(app::App& app, std::string_view name, nlohmann::json attributes) {
  if (auto state = app.try_get<TelemetryState>()) track_event(*state, name, std::move(attributes));
}

void RecordingAnalyticsSink::offer(std::string name, nlohmann::json attributes) {
  std::lock_guard lock(m_);
  events_.push_back({std::move(name), attributes.dump()});
}

std::vector<RecordedAnalyticsEvent> RecordingAnalyticsSink::events() const {
  // The copy is made under the lock, so callers can read it while other threads keep offering
  // events.
  std::lock_guard lock(m_);
  return events_;
}

}  // namespace vellumio::telemetry
