/*
 * Keeps one random id stable across runs by storing it in a JSON file. The overload taking a
 * folder reads, checks and if needed replaces the id; the one without arguments resolves the
 * folder and holds the result for the process. A storage failure costs persistence only, as the
 * caller still receives an id.
 */
#include "telemetry/install_id.h"

#include <nlohmann/json.hpp>

#include "portable/portable.h"
#include "util/atomic.h"
#include "util/crypto.h"
#include "util/file.h"
#include "util/json.h"
#include "util/log.h"

namespace vellumio::telemetry {
namespace {
constexpr log::Target kTarget{"vellumio_app_lib::telemetry"};
}

bool is_uuid_text(std::string_view t) {
  // The fixed length makes the dash positions below sufficient; version and variant digits are not
  // checked.
  if (t.size() != 36) return false;
  for (size_t i = 0; i < t.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    char c = t[i];
    if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string load_or_create_install_id(const std::filesystem::path& base_dir) {
  auto path = base_dir / kTelemetryFileName;
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  auto text = read_file_if_exists(path);
  // An absent file skips this block without a warning, while a read error is handled like
  // malformed JSON.
  if (!text || *text) {
    Result<nlohmann::ordered_json> parsed =
        text ? json::parse_ordered(**text) : Result<nlohmann::ordered_json>(fail(text.error()));
    if (parsed && parsed->is_object()) {
      // Taking over the whole document carries its other members, in their order, into the rewrite
      // below.
      doc = std::move(*parsed);
      auto it = doc.find("install_id");
      if (it != doc.end() && it->is_string() && is_uuid_text(it->get<std::string>()))
        return it->get<std::string>();
    } else {
      log::warn(kTarget, "[telemetry] {} is unreadable; writing a new install id", path.string());
    }
  }
  std::string id = crypto::uuid_v4();
  doc["install_id"] = id;
  std::error_code mk;
  // The error code is not examined: a folder that could not be made surfaces as the failed write.
  std::filesystem::create_directories(base_dir, mk);
  if (auto w = atomic_write(path, doc.dump(2)); !w)
    log::warn(kTarget, "[telemetry] failed to store the install id in {}: {}", path.string(),
              w.error().message());
  return id;
}

const std::string& load_or_create_install_id() {
  // Static initialization runs once even with concurrent first callers, so the fallback id also
  // stays the same for all.
  static const std::string id = [] {
    auto base = portable::resolve_app_data_dir();
    if (base) return load_or_create_install_id(*base);
    log::warn(kTarget, "[telemetry] {}; the install id lasts this run only",
              base.error().message());
    return crypto::uuid_v4();
  }();
  return id;
}

}  // namespace vellumio::telemetry
