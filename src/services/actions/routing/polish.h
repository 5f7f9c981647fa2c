// The rewrite of a dictation as the recording overlay shows it while it streams in, and the
// clean-up every rewrite gets.
#pragma once

#include <string>
#include <string_view>

#include "llm/dictation_polish.h"

namespace vellumio::app {
class App;
}

namespace vellumio::actions {

inline constexpr std::string_view kPolishEvent = "dictation:polish";
inline constexpr std::string_view kRecordingOverlayWindow = "recording_overlay";

// The payload of "dictation:polish", written with its keys in this order.
using llm::DictationPolishPayload;

// `text` without U+200B, U+200C, U+200D and U+FEFF, wherever they stand.
std::string strip_zero_width(std::string_view text);

// {"raw","polished","done"} with the zero-width characters removed from `polished`.
std::string polish_payload_json(const DictationPolishPayload& payload);

// Emits polish_payload_json to the recording overlay window only. A failed emit is not
// reported: the overlay is a view of progress and the dictation goes on without it.
void stream_dictation_polish(app::App& app, const DictationPolishPayload& payload);

}  // namespace vellumio::actions
