// The one seam through which every area reports a product-analytics event.
//
// Areas call track_app_event (or track_event when they hold the state): fire and forget, never
// blocking, never failing. The events go to the sink of the managed TelemetryState; without that
// state (it is managed only once telemetry is set up at start-up) the event is dropped. The sink
// owns everything past the hand-over: honouring the user's analytics choice, attaching the
// signed-in user's id, redacting the attributes and offering the event to the shipper's bounded
// queue without waiting (a full or closed queue drops it). Tests manage a state over
// RecordingAnalyticsSink and read what arrived, whatever the telemetry mode.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace vellumio::app {
class App;
}

namespace vellumio::telemetry {

class AnalyticsSink {
 public:
  virtual ~AnalyticsSink() = default;
  // `attributes` is a JSON object. Must not block or fail; may be called from any thread.
  virtual void offer(std::string name, nlohmann::json attributes) = 0;
};

// The telemetry mode byte: 0 off, 1 errors only, 2 full.
inline constexpr uint8_t kTelemetryOff = 0;
inline constexpr uint8_t kTelemetryErrorsOnly = 1;
inline constexpr uint8_t kTelemetryFull = 2;

// The analytics switch: on exactly while the telemetry mode is full. The production sink reads
// it for every event; an event offered while it is off is dropped before the queue.
using AnalyticsSwitch = std::shared_ptr<std::atomic<bool>>;
inline bool analytics_on_for(uint8_t mode) { return mode == kTelemetryFull; }
inline AnalyticsSwitch make_analytics_switch(uint8_t mode) {
  return std::make_shared<std::atomic<bool>>(analytics_on_for(mode));
}

// Managed state: the program's telemetry, built once at start-up. The mode byte and the
// analytics switch are shared with their readers (the switch with the production sink); the
// crash-reporter slot stays empty until a crash reporter exists.
class TelemetryState {
 public:
  explicit TelemetryState(std::shared_ptr<AnalyticsSink> sink) : sink_(std::move(sink)) {}
  TelemetryState(app::App* app, std::string install_id, uint8_t mode,
                 std::shared_ptr<AnalyticsSink> sink, AnalyticsSwitch analytics_switch = nullptr)
      : app_(app),
        install_id_(std::move(install_id)),
        mode_(std::make_shared<std::atomic<uint8_t>>(mode)),
        sink_(std::move(sink)),
        analytics_switch_(std::move(analytics_switch)) {}

  AnalyticsSink* sink() const { return sink_.get(); }
  app::App* app() const { return app_; }
  const std::string& install_id() const { return install_id_; }
  std::shared_ptr<std::atomic<uint8_t>> mode() const { return mode_; }
  // Empty for a state built without one (tests over the recording sink).
  const AnalyticsSwitch& analytics_switch() const { return analytics_switch_; }
  // Writes the mode byte and keeps the switch in step with it.
  void set_mode(uint8_t mode) {
    mode_->store(mode);
    if (analytics_switch_) analytics_switch_->store(analytics_on_for(mode));
  }

  std::mutex crash_reporter_mutex;
  std::shared_ptr<void> crash_reporter;  // guarded by crash_reporter_mutex; empty

 private:
  app::App* app_ = nullptr;
  std::string install_id_;
  std::shared_ptr<std::atomic<uint8_t>> mode_ = std::make_shared<std::atomic<uint8_t>>(0);
  std::shared_ptr<AnalyticsSink> sink_;
  AnalyticsSwitch analytics_switch_;
};

// Hands the event to the state's sink (a state without a sink drops it).
void track_event(const TelemetryState& state, std::string_view name, nlohmann::json attributes);
// The same through the application's managed state; dropped when telemetry is not set up.
void track_app_event(app::App& app, std::string_view name, nlohmann::json attributes);

// Keeps every offered event, for tests: its name and its attributes as compact JSON text.
struct RecordedAnalyticsEvent {
  std::string name;
  std::string attributes_json;
  bool operator==(const RecordedAnalyticsEvent&) const = default;
};
class RecordingAnalyticsSink final : public AnalyticsSink {
 public:
  void offer(std::string name, nlohmann::json attributes) override;
  std::vector<RecordedAnalyticsEvent> events() const;

 private:
  mutable std::mutex m_;
  std::vector<RecordedAnalyticsEvent> events_;  // guarded by m_
};

}  // namespace vellumio::telemetry
