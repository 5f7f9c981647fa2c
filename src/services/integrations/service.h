// The integrations service: the last integration event the program was told about (by the
// integrations deep link), for the integration commands. Registered as managed state. The
// commands and the deep-link handler come with the integrations code.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace vellumio::app {
class App;
}

namespace vellumio::integrations {

class IntegrationsService {
 public:
  explicit IntegrationsService(app::App& app) : app_(app) {}
  IntegrationsService(const IntegrationsService&) = delete;
  IntegrationsService& operator=(const IntegrationsService&) = delete;

  // None until an integration event arrives.
  std::optional<std::string> last_event() const;
  void set_last_event(std::optional<std::string> event);

  app::App& app() const { return app_; }

 private:
  app::App& app_;
  mutable std::mutex mutex_;
  std::optional<std::string> last_event_;  // guarded by mutex_
};

}  // namespace vellumio::integrations
