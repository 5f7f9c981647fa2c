#include "startup/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string_view>
#include <thread>

#include "app/command_registry.h"
#include "app/dispatcher.h"
#include "app/headless_shell.h"
#include "app_handle/app.h"
#include "autorecord/pending_cards.h"
#include "catalogue/catalogue.h"
#include "commands/system/system_commands.h"
#include "platform/known_folders.h"
#include "platform/single_instance.h"
#include "portable/log_dir.h"
#include "portable/portable.h"
#include "settings/store.h"
#include "shell_gtk/windowed_shell.h"
#include "startup/commands.h"
#include "startup/platform_layers.h"
#include "startup/services.h"
#include "startup/shell_config/generated_context.h"
#include "startup/shell_plugins.h"
#include "startup/signal_handle/signal_handle.h"
#include "startup/windowed_shell_module.h"
#include "tray/tray.h"
#include "util/log.h"
#include "vault/cache/index_gate.h"
#include "window/window_events.h"

namespace vellumio::startup {
namespace {

constexpr size_t kContextStackBytes = 8 * 1024 * 1024;

// The filter variable's value: nullopt when unset.
std::optional<std::string> log_filter_value() {
  const char* v = std::getenv("VELLUMIO_LOG");
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

bool headless_requested() {
  const char* kind = std::getenv("VELLUMIO_SHELL");
  return kind != nullptr && std::string_view(kind) == "headless";
}

// What the windowed shell calls back into: the opener for addresses a page tried to leave for,
// and the window-event handler for close requests and theme changes. Its pages and local files
// come from the asset server that install_shell_plugins manages.
void wire_windowed_shell(shell_gtk::WindowedShell& shell, app::App& app) {
  shell_gtk::GtkShellHooks hooks;
  hooks.open_foreign = [&app](std::string_view address) {
    if (auto s = commands::open_url_checked(app.shell(), address); !s)
      log::warn("[shell] not opened: {}", s.error().message());
  };
  hooks.close_requested = [&app](std::string_view label) {
    window::WindowEvent event;
    event.kind = window::WindowEvent::Kind::kCloseRequested;
    window::on_window_event(app, label, event);
    return event.prevent_close;
  };
  hooks.theme_changed = [&app](app::Theme theme) {
    window::WindowEvent event;
    event.kind = window::WindowEvent::Kind::kThemeChanged;
    event.theme = theme;
    window::on_window_event(app, "main", event);
  };
  shell.set_hooks(std::move(hooks));
  // The main window's page may load while set-up still runs.
  shell.attach(app);
}

// The windowed shell from its module, loaded only now: the headless runs never load GTK.
Result<std::shared_ptr<shell_gtk::WindowedShell>> open_windowed_shell() {
  auto open = load_windowed_shell_module(windowed_shell_module_paths());
  if (!open) return fail(open.error());
  std::shared_ptr<shell_gtk::WindowedShell> shell;
  std::string error;
  switch ((*open)(shell_gtk::kModuleInterfaceVersion, &shell, &error)) {
    case shell_gtk::OpenOutcome::opened:
      if (shell) return shell;
      return fail("the windowed shell opened no shell");
    case shell_gtk::OpenOutcome::no_display:
      return fail("no display (set DISPLAY, or VELLUMIO_SHELL=headless)");
    default:
      return fail("the windowed shell could not be opened: {}", error);
  }
}

std::optional<std::filesystem::path> log_folder() {
  auto dir = portable::resolve_log_dir();
  if (!dir) return std::nullopt;
  return *dir;
}

struct ContextJob {
  startup::shell_config::GeneratedContext context;
  std::string failure;
  bool failed = false;
};

void* build_context(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->context = startup::shell_config::build_generated_context();
  } catch (const std::exception& e) {
    job->failed = true;
    job->failure = e.what();
  } catch (...) {
    job->failed = true;
  }
  return nullptr;
}

// Builds the generated context on its own thread with an 8 MiB stack, as the shell's context
// building needs more stack than a default thread may have.
startup::shell_config::GeneratedContext generated_context() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackBytes);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_context, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }
  pthread_setname_np(thread, "gen-context");
  pthread_join(thread, nullptr);
  if (job.failed) {
    std::fprintf(stderr, "the generated context panicked during creation: %s\n",
                 job.failure.c_str());
    std::fflush(stderr);
    std::_Exit(101);
  }
  return std::move(job.context);
}

// The single-instance guard of the data folder. Nothing when this launch handed itself over
// (`handed_over` then holds its exit status) or when the guard cannot be set up (a warning; the
// program runs unguarded).
std::unique_ptr<platform::SingleInstance> claim_single_instance(std::optional<int>& handed_over) {
  auto base = portable::resolve_app_data_dir();
  if (!base) {
    log::warn("[single-instance] {}; running without the single-instance guard",
              base.error().message());
    return nullptr;
  }
  auto socket = platform::instance_socket_path(*base);
  std::error_code ec;
  platform::SecondLaunch launch{process_arguments(), std::filesystem::current_path(ec).string()};
  auto acquired = socket ? platform::SingleInstance::acquire(*socket, launch)
                         : Result<platform::SingleInstance::Acquired>(fail(socket.error()));
  if (!acquired) {
    log::warn("[single-instance] {}; running without the single-instance guard",
              acquired.error().message());
    return nullptr;
  }
  if (auto* other = std::get_if<platform::SingleInstance::HandedOver>(&*acquired)) {
    if (other->failure) {
      std::fprintf(stderr, "Vellumio is already running and did not take this launch: %s\n",
                   other->failure->c_str());
      handed_over = 1;
    } else {
      handed_over = 0;
    }
    return nullptr;
  }
  return std::move(std::get<std::unique_ptr<platform::SingleInstance>>(*acquired));
}

}  // namespace

