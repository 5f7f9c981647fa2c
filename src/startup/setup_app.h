// The set-up step: runs once on the main thread before the event loop delivers the first request,
// and brings the program from a ready shell to a shown main window. Each step is a function of
// its own, called in order; steps whose areas do not exist yet are empty and are filled where
// they stand by those areas.
#pragma once

#include "util/error.h"

namespace vellumio::app {
class App;
}

namespace vellumio::startup {

struct SetupFlags {
  bool start_hidden = false;
  bool no_tray = false;
  bool debug = false;
};

// Only a main window that cannot be built fails set-up; every other step logs and goes on.
Status setup_app(app::App& app, const SetupFlags& flags);

// 5 (trace) with the debug flag, else 5 minus the ordinal of the log level setting
// (trace 0 ... error 4).
uint8_t file_log_level_for(bool debug, int log_level_ordinal);

}  // namespace vellumio::startup
