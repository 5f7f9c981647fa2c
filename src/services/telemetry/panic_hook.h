// The process's last words: a handler for std::terminate and for the fatal signals (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGABRT) that writes one line to standard error and to the log file,
// then lets the process die as it would have (the signal is raised again with its default
// action).
//
// The signal handler uses only async-signal-safe calls: the line is formatted at installation
// (device context included) and only the signal's name is added when it fires.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "telemetry/device_context.h"

namespace vellumio::telemetry {

// Installs the hook once per process; false (and nothing changes) on every later call.
// `log_file`: where the line is appended besides standard error (none: standard error only).
bool install_panic_hook(const DeviceContext& context,
                        const std::optional<std::filesystem::path>& log_file);

// The line the hook writes for `what` ("fatal signal SIGSEGV", "terminate: <reason>").
std::string panic_line(const DeviceContext& context, std::string_view what);

}  // namespace vellumio::telemetry
