/*
 * Renders an expected speaker count as text for log lines; the optional overload wraps the plain
 * form, so a missing value and a stated one stay distinguishable.
 */
#include "stt/diarization/expected_speakers.h"

#include <fmt/format.h>

namespace vellumio::stt {

std::string debug_form(const ExpectedSpeakers& e) {
  // Preset so that a value outside the enumerators still formats.
  const char* name = "AtMost";
  switch (e.kind) {
    case ExpectedSpeakers::Kind::AtMost:
      name = "AtMost";
      break;
    case ExpectedSpeakers::Kind::Exactly:
      name = "Exactly";
      break;
    case ExpectedSpeakers::Kind::Attended:
      name = "Attended";
      break;
  }
  return fmt::format("{}({})", name, e.count);
}

std::string debug_form(const std::optional<ExpectedSpeakers>& e) {
  return e ? fmt::format("Some({})", debug_form(*e)) : std::string("None");
}

}  // namespace vellumio::stt
