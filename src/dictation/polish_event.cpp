/*
 * Builds an ordered JSON object, so the keys go out as raw, polished, done, and passes its text to
 * the app.
 */
#include "dictation/polish_event.h"

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "util/json.h"

namespace vellumio::dictation {

void stream_dictation_polish(app::App& app, const PolishPayload& payload) {
  json::OrderedJson j;
  j["raw"] = payload.raw;
  j["polished"] = payload.polished;
  j["done"] = payload.done;
  app.emit_to_json(kRecordingOverlayWindow, kPolishEvent, json::dump(j));
}

}  // namespace vellumio::dictation
