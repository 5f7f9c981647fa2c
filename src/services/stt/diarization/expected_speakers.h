// How many speakers a meeting should have and how firmly that is known. Each variant selects
// a different clustering strategy in the diarization run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vellumio::stt {

struct ExpectedSpeakers {
  enum class Kind {
    AtMost,    // a ceiling: calendar invitees, or a count the user did not state
    Exactly,   // the user stated the number
    Attended,  // the number of people observed attending
  };
  Kind kind = Kind::AtMost;
  uint64_t count = 0;

  static ExpectedSpeakers at_most(uint64_t n) { return {Kind::AtMost, n}; }
  static ExpectedSpeakers exactly(uint64_t n) { return {Kind::Exactly, n}; }
  static ExpectedSpeakers attended(uint64_t n) { return {Kind::Attended, n}; }

  bool operator==(const ExpectedSpeakers&) const = default;
};

// "Exactly(3)": the variant name and the count.
std::string debug_form(const ExpectedSpeakers& e);
// "None", or "Some(Exactly(3))": the form log lines print an optional value in.
std::string debug_form(const std::optional<ExpectedSpeakers>& e);

}  // namespace vellumio::stt
