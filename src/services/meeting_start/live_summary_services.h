// The program's services for a meeting's live summary thread: the settings store, the
// meeting-processing credential, the model call through the processing templates and the
// front-end's events.
#pragma once

#include "llm/live_summary.h"

namespace vellumio::app {
class App;
}

namespace vellumio::meeting_start {

// REQUIRES: `app` outlives every loop that uses the services.
llm::LiveSummaryServices live_summary_services(app::App& app, const db::MeetingDatabase& db);

}  // namespace vellumio::meeting_start
