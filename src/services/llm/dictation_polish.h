// One step of a streamed dictation rewrite, as the "dictation:polish" event carries it: the
// streaming client produces these, the dictation routing delivers them.
#pragma once

#include <string>

#include "util/wire_record.h"

namespace vellumio::llm {

struct DictationPolishPayload {
  std::string raw;       // the dictated text before the rewrite
  std::string polished;  // the rewrite so far, or the final rewrite
  bool done = false;     // true only on the last event of one rewrite
};
VELLUMIO_WIRE_RECORD(DictationPolishPayload, raw, polished, done)

}  // namespace vellumio::llm