int run(const CliArgs& args, RunHooks hooks) {
  // 1. Portable mode is decided before anything reads a folder.
  portable::portable_data_dir();

  // 2. The console filter; its warning waits until logging is up.
  log::ConsoleFilterChoice filter = log::console_filter_from(log_filter_value());

  // 3. The dispatcher and its table.
  auto registry = std::make_shared<app::CommandRegistry>();
  register_all_commands(*registry);
  bool headless = hooks.shell != nullptr || headless_requested();

  // 5. Plugins, in their fixed order. The log plugin is the logging set up here; the store
  // plugin is the key-value store, saved at exit.
  log::Config log_config;
  log_config.console = filter.filter;
  // The headless shell's standard output carries the protocol.
  log_config.stream =
      headless ? log::ConsoleStream::stderr_stream : log::ConsoleStream::stdout_stream;
  log_config.file_dir = log_folder();
  log::configure(log_config);
  if (filter.warning) log::warn("{}", *filter.warning);
  // The command catalogue, built once before any plugin or request, kept beside the dispatcher's
  // table for the program's life. Nothing dispatches through it; it describes what the table
  // answers.
  catalogue::TypeRegistry command_types;
  const std::vector<catalogue::CommandDescriptor> command_catalogue =
      catalogue::build_command_metadata(command_types);
  log::debug("[startup] command catalogue: {} commands, {} named types", command_catalogue.size(),
             command_types.size());
  // Single instance, before the windowed shell is even loaded: a second launch hands itself to
  // the running instance and ends. Test shells (hooks.shell) run in-process and unguarded.
  std::unique_ptr<platform::SingleInstance> instance;
  if (!hooks.shell) {
    std::optional<int> handed_over;
    instance = claim_single_instance(handed_over);
    if (handed_over) return *handed_over;
  }
  // 4. The shell. Loading the windowed shell's module is most of a start before the first
  // window; the settings' first read (the secret service's session among it), which set-up
  // needs first, is made meanwhile on a thread of its own.
  std::jthread settings_read;
  if (!headless) settings_read = std::jthread([] { (void)settings::get_settings(); });
  std::shared_ptr<app::Shell> shell = hooks.shell;
  std::shared_ptr<shell_gtk::WindowedShell> windowed;
  if (!shell && !headless) {
    if (auto opened = open_windowed_shell()) {
      windowed = std::move(*opened);
    } else {
      tray::print_startup_error(opened.error().message());
      return 1;
    }
    shell = windowed;
  }
  if (!shell) {
    auto headless_shell = std::make_shared<app::HeadlessShell>(0, 1);
    if (auto s = headless_shell->configure_from_environment(); !s) {
      std::fprintf(stderr, "Failed to setup app: %s\n", s.error().message().c_str());
      std::fflush(stderr);
      return 1;
    }
    shell = std::move(headless_shell);
  }
  auto app = std::make_unique<app::App>(shell);
  if (windowed) wire_windowed_shell(*windowed, *app);
  install_platform_layers(*app, headless, dynamic_cast<app::HeadlessShell*>(shell.get()));

  app->on_exit([] {
    settings::flush_secrets_at_exit();
    settings::KvStore::save_all();
  });
  shell->report_plugins(kPluginIds);
  if (instance) {
    app::App* handle = app.get();
    instance->serve([handle](platform::SecondLaunch launch) {
      startup::signal_handle::on_second_instance(*handle, launch.args, launch.cwd);
    });
  }

  // 6. Managed state and handlers.
  app->manage(std::make_shared<CliArgs>(args));
  SetupFlags flags{args.start_hidden, args.no_tray, args.debug};
  auto setup = hooks.setup ? hooks.setup : setup_app;
  app->manage(std::make_shared<autorecord::PendingCards>());

  // 7-8. The generated context, then the application.
  startup::shell_config::GeneratedContext context = generated_context();
  log::debug("[startup] {} {} ({})", context.product_name, context.version, context.identifier);

  app::App& handle = *app;
  // Every request passes the plugin router (origin, window capability, shell plugins) first;
  // the asset server is managed state before any window exists.
  app::RequestHandler handler = install_shell_plugins(
      handle, context,
      [registry, &handle](app::Request&& req) {
        return app::invoke_handler(*registry, handle, std::move(req));
      },
      dynamic_cast<app::HeadlessShell*>(shell.get()));
  if (settings_read.joinable()) settings_read.join();
  // 9. Set-up runs before the loop hands out the first request.
  if (auto s = setup(*app, flags); !s) {
    std::fprintf(stderr, "Failed to setup app: %s\n", s.error().message().c_str());
    std::fflush(stderr);
    return 1;
  }
  if (hooks.before_loop) hooks.before_loop(*app);
  // The windowed shell answers synchronous commands on this thread, between frames.
  if (windowed) vault::cache::serve_window_from_this_thread();
  int code = shell->run(handle, std::move(handler));
  // The process ends right after: tasks still running past the exit grace are not joined.
  instance.reset();
  app.release();
  if (windowed && windowed->restart_requested()) {
    Error e = windowed->relaunch();
    log::error("[shell] {}", e.message());
    return 1;
  }
  return code;
}

}  // namespace vellumio::startup
