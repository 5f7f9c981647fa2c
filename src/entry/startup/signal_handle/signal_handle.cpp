#include "startup/signal_handle/signal_handle.h"

#include <nlohmann/json.hpp>
#include <thread>

#include "app/command.h"
#include "app_handle/app.h"
#include "auth/service.h"
#include "managers/audio.h"
#include "shortcut/cancel.h"
#include "transcription_coordinator/coordinator.h"
#include "tray/tray.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"
#include "vault/cache/url.h"

namespace vellumio::startup::signal_handle {
namespace {

constexpr log::Target kSignalTarget{"vellumio_app_lib::signal_handle"};
constexpr log::Target kAppTarget{"vellumio_app_lib"};

using transcription_coordinator::TranscriptionCoordinator;

bool has_arg(const std::vector<std::string>& args, std::string_view wanted) {
  for (const auto& a : args)
    if (a == wanted) return true;
  return false;
}

// The second-launch switches and the mini bar send a toggle press.
void send_toggle(app::App& app, std::string_view binding_id, std::string_view source) {
  auto coordinator = app.try_get<TranscriptionCoordinator>();
  if (!coordinator) {
    log::warn(kSignalTarget, "TranscriptionCoordinator not initialized");
    return;
  }
  coordinator->send_input(binding_id, source, true, false);
}

// The sign-in link, whatever the case of its scheme, host and path; a trailing "/" counts.
bool is_sign_in_link(std::string_view url) {
  std::string head = text::ascii_lower(url.substr(0, url.find_first_of("?#")));
  return head == kSignInLink || head == std::string(kSignInLink) + "/";
}

// The first `state` member of the link's query, as written.
std::optional<std::string_view> state_of(std::string_view url) {
  size_t q = url.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = url.substr(q + 1);
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view member = query.substr(0, amp);
    if (member.starts_with("state=")) return member.substr(6);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> first_deep_link_arg(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a.starts_with(kSchemePrefix)) return a;
  return std::nullopt;
}

void on_second_instance(app::App& app, const std::vector<std::string>& args,
                        const std::filesystem::path&) {
  if (auto url = first_deep_link_arg(args)) {
    forward_deep_link(app, *url);
    tray::show_main_window(app);
    return;
  }
  if (has_arg(args, "--toggle-transcription")) return send_toggle(app, "transcribe", "CLI");
  if (has_arg(args, "--toggle-post-process"))
    return send_toggle(app, "transcribe_with_post_process", "CLI");
  if (has_arg(args, "--cancel")) return shortcut::cancel_active_operation(app);
  tray::show_main_window(app);
}

void forward_deep_link(app::App& app, std::string_view url) {
  // Callbacks carry codes in the query and tokens in the fragment: neither reaches the log.
  std::string_view shown = url.substr(0, url.find_first_of("?#"));
  log::info(kAppTarget, "Deep link received: {}", shown);
  if (is_sign_in_link(url)) {
    // Anything can open a link of the program's scheme: a sign-in link is honoured only as the
    // answer to a sign-in this program started, and only once.
    auto service = app.try_get<auth::AuthService>();
    auto state = state_of(url);
    if (!service || !state || !service->consume_pending_sign_in(*state)) {
      log::warn(kAppTarget, "[auth] dropped sign-in link without a pending sign-in");
      return;
    }
  }
  app.emit(kDeepLinkEvent, nlohmann::json(std::string(url)));
}

void delayed_deep_link_forward(app::App& app, std::string url, const Sleep& sleep) {
  if (sleep)
    sleep(kDelayedForward);
  else
    std::this_thread::sleep_for(kDelayedForward);
  forward_deep_link(app, url);
}

void on_deep_link_opened(app::App& app, std::string_view payload_json) {
  auto payload = json::parse(payload_json);
  if (!payload || !payload->is_array()) return;
  std::vector<std::string> urls;
  for (const auto& item : *payload) {
    if (!item.is_string()) return;
    auto parsed = vault::cache::parse_url(item.get<std::string>());
    if (!parsed) return;
    urls.push_back(vault::cache::serialize_url(*parsed));
  }
  for (const auto& url : urls) forward_deep_link(app, url);
}

void toggle_dictation_from_minibar(app::App& app) {
  // The bar's and the overlay's button stop whichever dictation records, as its own shortcut
  // would (a press of another binding's is ignored while one records); idle, it starts a plain
  // dictation.
  std::string binding = "transcribe";
  if (auto recording = app.try_get<managers::AudioRecordingManager>())
    if (auto running = recording->recording_binding()) binding = std::move(*running);
  send_toggle(app, binding, "minibar");
}

void register_signal_handle_commands(app::CommandRegistry& registry) {
  registry.add(app::sync_command("toggle_dictation_from_minibar", {}, [](app::App& app) -> Status {
    toggle_dictation_from_minibar(app);
    return {};
  }));
}

}  // namespace vellumio::startup::signal_handle
