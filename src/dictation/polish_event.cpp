#include "dictation/polish_event.h"

#include <nlohmann/json.hpp>

#include "markdown/events.h"
#include "util/json.h"

namespace vellumio::dictation {

void stream_dictation_polish(markdown::EventSink& sink, const PolishPayload& payload) {
  json::OrderedJson j;
  j["raw"] = payload.raw;
  j["polished"] = payload.polished;
  j["done"] = payload.done;
  (void)markdown::emit_event(sink, kPolishEvent, json::dump(j));
}

}  // namespace vellumio::dictation
