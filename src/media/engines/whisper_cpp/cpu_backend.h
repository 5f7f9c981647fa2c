// ggml's CPU backend for this processor. The build makes one loadable module per x86-64
// instruction-set level; before whisper.cpp can make a context, the best module this processor
// runs is loaded, once per process.
#pragma once

#include "engines/engine_error.h"

namespace vellumio::engines {

// Loads the module on the first call and hands every later call the same outcome: an inference
// error naming the folders looked in when no module could be loaded.
EngineResult<void> load_cpu_backend();

}  // namespace vellumio::engines
