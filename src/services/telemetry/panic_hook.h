// The process's last words.
//
// Panics: whatever ends a thread abnormally (an exception escaping a thread body started by the
// named-thread helper, a `panic` for a broken invariant, or an exception that reaches
// std::terminate) is logged at error level under "vellumio_app_lib::telemetry::panic_hook" as
// one line
//   [panic] thread '<name>' panicked: <message> at <file>:<line>:<column>
// where the name is the thread's own (pthread_getname_np), "main" for the main thread and
// "<unnamed>" for a thread that kept the name it inherited; the message is what() of a standard
// exception (or the panic's text) with its runs of Unicode white space collapsed to one blank,
// and "non-string panic payload" for anything else; the location is the panic's own, else the
// site that caught the exception. Nothing is logged while logging is off. On the std::terminate
// path the handler that was installed before the hook always runs afterwards; a thread body
// that threw ends only its own thread.
//
// Fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) write one line to standard error and
// to the log file, then the process dies as it would have (the signal is raised again with its
// default action). That handler uses only async-signal-safe calls: the line is formatted at
// installation (device context included) and only the signal's name is added when it fires. A
// process that already logged its panic line on the terminate path adds no signal line for the
// abort that follows.
#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "telemetry/device_context.h"

namespace vellumio::telemetry {

// Installs the hook once per process; false (and nothing changes) on every later call.
// `log_file`: where the fatal-signal line is appended besides standard error (none: standard
// error only).
bool install_panic_hook(const DeviceContext& context,
                        const std::optional<std::filesystem::path>& log_file);

// The line the fatal-signal handler writes for `what` ("fatal signal SIGSEGV").
std::string panic_line(const DeviceContext& context, std::string_view what);

// The panic line for a thread name, a raw message and a location (white space collapsed).
std::string panic_log_line(std::string_view thread_name, std::string_view message,
                           const std::source_location& where);
// The message of a payload: what() of a standard exception, else "non-string panic payload".
std::string panic_message(const std::exception_ptr& payload);
// The calling thread's name as the panic line gives it.
std::string current_thread_name();

}  // namespace vellumio::telemetry
