// The core-state start-up step: the long-lived managers the later steps and the front-end's
// commands rely on, built once in a fixed order, with the repairs and one-way migrations of what
// earlier runs left behind run before any thread that records or post-processes exists.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "db/meeting_database.h"
#include "startup/legacy_migrations.h"
#include "util/error.h"

namespace vellumio::app {
class App;
}
namespace vellumio::auth {
class AuthService;
class AuthStore;
}  // namespace vellumio::auth
namespace vellumio::http {
class Client;
}
namespace vellumio::integrations {
class IntegrationsService;
}
namespace vellumio::managers {
class AudioRecordingManager;
class HistoryManager;
class ModelManager;
class SessionManager;
class SessionRuntimeStates;
class TranscriptionManager;
struct DictationRuntime;
struct SessionThreadInputs;
}  // namespace vellumio::managers
namespace vellumio::stt {
class LocalBatchProvider;
struct SessionTranscriptionService;
class SttRouter;
struct CloudServices;
}  // namespace vellumio::stt

namespace vellumio::startup {

// Everything the step builds, in the order of building.
struct CoreState {
  std::shared_ptr<managers::AudioRecordingManager> recording;
  std::shared_ptr<managers::ModelManager> models;
  std::shared_ptr<managers::TranscriptionManager> transcription;
  std::shared_ptr<managers::HistoryManager> history;
  std::shared_ptr<db::MeetingDatabase> meetings;
  std::shared_ptr<managers::DictationRuntime> dictation_runtime;
  std::shared_ptr<managers::SessionRuntimeStates> runtime_states;
  std::shared_ptr<stt::LocalBatchProvider> local_provider;
  std::shared_ptr<const stt::SttRouter> router;
  std::shared_ptr<stt::SessionTranscriptionService> transcription_service;
  std::shared_ptr<managers::SessionManager> session_manager;
  std::shared_ptr<auth::AuthService> auth;
  std::shared_ptr<integrations::IntegrationsService> integrations;
};

template <class T>
using Factory = std::function<Result<std::shared_ptr<T>>()>;

// How each object is made and each repair run; real_core_state_factories gives the program's,
// tests replace some.
struct CoreStateFactories {
  std::function<bool()> always_on_microphone;
  std::function<std::shared_ptr<managers::AudioRecordingManager>(bool always_on)> recording_manager;
  std::function<Status(managers::AudioRecordingManager&)> open_microphone;
  Factory<managers::ModelManager> model_manager;
  std::function<Result<std::shared_ptr<managers::TranscriptionManager>>(
      std::shared_ptr<managers::ModelManager>)>
      transcription_manager;
  Factory<managers::HistoryManager> history_manager;
  std::function<std::expected<db::MeetingDatabase, db::InitError>()> meeting_database;
  std::function<Result<size_t>(const db::MeetingDatabase&)> reconcile_sessions;
  std::function<void()> migrate_prompts;
  std::function<MarkdownMigrationTotals(const db::MeetingDatabase&)> migrate_markdown;
  // What the cloud providers read on each call (settings, the account).
  std::shared_ptr<const stt::CloudServices> cloud_services;
  std::function<Result<std::shared_ptr<managers::SessionManager>>(managers::SessionThreadInputs)>
      session_manager;
  // The auth store file and the credential store the account's session is loaded from.
  std::function<std::shared_ptr<auth::AuthStore>()> auth_store;
  Factory<http::Client> auth_http_client;
  // Sends an event with its JSON payload to every web view (the account's events).
  std::function<void(std::string_view event, std::string_view payload_json)> emit;
  std::function<std::shared_ptr<integrations::IntegrationsService>()> integrations_service;
  // Ends the process (a database newer than this build), after `tell_fatal` gave the person
  // the reason.
  std::function<void(int status)> exit;
  std::function<void(std::string_view message)> tell_fatal;
  // Told the name of each step as it starts (tests).
  std::function<void(std::string_view step)> journal;
};

CoreStateFactories real_core_state_factories(app::App& app);

// A start that ends before any window shows, said in a desktop notice titled "Vellumio could not
// start" with `body`: started from the desktop, the program has no console to say it in.
void tell_start_failure(app::App& app, std::string body);

// Ends the process at a fatal start-up step with `status`: the key-value stores are written and
// the standard streams flushed, and no static destructor runs — the managers' threads are still
// running then, and tearing down what they use under them can crash the ending process.
[[noreturn]] void end_start_up(int status);

// Runs the steps in order. A fatal step answers its text ("Failed to initialize <what>: <cause>",
// or the HTTP library's own message for the account service's client) and nothing after it
// runs; the caller writes the text and ends the process. A database newer than this build is
// logged, written through print_startup_error and ends the process with status 1 through
// `exit`. An always-on microphone that cannot open is logged and start-up goes on.
Result<CoreState> initialize_core_state(const CoreStateFactories& f);

}  // namespace vellumio::startup
