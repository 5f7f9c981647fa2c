// The loopback listener that brings a browser sign-in back to the program: the web sign-in page
// POSTs the session's tokens to 127.0.0.1:<port> with the one-time state it was given, and the
// listener turns them into the program's sign-in deep link. Log lines begin "Auth callback".
// Kept free of the application handle: what a successful hand-off does is the caller's hook.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "util/clock.h"
#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio::auth {

inline constexpr std::string_view kSignInDeepLink = "vellumio://auth/callback";
inline constexpr size_t kCallbackMaxRequest = 65536;
inline constexpr size_t kCallbackReceiveChunk = 4096;

// What the front-end needs in order to build the browser URL.
struct AuthCallbackInfo {
  uint16_t port = 0;
  std::string state;
};
VELLUMIO_WIRE_RECORD(AuthCallbackInfo, port, state)

// How long things may take; the command uses these values, tests shorter ones.
struct CallbackLimits {
  std::chrono::milliseconds lifetime{std::chrono::seconds(300)};
  std::chrono::milliseconds idle_pause{50};
  std::chrono::milliseconds io_timeout{5000};
};

// The body the web page posts. All three members are required strings; others are ignored.
struct HandoffBody {
  std::string access_token;
  std::string refresh_token;
  std::string state;
};
// A member given twice, a missing or non-string member, or anything but white space after the
// object: "auth callback body: {e}".
Result<HandoffBody> parse_handoff_body(std::string_view body);

// The web front-end's origin: VELLUMIO_API_URL when set (even empty; spaces kept), else the
// product cloud's built-in address; every trailing "/" removed.
std::string expected_callback_origin();
// Two random version-4 UUIDs in their 32-digit form, one after the other (64 lower-case hex).
std::string make_state_nonce();

// The value of the first header line named `name` (ASCII case ignored), trimmed.
std::optional<std::string> find_header(std::string_view headers, std::string_view name);
// Unreserved bytes kept, every other byte as "%XX" (upper-case hex).
std::string percent_encode(std::string_view text);
// The sign-in link for a hand-off: tokens encoded, followed by "&state=" and the nonce, so
// that the deep-link intake can tell it from a forged one.
std::string sign_in_deep_link(const HandoffBody& body);
// One answer: status line, the CORS and cache headers, the length, then the body (two sends;
// send errors ignored).
void write_callback_response(int fd, int code, std::string_view body, std::string_view origin);

// What the listener does with things beyond its socket.
struct CallbackHooks {
  // Hands the sign-in link on; an error leaves the listener running (no answer is written).
  std::function<Status(const HandoffBody& body, const std::string& url)> handoff;
  // Called once when the listener stops, whatever the reason.
  std::function<void()> on_stop;
};

struct ListenerState {
  int fd = -1;  // listening, non-blocking; closed when the listener stops
  uint16_t port = 0;
  std::string origin;
  std::string nonce;
  CallbackHooks hooks;
  CallbackLimits limits;
  const Clock* clock = nullptr;  // null: the system clock
};

// The thread body: accepts one connection at a time until a hand-off succeeds or the lifetime
// (from `clock`) has passed.
void run_auth_callback_listener(ListenerState state);

struct StartedCallback {
  AuthCallbackInfo info;
  std::thread thread;  // "auth-callback"; the command detaches it, tests join it
};
// Binds 127.0.0.1:0, makes the nonce, calls `on_open(nonce)` before the first accept, and starts
// the listener thread. Errors: "bind loopback auth callback: {e}", "read callback port: {e}",
// "set nonblocking: {e}", "spawn auth callback thread: {e}".
Result<StartedCallback> start_auth_callback_listener(
    CallbackHooks hooks, const std::function<void(const std::string& nonce)>& on_open,
    CallbackLimits limits = {}, const Clock* clock = nullptr);

}  // namespace vellumio::auth
