#include "tray/overlay.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "app/app.h"

namespace vellumio::tray {

void emit_mic_level(app::App& app, const std::vector<float>& levels) {
  nlohmann::json values = nlohmann::json::array();
  for (float v : levels) values.push_back(std::isfinite(v) ? nlohmann::json(v) : nlohmann::json());
  app.emit("mic-level", values);
}

}  // namespace vellumio::tray
