// The settings store the agent's program tests start the program with: the chat model is
// `model` of a "custom" provider at `base_url` (a loopback stand-in).
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "settings/app_settings.h"
#include "support/headless_program.h"
#include "support/temp_dir.h"

namespace vellumio::commands::agent::testing {

inline void write_chat_model_settings(
    const vellumio::testing::HeadlessProgram& program, const std::string& base_url,
    const std::string& model, const std::function<void(settings::AppSettings&)>& more = {}) {
  settings::AppSettings s = settings::get_default_settings();
  settings::PostProcessProvider p;
  p.id = "custom";
  p.label = "Custom";
  p.base_url = base_url;
  p.requires_api_key = false;
  s.post_process_providers = {p};
  s.post_process_provider_id = "custom";
  s.meeting_processing_provider_id.reset();
  s.post_process_models = {{"custom", model}};
  if (more) more(s);
  vellumio::testing::write_file(
      program.data_home() / "com.vellumio.desktop" / "settings_store.json",
      nlohmann::json{{"settings", settings::encode_settings(s)}}.dump());
}

}  // namespace vellumio::commands::agent::testing
