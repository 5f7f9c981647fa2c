/*
 * Binds the application's settings, credential, model call and events to callbacks that a live
 * summary can call later, with the settings read anew on each call.
 */
#include "meeting_start/live_summary_services.h"

#include "app_handle/app.h"
#include "processing/processing.h"
#include "settings/store.h"

namespace vellumio::meeting_start {

llm::LiveSummaryServices live_summary_services(app::App& app, const db::MeetingDatabase& db) {
  llm::LiveSummaryServices s;
  s.database = db;
  s.settings = [] { return settings::get_settings(); };
  s.api_key = [&app](const settings::AppSettings& settings) {
    return processing::processing_api_key(app, settings);
  };
  // The database handle is copied into both lambdas, so the callback does not depend on the
  // caller's `db`.
  s.model = [db](const llm::LiveSummaryCall& call) {
    return llm::call_live_summary_model([db] { return db.user_data_dir(); }, call);
  };
  s.emit = [&app](std::string_view event, std::string_view payload) {
    app.emit_json(event, payload);
  };
  return s;
}

}  // namespace vellumio::meeting_start
