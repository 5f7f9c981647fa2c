// The languages the model catalogue transcribes, for the checks of a chosen language.
#pragma once

#include <string>
#include <vector>

namespace vellumio::managers {

// Every language code a catalogue model transcribes (Whisper's table, which holds the others'),
// in the table's order.
const std::vector<std::string>& transcription_language_codes();

}  // namespace vellumio::managers
