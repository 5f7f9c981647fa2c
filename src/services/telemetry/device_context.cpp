#include "telemetry/device_context.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "util/version.h"

namespace vellumio::telemetry {
namespace {

std::string first_env(std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (const char* v = std::getenv(n); v != nullptr && *v != '\0') return v;
  return {};
}

DeviceContext compute() {
  DeviceContext c;
  c.app_name = "Vellumio";
  c.app_version = std::string(mcp_core::kProgramVersion);
  utsname u{};
  if (::uname(&u) == 0) {
    c.os = u.sysname;
    c.os_version = u.release;
    c.arch = u.machine;
  }
  c.locale = first_env({"LC_ALL", "LC_MESSAGES", "LANG"});
  return c;
}

}  // namespace

nlohmann::json DeviceContext::to_json() const {
  return {{"app_name", app_name}, {"app_version", app_version}, {"os", os},
          {"os_version", os_version}, {"arch", arch}, {"locale", locale}};
}

const DeviceContext& device_context() {
  static const DeviceContext context = compute();
  return context;
}

}  // namespace vellumio::telemetry
