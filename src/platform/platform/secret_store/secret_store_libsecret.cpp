// The Secret Service (GNOME Keyring, KWallet's bridge, KeePassXC ...) through libsecret.
//
// Entries carry the schema kSchemaName with one attribute, "key", holding the caller's key.
// Every call runs under a deadline: a watchdog cancels it when the service does not answer in
// time (a locked keyring whose unlock prompt nobody answers would otherwise block forever). A
// call that waits on such a prompt may not end even when cancelled (libsecret then waits for
// the prompt's own end), so each runs on a thread of its own and the caller waits for it no
// longer than the deadline and a short grace; while an abandoned call is still out, later calls
// fail at once instead of queueing behind it.
// Without a session bus nothing is attempted at all, so no D-Bus autolaunch is ever tried.

#include <libsecret/secret.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/secret_store/secret_store.h"
#include "util/log.h"

namespace vellumio::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSchemaName = "com.vellumio.desktop.ApiKey";
constexpr const char* kKeyAttribute = "key";

const SecretSchema* schema() {
  static const SecretSchema s = {
      kSchemaName,
      SECRET_SCHEMA_NONE,
      {{kKeyAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &s;
}

// A GCancellable that a watchdog thread cancels once `timeout` has passed.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds timeout)
      : cancellable_(g_cancellable_new()), watchdog_([this, timeout](std::stop_token stop) {
          std::mutex m;
          std::condition_variable_any cv;
          std::unique_lock lock(m);
          cv.wait_for(lock, stop, timeout, [] { return false; });
          if (!stop.stop_requested()) g_cancellable_cancel(cancellable_);
        }) {}
  ~Deadline() {
    watchdog_.request_stop();
    watchdog_.join();
    g_object_unref(cancellable_);
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  GCancellable* get() const { return cancellable_; }
  bool expired() const { return g_cancellable_is_cancelled(cancellable_); }

 private:
  GCancellable* cancellable_;
  std::jthread watchdog_;  // last: starts once cancellable_ is set
};

// Turns a GError into an Error (consuming it). libsecret's messages name the failure, never
// the secret.
Error take_error(GError* error, const Deadline& deadline, std::string_view what) {
  std::string message = deadline.expired()        ? std::string("no answer in time")
                        : error && error->message ? std::string(error->message)
                                                  : std::string("unknown error");
  if (error) g_error_free(error);
  return Error(message).prefixed("{}", what);
}

// True when GLib would find a session bus without autolaunching one.
bool session_bus_configured() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  std::error_code ec;
  return fs::exists(fs::path(runtime) / "bus", ec);
}

// How long past its deadline a caller waits for a cancelled call to end.
constexpr std::chrono::milliseconds kCancelGrace{1500};

class LibsecretStore final : public SecretStore {
 public:
  explicit LibsecretStore(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  std::string describe() const override { return "Secret Service"; }

  Result<std::optional<std::string>> get(std::string_view key) override {
    return bounded<std::optional<std::string>>(
        "looking up a secret",
        [k = std::string(key)](const Deadline& deadline) -> Result<std::optional<std::string>> {
          GError* error = nullptr;
          gchar* secret = secret_password_lookup_sync(schema(), deadline.get(), &error,
                                                      kKeyAttribute, k.c_str(), nullptr);
          if (error) return std::unexpected(take_error(error, deadline, "looking up a secret"));
          if (!secret) return std::optional<std::string>();
          std::optional<std::string> out(secret);
          secret_password_free(secret);  // wipes the copy libsecret made
          return out;
        });
  }

  Status set(std::string_view key, std::string_view secret) override {
    return bounded<void>("storing a secret", [k = std::string(key), value = std::string(secret)](
                                                 const Deadline& deadline) mutable {
      std::string label = "Vellumio API key (" + k + ")";
      GError* error = nullptr;
      gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                               value.c_str(), deadline.get(), &error, kKeyAttribute,
                                               k.c_str(), nullptr);
      std::fill(value.begin(), value.end(), '\0');
      if (error || !ok)
        return Status(std::unexpected(take_error(error, deadline, "storing a secret")));
      return Status{};
    });
  }

  Status remove(std::string_view key) override {
    return bounded<void>("removing a secret", [k = std::string(key)](const Deadline& deadline) {
      GError* error = nullptr;
      // FALSE without an error means there was nothing to remove.
      secret_password_clear_sync(schema(), deadline.get(), &error, kKeyAttribute, k.c_str(),
                                 nullptr);
      if (error) return Status(std::unexpected(take_error(error, deadline, "removing a secret")));
      return Status{};
    });
  }

 private:
  // Runs `call` under the deadline on a thread of its own; see the file's opening comment.
  template <class T, class Call>
  Result<T> bounded(std::string_view what, Call call) {
    std::lock_guard lock(mutex_);
    if (out_->load())
      return std::unexpected(
          Error("the Secret Service has not answered an earlier request").prefixed("{}", what));
    struct Shared {
      std::mutex m;
      std::condition_variable cv;
      std::optional<Result<T>> result;
    };
    auto shared = std::make_shared<Shared>();
    out_->store(true);
    std::thread([shared, out = out_, timeout = timeout_, call = std::move(call)]() mutable {
      Result<T> r = [&] {
        Deadline deadline(timeout);
        return call(deadline);
      }();
      // The call has ended before its caller can have the result: cleared after it, the next
      // call a quick caller makes could find this one still out and be refused.
      out->store(false);
      {
        std::lock_guard l(shared->m);
        shared->result = std::move(r);
      }
      shared->cv.notify_all();
    }).detach();
    std::unique_lock l(shared->m);
    if (!shared->cv.wait_for(l, timeout_ + kCancelGrace,
                             [&] { return shared->result.has_value(); }))
      return std::unexpected(Error("no answer in time").prefixed("{}", what));
    return std::move(*shared->result);
  }

  const std::chrono::milliseconds timeout_;
  std::mutex mutex_;  // one D-Bus conversation at a time
  // Set while a call is out, including one its caller stopped waiting for.
  std::shared_ptr<std::atomic<bool>> out_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace

Result<std::unique_ptr<SecretStore>> connect_secret_service(std::chrono::milliseconds timeout) {
  if (!session_bus_configured()) return fail("no D-Bus session bus");
  // Opening a session is a real round trip to the service: it fails when nothing owns
  // org.freedesktop.secrets, where merely creating the proxy would not.
  Deadline deadline(timeout);
  GError* error = nullptr;
  SecretService* service =
      secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, deadline.get(), &error);
  if (error || !service) {
    if (service) g_object_unref(service);
    return std::unexpected(take_error(error, deadline, "connecting to the Secret Service"));
  }
  g_object_unref(service);
  return std::unique_ptr<SecretStore>(std::make_unique<LibsecretStore>(timeout));
}

std::unique_ptr<FallbackSecretStore> open_secret_store(const std::filesystem::path& fallback_file) {
  auto service = connect_secret_service();
  std::unique_ptr<SecretStore> primary;
  if (service) {
    primary = std::move(*service);
  } else {
    log::info("[secrets] Secret Service unavailable ({}); keeping API keys in {}",
              service.error().message(), fallback_file.string());
  }
  return std::make_unique<FallbackSecretStore>(
      std::move(primary), make_file_secret_store(fallback_file), fallback_file);
}

}  // namespace vellumio::platform
