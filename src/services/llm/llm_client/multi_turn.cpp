/*
 * Copies the conversation turn by turn into one request body, in the caller's order, and hands it
 * to send_chat_request, whose result is returned unchanged. The provider and model together decide
 * whether system turns are marked for caching. Roles and an empty list are not checked here.
 */
#include "llm/llm_client/multi_turn.h"

#include <fmt/format.h>

#include "llm/chat_completion.h"
#include "llm/http_client.h"
#include "settings/types.h"
#include "util/http/http.h"
#include "util/log.h"

namespace vellumio::llm::llm_client {
namespace {

const log::Target kLog{"vellumio_app_lib::llm_client"};

}  // namespace

Result<std::optional<std::string>> chat_multi_turn(const settings::PostProcessProvider& provider,
                                                   std::string_view api_key, std::string_view model,
                                                   const std::vector<ChatTurn>& messages,
                                                   std::stop_token stop) {
  // The address only: a gateway key may sit in its query, and headers are never logged.
  log::debug(kLog, "Sending multi-turn chat request to: {}",
             http::url_for_log(llm::chat_endpoint(provider)));
  const bool cache_system = llm::detect_provider_flavor(provider, model);
  llm::ChatCompletionRequest body;
  body.model = std::string(model);
  body.messages.reserve(messages.size());
  for (const auto& m : messages) {
    llm::ChatRequestMessage out{m.role, m.content};
    // Content is either plain text or a list of parts, and only a part can carry the cache mark,
    // the true here. Each system turn is converted, not just the first; "System" would stay plain
    // text.
    if (cache_system && m.role == "system")
      out.content = std::vector<llm::ContentPart>{{"text", m.content, true}};
    body.messages.push_back(std::move(out));
  }
  // Set for the managed provider alone, so other providers do not receive this extra field.
  if (provider.managed_by_vellumio) body.service = "llm";
  return llm::send_chat_request(provider, api_key, body, std::move(stop));
}

}  // namespace vellumio::llm::llm_client
