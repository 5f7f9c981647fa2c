/*
 * Prepares a streamed dictation rewrite for the overlay: the payload is copied, its `polished`
 * text loses the zero-width characters, and the copy goes out as JSON to that one window.
 */
#include "actions/routing/polish.h"

#include <array>
#include <boost/pfr.hpp>
#include <nlohmann/json.hpp>

#include "app_handle/app.h"
#include "util/json.h"
#include "util/wire_json.h"

namespace vellumio::actions {
namespace {

// U+200B, U+200C, U+200D and U+FEFF in UTF-8.
constexpr std::array<std::string_view, 4> kZeroWidth{"\u200B", "\u200C", "\u200D", "\uFEFF"};

}  // namespace

std::string strip_zero_width(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    bool skipped = false;
    for (auto z : kZeroWidth) {
      if (text.substr(i).starts_with(z)) {
        i += z.size();
        skipped = true;
        break;
      }
    }
    if (!skipped) out.push_back(text[i++]);
  }
  return out;
}

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(DictationPolishPayload);

std::string polish_payload_json(const DictationPolishPayload& payload) {
  DictationPolishPayload shown = payload;
  shown.polished = strip_zero_width(payload.polished);
  return wire::dump(shown);
}

void stream_dictation_polish(app::App& app, const DictationPolishPayload& payload) {
  app.emit_to_json(kRecordingOverlayWindow, kPolishEvent, polish_payload_json(payload));
}

}  // namespace vellumio::actions
