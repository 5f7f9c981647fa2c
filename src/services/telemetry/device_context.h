// The description of the program and the system it runs on that the panic hook and the analytics
// shipper attach to what they report. Computed once per process, on first use.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace vellumio::telemetry {

struct DeviceContext {
  std::string app_name;     // "Vellumio"
  std::string app_version;  // the build's version
  std::string os;           // the kernel's name ("Linux")
  std::string os_version;   // the kernel's release
  std::string arch;         // the machine ("x86_64")
  std::string locale;       // LC_ALL / LC_MESSAGES / LANG, or "" when none is set

  // {"app_name":…, "app_version":…, "os":…, "os_version":…, "arch":…, "locale":…}
  nlohmann::json to_json() const;
};

// The process-wide context; the same object on every call.
const DeviceContext& device_context();

}  // namespace vellumio::telemetry
