/*
 * A notice goes out at once and is also stored as its event name and dumped JSON in one managed
 * record; a page's request empties that record and emits its contents again in the order
 * announced.
 */
#include "startup/start_notices.h"

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app_handle/app.h"
#include "util/json.h"

namespace vellumio::startup {
namespace {

struct KeptNotices {
  std::mutex m;
  std::vector<std::pair<std::string, std::string>> notices;  // event, payload JSON
};

}  // namespace

void keep_start_notices(app::App& app) {
  auto kept = std::make_shared<KeptNotices>();
  if (!app.manage(kept)) return;  // already answering
  app.listen(std::string(kStartNoticesWantedEvent),
             [&app, weak = std::weak_ptr<KeptNotices>(kept)](std::string_view) {
               auto held = weak.lock();
               if (!held) return;
               std::vector<std::pair<std::string, std::string>> due;
               {
                 // Taken out under the lock and emitted after its release, so a notice announced
                 // during the emission cannot deadlock here.
                 std::lock_guard lock(held->m);
                 due.swap(held->notices);
               }
               for (const auto& [event, payload] : due) app.emit_json(event, payload);
             });
}

void announce_start_notice(app::App& app, std::string_view event, const nlohmann::json& payload) {
  const std::string text = json::dump(payload);
  // Kept before it is emitted, so a request arriving between the two steps may repeat the notice
  // but cannot miss it.
  if (auto kept = app.try_get<KeptNotices>()) {
    std::lock_guard lock(kept->m);
    kept->notices.emplace_back(std::string(event), text);
  }
  app.emit_json(event, text);
}

}  // namespace vellumio::startup
