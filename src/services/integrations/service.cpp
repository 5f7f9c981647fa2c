#include "integrations/service.h"

namespace vellumio::integrations {

std::optional<std::string> IntegrationsService::last_event() const {
  std::lock_guard l(mutex_);
  return last_event_;
}

void IntegrationsService::set_last_event(std::optional<std::string> event) {
  std::lock_guard l(mutex_);
  last_event_ = std::move(event);
}

}  // namespace vellumio::integrations
