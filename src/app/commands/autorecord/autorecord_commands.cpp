/*
 * Connects the auto-record card to its back end with three asynchronous commands that read the
 * last pending card, start it or dismiss it. The token in the card's data is what the start and
 * dismiss commands send back to say which card they mean.
 */
#include "commands/autorecord/autorecord_commands.h"

#include <nlohmann/json.hpp>

#include "app/command.h"
#include "app/command_registry.h"
#include "app_handle/app.h"
#include "autorecord/pending_cards.h"
#include "autorecord/start/start.h"
#include "util/log.h"
#include "util/wire_json.h"

namespace vellumio::commands::autorecord {

namespace {

namespace ar = vellumio::autorecord;

constexpr log::Target kTarget{"vellumio_app_lib::commands::autorecord"};

Result<std::optional<ar::CardPayload>> autorecord_pending_card(app::App& app) {
  auto cards = app.try_get<ar::PendingCards>();
  // Having no card store and having no pending card give the same empty answer, not an error.
  std::optional<ar::CardPayload> card = cards ? cards->last() : std::nullopt;
  log::info(kTarget, "[autorecord] card window asked for pending state: {}",
            card ? card->token : std::string("none"));
  return card;
}

Status autorecord_start(app::App& app, std::string token, std::string title, std::string folder) {
  return ar::start_pending_card(app, token, std::move(title), std::move(folder));
}

Status autorecord_dismiss(app::App& app, std::string token) {
  ar::dismiss_pending_card(app, token);
  // Success is answered whatever became of the token, so a dismissal has no failure to show.
  return {};
}

}  // namespace

void register_autorecord_commands(app::CommandRegistry& registry) {
  registry.add(app::async_command("autorecord_pending_card", {}, autorecord_pending_card));
  registry.add(
      app::async_command("autorecord_start", {"token", "title", "folder"}, autorecord_start));
  registry.add(app::async_command("autorecord_dismiss", {"token"}, autorecord_dismiss));
}

}  // namespace vellumio::commands::autorecord
