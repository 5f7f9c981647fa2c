/*
 * Runs the app without a display: JSON lines from one descriptor become commands, front-end
 * events, tray input and dialog answers, while window, tray and notification calls are written to
 * the other as JSON lines in place of a real effect. run() owns the input loop and polls a wake
 * pipe beside the input, through which signals, request_exit() and queued jobs reach it. Commands
 * are answered through a Responder, possibly from another thread. Window, tray, monitor and theme
 * records share one mutex; output, jobs and the pending count each have their own. On leaving,
 * run() waits for pending commands, runs the exit hooks and writes the exit line.
 */
#include "app/headless_shell.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "app/dispatcher.h"
#include "app_handle/app.h"
#include "platform/opener.h"
#include "util/json.h"
#include "util/log.h"

namespace vellumio::app {
namespace {

using json::OrderedJson;

// The default limit on how long run() waits, once its loop has ended, for commands not answered
// yet. set_exit_grace() replaces it per shell.
constexpr std::chrono::milliseconds kExitGrace{5000};

// The longest request line taken (16 MiB, far above any real request: a pasted document or an
// image as base64 is a few MiB). A longer one is answered, as soon as it passes the size,
// {"id":null,"err":"bad request: line longer than 16777216 bytes"} and skipped to its end.
constexpr size_t kMaxInputLine = size_t{16} << 20;

// The write end of the running shell's wake pipe, for the signal handler.
std::atomic<int> g_signal_wake_fd{-1};
// Tells the input loop to end. It is separate from exit_requested because a signal handler has no
// shell object to reach, only globals; run() clears it at its start.
std::atomic<bool> g_signalled{false};

// Keeps to atomics and write(), since a signal can arrive while any lock is held. The flag is set
// before the byte is written, so the loop that the byte wakes finds it set.
void on_signal(int) {
  g_signalled.store(true);
  int fd = g_signal_wake_fd.load();
  if (fd >= 0) {
    char c = 's';
    [[maybe_unused]] auto n = ::write(fd, &c, 1);
  }
}

std::string window_not_found(std::string_view label) {
  return fmt::format("window `{}` not found", label);
}

}  // namespace

// All state of the shell. The locks are not recursive, so code that holds one must not call a
// method that takes the same one; callbacks and jobs are therefore run with no lock held.
struct HeadlessShell::Impl {
  int in_fd;
  int out_fd;
  std::chrono::milliseconds exit_grace = kExitGrace;
  // Both ends stay -1 when the pipe could not be made; wake() and the poll in run() test for that.
  int wake_r = -1;
  int wake_w = -1;

  // Output: one line per write, never interleaved; nothing after the exit line.
  std::mutex out_m;
  // Set by the exit or restart line and by a failed write. It is never cleared, so every later
  // line is dropped without an error to its writer.
  bool out_closed = false;  // guarded by out_m

  std::atomic<bool> exit_requested{false};
  // Read by run() only after the pending commands and exit hooks are done. Stays 0 when the input
  // ends or a signal arrives without a request_exit().
  std::atomic<int> exit_code{0};

  // Requests taken over by the dispatcher and not answered or dropped yet.
  std::mutex pending_m;
  std::condition_variable pending_cv;
  int pending = 0;  // guarded by pending_m

  // Inputs of other layers, by member name; set before run().
  std::map<std::string, std::function<Status(std::string_view)>, std::less<>> inputs;

  // Mutable because the const getters, such as window() and monitors(), lock it too.
  mutable std::mutex records_m;
  std::map<std::string, WindowState, std::less<>> windows;     // guarded by records_m
  bool tray_created = false;                                   // guarded by records_m
  // Shared and const so that the tray input methods can copy the pointer under the lock and call
  // its handlers after releasing it.
  std::shared_ptr<const TrayConfig> tray;                      // guarded by records_m
  std::vector<MonitorInfo> monitors{{0, 0, 1920, 1080, 1.0}};  // guarded by records_m
  std::optional<PhysicalPoint> cursor;                         // guarded by records_m
  // Answers as JSON text, oldest first. They are queued ahead of the dialogs that use them:
  // show_dialog() takes the front one and does not wait.
  std::deque<std::string> dialog_answers;                      // guarded by records_m

  // Jobs for the main thread, run by the input loop.
  std::mutex jobs_m;
  std::deque<std::move_only_function<void()>> jobs;  // guarded by jobs_m
  // Once true, run_on_main_thread() refuses jobs. It changes under the same lock as the queue, so
  // no job can slip in after the queue has been emptied for the last time.
  bool loop_ended = false;                           // guarded by jobs_m
  Theme theme = Theme::Light;                        // guarded by records_m

  Impl(int in, int out) : in_fd(in), out_fd(out) {
    int fds[2];
    // Non-blocking at both ends: the drain loop in run() stops when the pipe is empty, and neither
    // wake() nor the signal handler can hang on a full one. Close-on-exec keeps the pipe out of
    // programs the process starts.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      wake_r = fds[0];
      wake_w = fds[1];
    }
  }
  ~Impl() {
    if (wake_r >= 0) ::close(wake_r);
    if (wake_w >= 0) ::close(wake_w);
  }

  // Writes one line; after the `last` one nothing more is written, so that no thread's line
  // follows the exit line.
  void write_line(std::string line, bool last = false) {
    line.push_back('\n');
    // Held until the whole line is out, because write() may take only part of it and another
    // thread's line could otherwise land in the middle.
    std::lock_guard lock(out_m);
    if (out_closed) return;
    if (last) out_closed = true;
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
      ssize_t n = ::write(out_fd, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        out_closed = true;  // the reader went away; later lines have nowhere to go
        return;
      }
      // A short write goes on where it stopped: if 4096 bytes of a 10000-byte line were taken, the
      // next call offers the remaining 5904.
      p += n;
      left -= static_cast<size_t>(n);
    }
  }

  void write_json(const OrderedJson& j) { write_line(json::dump(j)); }

  // A failed write may be ignored: when the pipe is full, the bytes already in it wake the loop.
  // Several calls may thus end in a single wake-up, which is enough since run_jobs() empties the
  // whole queue.
  void wake() {
    if (wake_w >= 0) {
      char c = 'x';
      [[maybe_unused]] auto n = ::write(wake_w, &c, 1);
    }
  }

  // Holds one pending count for as long as a request's responder lives.
  struct Ticket {
    // Not owned: the Impl has to outlive every responder that carries a ticket.
    Impl* impl;
    explicit Ticket(Impl* i) : impl(i) {
      std::lock_guard lock(impl->pending_m);
      ++impl->pending;
    }
    ~Ticket() {
      std::lock_guard lock(impl->pending_m);
      --impl->pending;
      // Notified with the lock still held, so the waiter cannot go on, and the condition variable
      // cannot be destroyed, before this call is done.
      impl->pending_cv.notify_all();
    }
  };

  // Takes the id as JSON text, already quoted if it is a string. For id_json `7` and reason
  // "missing `cmd`" the line is {"id":7,"err":"bad request: missing `cmd`"}.
  void answer_bad(const std::string& id_json, std::string_view reason) {
    write_line(fmt::format(R"({{"id":{},"err":{}}})", id_json,
                           json::dump(json::Json(fmt::format("bad request: {}", reason)))));
  }

  // Runs on the input thread. `cmd` wins over every other key; without it `event`, `tray` and
  // `shell_answer` are tried in that order, then the registered inputs. Those other kinds write an
  // answer line only when refused, whereas a command is answered through its responder.
  void handle_line(App& app, const RequestHandler& handler, std::string_view line) {
    // Blank lines are skipped without an answer. The carriage return is in the set so that an
    // empty line ended by CR LF counts as blank as well.
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;
    auto parsed = json::parse(line);
    if (!parsed) return answer_bad("null", parsed.error().message());
    json::Json& msg = *parsed;
    if (!msg.is_object()) return answer_bad("null", "not a JSON object");
    // Kept as JSON text and echoed unchanged, so the caller may use a number, a string or any
    // other value as its id. A missing id is echoed as null.
    std::string id_json = msg.contains("id") ? json::dump(msg["id"]) : "null";

    if (!msg.contains("cmd") && msg.contains("event")) {
      const auto& ev = msg["event"];
      if (!ev.is_string()) return answer_bad(id_json, "`event` must be a string");
      std::string payload = msg.contains("payload") ? json::dump(msg["payload"]) : "null";
      app.deliver_frontend_event(ev.get<std::string>(), payload);
      return;
    }
    if (!msg.contains("cmd") && msg.contains("tray")) {
      // Two spellings are taken: a string value means the flat form, whose other fields sit beside
      // `tray` in the message; anything else is treated as the nested form.
      auto r = msg["tray"].is_string() ? tray_flat_input(msg) : tray_input(msg["tray"]);
      if (!r) answer_bad(id_json, r.error().message());
      return;
    }
    if (!msg.contains("cmd") && msg.contains("shell_answer")) {
      if (msg["shell_answer"] != "dialog") return answer_bad(id_json, "unknown `shell_answer`");
      const json::Json& v = msg.contains("value") ? msg["value"] : json::Json(nullptr);
      // Only the shape is checked, not whether it suits the dialog that will take it, as that
      // dialog need not have been asked for yet. An empty list passes.
      const bool fits = v.is_null() || v.is_string() || v.is_boolean() ||
                        (v.is_array() && std::all_of(v.begin(), v.end(),
                                                     [](const auto& e) { return e.is_string(); }));
      if (!fits)
        return answer_bad(id_json, "`value` must be a path, a list of paths, a bool or null");
      std::lock_guard lock(records_m);
      dialog_answers.push_back(json::dump(v));
      return;
    }
    if (!msg.contains("cmd")) {
      // Goes through the registered keys in sorted order and stops at the first one present, so
      // one line feeds one input at most. `handler` here is the input's own and hides the command
      // handler of the parameter list.
      for (const auto& [key, handler] : inputs) {
        if (!msg.contains(key)) continue;
        if (auto r = handler(json::dump(msg[key])); !r) answer_bad(id_json, r.error().message());
        return;
      }
      return answer_bad(id_json, "missing `cmd`");
    }
    if (!msg["cmd"].is_string()) return answer_bad(id_json, "`cmd` must be a string");

    Request req;
    req.name = msg["cmd"].get<std::string>();
    // Moved out, as arguments can be several MiB; `msg["args"]` holds nothing useful from here on.
    // Without `args` the payload stays the empty object a Request starts with.
    if (msg.contains("args")) req.payload = std::move(msg["args"]);
    if (msg.contains("window")) {
      if (!msg["window"].is_string()) return answer_bad(id_json, "`window` must be a string");
      req.window = msg["window"].get<std::string>();
    }
    if (msg.contains("origin")) {
      if (!msg["origin"].is_string()) return answer_bad(id_json, "`origin` must be a string");
      req.origin = msg["origin"].get<std::string>();
    }
    // Made only after every check has passed: the refusals above answer at once and leave nothing
    // to wait for.
    auto ticket = std::make_unique<Ticket>(this);
    // The ticket lives in the sink. The responder destroys its sink after calling it, so the
    // pending count falls only once the answer line has been written, and a request dropped
    // unanswered gives its ticket back too.
    req.responder =
        Responder([this, id_json, ticket = std::move(ticket)](bool ok, std::string text) {
          // `text` goes in as it is, because the responder passes JSON text and not a plain
          // string.
          write_line(fmt::format(R"({{"id":{},"{}":{}}})", id_json, ok ? "ok" : "err", text));
        });
    // On false the handler must have left the request intact: its name and responder are used
    // again below, in spite of the move.
    if (!handler(std::move(req))) {
      // Not a command: the shell answers it itself.
      req.responder.reject_message(command_not_found_text(req.name));
    }
  }

  // {"menu":"<id>"} or {"click":"left"|"right"|"middle"}, handed to the tray's handlers on
  // this thread (the shell's event thread).
  Status tray_input(const json::Json& v) {
    std::shared_ptr<const TrayConfig> config;
    {
      // Only the pointer is copied under the lock. A tray handler may call back into the shell,
      // for instance to change the menu, and that takes records_m again.
      std::lock_guard lock(records_m);
      config = tray;
    }
    if (!config) return fail("there is no tray icon");
    if (!v.is_object()) return fail("`tray` must be an object");
    // The contains() test has to come first: indexing a const JSON object by a key it lacks is not
    // allowed.
    if (v.contains("menu")) {
      if (!v["menu"].is_string()) return fail("`tray.menu` must be a string");
      if (config->on_menu_event) config->on_menu_event(v["menu"].get<std::string>());
      return {};
    }
    if (v.contains("click")) {
      static const std::map<std::string, MouseButton, std::less<>> kButtons = {
          {"left", MouseButton::kLeft},
          {"right", MouseButton::kRight},
          {"middle", MouseButton::kMiddle}};
      auto it =
          v["click"].is_string() ? kButtons.find(v["click"].get<std::string>()) : kButtons.end();
      // Reached by an unknown name and by a value that is not a string alike, since both leave the
      // iterator at end().
      if (it == kButtons.end()) return fail("`tray.click` must be left, right or middle");
      if (!config->on_icon_event) return {};
      // One nested click stands for the full press: {"click":"left"} gives a down event and then
      // an up event. The flat form sends one state per line.
      for (ButtonState state : {ButtonState::kDown, ButtonState::kUp})
        config->on_icon_event(TrayIconEvent{TrayIconEvent::Kind::kClick, it->second, state});
      return {};
    }
    return fail("`tray` needs `menu` or `click`");
  }

  // {"tray":"menu","id":…} or {"tray":"click","button":…,"state":"down"|"up"}.
  Status tray_flat_input(const json::Json& msg) {
    std::shared_ptr<const TrayConfig> config;
    {
      std::lock_guard lock(records_m);
      config = tray;
    }
    if (!config) return fail("there is no tray icon");
    const std::string kind = msg["tray"].get<std::string>();
    if (kind == "menu") {
      if (!msg.contains("id") || !msg["id"].is_string()) return fail("`id` must be a string");
      if (config->on_menu_event) config->on_menu_event(msg["id"].get<std::string>());
      return {};
    }
    if (kind == "click") {
      auto button = msg.contains("button") ? parse_button(msg["button"]) : std::nullopt;
      if (!button) return fail("`button` must be left, right or middle");
      // A flat click without a `state` counts as the release of the button.
      const json::Json state = msg.contains("state") ? msg["state"] : json::Json("up");
      if (state != "down" && state != "up") return fail("`state` must be down or up");
      if (config->on_icon_event)
        config->on_icon_event(
            TrayIconEvent{TrayIconEvent::Kind::kClick, *button,
                          state == "down" ? ButtonState::kDown : ButtonState::kUp});
      return {};
    }
    return fail("`tray` must be menu or click");
  }

  // Comparing a JSON value that is not a string with a text is simply false, so numbers or null
  // end as nullopt and need no type check.
  static std::optional<MouseButton> parse_button(const json::Json& v) {
    if (v == "left") return MouseButton::kLeft;
    if (v == "right") return MouseButton::kRight;
    if (v == "middle") return MouseButton::kMiddle;
    return std::nullopt;
  }

  // Runs the queued main-thread jobs (on the input thread).
  void run_jobs() {
    // Each job is taken out under the lock and run without it, so a job may queue another one;
    // that one still runs in the same pass.
    while (true) {
      std::move_only_function<void()> job;
      {
        std::lock_guard lock(jobs_m);
        if (jobs.empty()) return;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      job();
    }
  }

  void wait_for_pending() {
    std::unique_lock lock(pending_m);
    // Returns as soon as the count is 0. After a timeout the lock is held again, which makes
    // reading `pending` for the log valid.
    if (!pending_cv.wait_for(lock, exit_grace, [&] { return pending == 0; }))
      log::warn("[shell] exiting with {} command(s) still unanswered", pending);
  }
};

HeadlessShell::HeadlessShell(int in_fd, int out_fd)
    : impl_(std::make_unique<Impl>(in_fd, out_fd)) {}

HeadlessShell::~HeadlessShell() = default;

void HeadlessShell::set_exit_grace(std::chrono::milliseconds grace) { impl_->exit_grace = grace; }

void HeadlessShell::write_line(std::string_view json_line) {
  impl_->write_line(std::string(json_line));
}

// Registering a key again replaces its handler. No lock guards the map, so it has to be filled
// before run(). The keys `cmd`, `event`, `tray` and `shell_answer` are handled earlier and never
// reach a handler set here.
void HeadlessShell::on_input(std::string key,
                             std::function<Status(std::string_view value_json)> handler) {
  impl_->inputs[std::move(key)] = std::move(handler);
}

// Blocks the calling thread until the input ends, a signal comes, poll fails or an exit is
// requested, and returns the exit code. Signal handlers and the wake descriptor are process-wide,
// so only one shell may run at a time.
int HeadlessShell::run(App& app, RequestHandler handler) {
  Impl& s = *impl_;
  struct sigaction sa = {}, old_term = {}, old_int = {}, old_pipe = {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  // Flag and descriptor are set before the handlers are installed: a signal from an earlier run
  // does not end this one, and the first new signal already finds the pipe.
  g_signalled.store(false);
  g_signal_wake_fd.store(s.wake_w);
  sigaction(SIGTERM, &sa, &old_term);
  sigaction(SIGINT, &sa, &old_int);
  struct sigaction ign = {};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  // With SIGPIPE ignored, writing to a reader that has gone fails with an error, which
  // write_line() handles, and does not kill the process.
  sigaction(SIGPIPE, &ign, &old_pipe);

  std::string buffer;
  size_t scanned = 0;       // bytes of `buffer` already searched for a line feed
  bool discarding = false;  // inside a line refused for its length, until its line feed
  char chunk[65536];
  bool input_open = true;
  auto refuse_long_line = [&] {
    s.answer_bad("null", fmt::format("line longer than {} bytes", kMaxInputLine));
  };
  while (input_open && !s.exit_requested.load() && !g_signalled.load()) {
    pollfd fds[2] = {{s.in_fd, POLLIN, 0}, {s.wake_r, POLLIN, 0}};
    int r = ::poll(fds, s.wake_r >= 0 ? 2 : 1, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      log::error("[shell] poll failed: {}", std::strerror(errno));
      break;
    }
    // The pipe is looked at before the input, so queued jobs and an exit request are dealt with
    // ahead of further lines.
    if (s.wake_r >= 0 && (fds[1].revents & POLLIN)) {
      char drain[64];
      while (::read(s.wake_r, drain, sizeof drain) > 0) {
      }
      s.run_jobs();
      continue;  // the loop condition decides
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = ::read(s.in_fd, chunk, sizeof chunk);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        input_open = false;
      } else if (n == 0) {
        input_open = false;
      } else {
        buffer.append(chunk, static_cast<size_t>(n));
      }
      // Only the bytes read since the last pass are searched, so a long line costs its length
      // once, not once per read.
      size_t start = 0;
      // If "abc" was left over, `scanned` is 3. When "d\n" arrives the search starts at 3, finds
      // the line feed at 4 and hands on "abcd"; `start` becomes 5 and the erase below empties the
      // buffer.
      for (size_t nl; (nl = buffer.find('\n', std::max(start, scanned))) != std::string::npos;
           start = nl + 1) {
        if (discarding) {
          // The bytes before this line feed are the tail of the refused line and are skipped; the
          // next line is handled normally.
          discarding = false;  // the end of a refused line: answered when it began
        } else if (nl - start > kMaxInputLine) {
          // Catches a long line whose end came in the same read that took it over the limit,
          // before the size test below could see it. A line of exactly 16777216 bytes is still
          // taken.
          refuse_long_line();
        } else {
          s.handle_line(app, handler, std::string_view(buffer).substr(start, nl - start));
        }
        // Lines after the one that asked for the exit are not run. The break leaves `start` at the
        // line just handled, which therefore stays in the buffer; the exit tests below keep it
        // from being handled a second time.
        if (s.exit_requested.load()) break;
      }
      buffer.erase(0, start);
      scanned = buffer.size();
      if (buffer.size() > kMaxInputLine && !s.exit_requested.load()) {
        // Refused at once, without waiting for its end; the rest of it is read and dropped.
        if (!discarding) refuse_long_line();
        // Set even if it was set already: a very long line passes the limit repeatedly and is
        // cleared each time, so the buffer stays bounded, but it is answered once.
        discarding = true;
        buffer.clear();
        scanned = 0;
      }
      if (!input_open && !buffer.empty() && !s.exit_requested.load()) {
        if (!discarding) s.handle_line(app, handler, buffer);  // a last line without its line feed
        buffer.clear();
      }
    }
  }

  {
    // Jobs still queued are dropped unrun; their waiters see them gone.
    std::deque<std::move_only_function<void()>> dropped;
    {
      std::lock_guard lock(s.jobs_m);
      s.loop_ended = true;
      // Swapped out so that the jobs are destroyed after jobs_m is released; what a job's
      // destructor triggers may then use the queue's lock.
      dropped.swap(s.jobs);
    }
  }
  // The order matters: commands get their chance to answer first, then the hooks run, and the exit
  // line closes the output. An answer that comes later than the grace period is dropped by
  // write_line().
  s.wait_for_pending();
  app.run_exit_hooks();
  // Read this late so that a command finishing during the wait, or an exit hook, can still set the
  // code.
  int code = s.exit_code.load();
  s.write_line(json::dump(OrderedJson{{"shell", "exit"}, {"code", code}}), /*last=*/true);
  // Cleared before the old handlers return, so a signal in between sets the flag but writes to no
  // pipe.
  g_signal_wake_fd.store(-1);
  sigaction(SIGTERM, &old_term, nullptr);
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGPIPE, &old_pipe, nullptr);
  return code;
}

// Callable from any thread. The code is stored before the flag, so whoever sees the flag sees the
// code, and the wake-up comes last because the loop tests the flag only after poll returns.
void HeadlessShell::request_exit(int code) {
  impl_->exit_code.store(code);
  impl_->exit_requested.store(true);
  impl_->wake();
}

// `payload_json` must be JSON text already and is inserted unchanged; an empty one becomes null.
// The event name and label are plain strings and are quoted here.
void HeadlessShell::emit(std::string_view event, const std::optional<std::string>& to_label,
                         std::string_view payload_json) {
  impl_->write_line(fmt::format(R"({{"event":{},"to":{},"payload":{}}})",
                                json::dump(json::Json(std::string(event))),
                                to_label ? json::dump(json::Json(*to_label)) : "null",
                                payload_json.empty() ? "null" : payload_json));
}

Status HeadlessShell::create_window(const WindowConfig& c) {
  {
    std::lock_guard lock(impl_->records_m);
    // Checked and inserted under one lock, so of two threads creating the same label just one
    // succeeds.
    if (impl_->windows.contains(c.label))
      return fail("a window labelled `{}` already exists", c.label);
    impl_->windows[c.label] = WindowState{c, c.visible, false, 1.0};
  }
  OrderedJson line{{"shell", "window"}, {"label", c.label}, {"op", "create"},    {"url", c.url},
                   {"title", c.title},  {"width", c.width}, {"height", c.height}};
  // Unset values are written as null and not left out, so every create line has the same keys.
  line["min_width"] = c.min_width ? OrderedJson(*c.min_width) : OrderedJson(nullptr);
  line["min_height"] = c.min_height ? OrderedJson(*c.min_height) : OrderedJson(nullptr);
  line["visible"] = c.visible;
  line["data_dir"] = c.data_dir.empty() ? OrderedJson(nullptr) : OrderedJson(c.data_dir.string());
  line["attributes"] =
      OrderedJson{{"decorations", c.decorations}, {"shadow", c.shadow},
                  {"transparent", c.transparent}, {"always_on_top", c.always_on_top},
                  {"focused", c.focused},         {"skip_taskbar", c.skip_taskbar},
                  {"resizable", c.resizable},     {"minimizable", c.minimizable},
                  {"maximizable", c.maximizable}, {"closable", c.closable}};
  impl_->write_json(line);
  return {};
}

namespace {

// Applies `change` to the window record and writes its line; an unknown label is an error.
template <class Change>
Status window_op(HeadlessShell::Impl& s, std::string_view label, std::string_view op, Change change,
                 OrderedJson extra = OrderedJson::object()) {
  {
    // `change` runs inside this lock and must not call shell methods that use the records. The
    // line is written after the lock is released, so slow output does not hold up readers of the
    // records.
    std::lock_guard lock(s.records_m);
    auto it = s.windows.find(label);
    if (it == s.windows.end()) return fail(Error(window_not_found(label)));
    change(it->second);
  }
  OrderedJson line{{"shell", "window"}, {"label", label}, {"op", op}};
  // Added after the fixed keys; an extra named `shell`, `label` or `op` would overwrite the fixed
  // value.
  for (auto& [k, v] : extra.items()) line[k] = v;
  s.write_json(line);
  return {};
}

}  // namespace

Status HeadlessShell::show_window(std::string_view label) {
  return window_op(*impl_, label, "show", [](WindowState& w) { w.visible = true; });
}

Status HeadlessShell::hide_window(std::string_view label) {
  return window_op(*impl_, label, "hide", [](WindowState& w) {
    w.visible = false;
    w.focused = false;
  });
}

Status HeadlessShell::focus_window(std::string_view label) {
  return window_op(*impl_, label, "focus", [](WindowState& w) { w.focused = true; });
}

Status HeadlessShell::set_min_size(std::string_view label, double width, double height) {
  return window_op(
      *impl_, label, "min_size",
      [&](WindowState& w) {
        w.config.min_width = width;
        w.config.min_height = height;
      },
      OrderedJson{{"width", width}, {"height", height}});
}

Status HeadlessShell::set_zoom(std::string_view label, double factor) {
  return window_op(
      *impl_, label, "zoom", [&](WindowState& w) { w.zoom = factor; },
      OrderedJson{{"value", factor}});
}

Status HeadlessShell::set_position(std::string_view label, double x, double y) {
  return window_op(
      *impl_, label, "move",
      [&](WindowState& w) {
        w.x = x;
        w.y = y;
      },
      OrderedJson{{"x", x}, {"y", y}});
}

Status HeadlessShell::set_size(std::string_view label, double width, double height) {
  return window_op(
      *impl_, label, "size",
      [&](WindowState& w) {
        w.config.width = width;
        w.config.height = height;
      },
      OrderedJson{{"width", width}, {"height", height}});
}

// Centring, raising and unminimizing leave the record as it is; they check that the window exists
// and write the line. The recorded position is thus still the one from before.
Status HeadlessShell::center_window(std::string_view label) {
  return window_op(*impl_, label, "centre", [](WindowState&) {});
}

Status HeadlessShell::raise_window(std::string_view label) {
  return window_op(*impl_, label, "raise", [](WindowState&) {});
}

Status HeadlessShell::unminimize_window(std::string_view label) {
  return window_op(*impl_, label, "unminimize", [](WindowState&) {});
}

// Returns a copy, which does not follow later changes to the window.
std::optional<WindowState> HeadlessShell::window(std::string_view label) const {
  std::lock_guard lock(impl_->records_m);
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return std::nullopt;
  return it->second;
}

Status HeadlessShell::build_tray(const TrayConfig& config) {
  {
    std::lock_guard lock(impl_->records_m);
    // One tray per shell: a second call fails and the first configuration and its handlers stay in
    // use.
    if (impl_->tray_created) return fail("the tray icon exists already");
    impl_->tray_created = true;
    impl_->tray = std::make_shared<const TrayConfig>(config);
  }
  impl_->write_json(OrderedJson{{"shell", "tray"},
                                {"op", "create"},
                                {"icon", config.icon_path.string()},
                                {"tooltip", config.tooltip},
                                {"template", config.icon_as_template},
                                {"menu_on_left_click", config.menu_on_left_click},
                                {"width", config.icon ? config.icon->width : 0},
                                {"height", config.icon ? config.icon->height : 0}});
  return {};
}

// The visibility is reported but not stored; the lock covers just the test that a tray exists.
Status HeadlessShell::set_tray_visible(bool visible) {
  {
    std::lock_guard lock(impl_->records_m);
    if (!impl_->tray_created) return fail("there is no tray icon");
  }
  impl_->write_json(OrderedJson{{"shell", "tray"}, {"op", "visible"}, {"value", visible}});
  return {};
}

Status HeadlessShell::set_tray_menu(const TrayMenu& menu) {
  {
    std::lock_guard lock(impl_->records_m);
    if (!impl_->tray_created) return fail("there is no tray icon");
  }
  OrderedJson items = OrderedJson::array();
  for (const auto& i : menu.items) {
    // A separator is written with this one key, without id or text.
    if (i.separator) {
      items.push_back(OrderedJson{{"separator", true}});
      continue;
    }
    items.push_back(OrderedJson{
        {"id", i.id},
        {"text", i.text},
        {"enabled", i.enabled},
        {"accelerator", i.accelerator ? OrderedJson(*i.accelerator) : OrderedJson(nullptr)}});
  }
  impl_->write_json(OrderedJson{
      {"shell", "tray"}, {"op", "menu"}, {"language", menu.language}, {"items", items}});
  return {};
}

// Writes the request as a line and changes nothing on the system, as do register_scheme(),
// open_url() and reveal_path().
Status HeadlessShell::set_autostart(bool enabled) {
  impl_->write_json(OrderedJson{{"shell", "autostart"}, {"enabled", enabled}});
  return {};
}

Status HeadlessShell::register_scheme(std::string_view scheme) {
  impl_->write_json(OrderedJson{{"shell", "scheme"}, {"scheme", scheme}});
  return {};
}

void HeadlessShell::report_plugins(const std::vector<std::string>& ids) {
  impl_->write_json(OrderedJson{{"shell", "plugins"}, {"ids", ids}});
}

void HeadlessShell::set_primary_monitor(MonitorInfo monitor) {
  std::lock_guard lock(impl_->records_m);
  impl_->monitors.clear();
  // A width or height of zero or less means no monitor at all, which matches the zero-sized answer
  // primary_monitor() gives for an empty list.
  if (monitor.width > 0 && monitor.height > 0) impl_->monitors.push_back(monitor);
}

void HeadlessShell::set_monitors(std::vector<MonitorInfo> monitors) {
  std::lock_guard lock(impl_->records_m);
  impl_->monitors = std::move(monitors);
}

void HeadlessShell::set_cursor(std::optional<PhysicalPoint> cursor) {
  std::lock_guard lock(impl_->records_m);
  impl_->cursor = cursor;
}

// A variable that is not set leaves the present value alone. Monitors come first, so a bad cursor
// text returns an error with the new monitors already in place.
Status HeadlessShell::configure_from_environment() {
  if (const char* v = std::getenv("VELLUMIO_HEADLESS_MONITORS")) {
    auto m = parse_monitors(v);
    if (!m) return fail("VELLUMIO_HEADLESS_MONITORS: {}", m.error().message());
    set_monitors(std::move(*m));
  }
  if (const char* v = std::getenv("VELLUMIO_HEADLESS_CURSOR")) {
    auto c = parse_cursor(v);
    if (!c) return fail("VELLUMIO_HEADLESS_CURSOR: {}", c.error().message());
    set_cursor(*c);
  }
  return {};
}

// Runs the jobs on the calling thread, which lets a caller have them done without run().
void HeadlessShell::run_queued_jobs() { impl_->run_jobs(); }

std::optional<std::string> HeadlessShell::take_dialog_answer() {
  std::lock_guard lock(impl_->records_m);
  if (impl_->dialog_answers.empty()) return std::nullopt;
  std::string v = std::move(impl_->dialog_answers.front());
  impl_->dialog_answers.pop_front();
  return v;
}

namespace {

// A whole decimal integer (optionally signed) or, with `fraction`, a positive decimal number.
std::optional<double> read_number(std::string_view t, bool sign, bool fraction) {
  // Each character is checked by hand because strtod alone would also take "1e5", "inf", "0x10" or
  // leading blanks. Empty text is refused here, and a lone "-" or "." below for having no digit.
  if (t.empty() || t.size() > 24) return std::nullopt;
  size_t i = 0;
  if (sign && (t[0] == '-' || t[0] == '+')) i = 1;
  bool digits = false, dot = false;
  for (size_t k = i; k < t.size(); ++k) {
    if (t[k] >= '0' && t[k] <= '9') {
      digits = true;
    } else if (t[k] == '.' && fraction && !dot) {
      dot = true;
    } else {
      return std::nullopt;
    }
  }
  if (!digits) return std::nullopt;
  // Copied into a string first, since a view into a longer text has no terminating NUL where the
  // number ends.
  return std::strtod(std::string(t).c_str(), nullptr);
}

}  // namespace

Result<std::vector<MonitorInfo>> HeadlessShell::parse_monitors(std::string_view text) {
  std::vector<MonitorInfo> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view e = text.substr(start, end - start);
    // WxH+X+Y@S, X and Y may be negative ("+-1920").
    const size_t x = e.find('x'), at = e.find('@');
    const size_t p1 = x == std::string_view::npos ? x : e.find('+', x);
    const size_t p2 = p1 == std::string_view::npos ? p1 : e.find('+', p1 + 1);
    if (x == std::string_view::npos || at == std::string_view::npos ||
        p1 == std::string_view::npos || p2 == std::string_view::npos || p2 > at)
      return fail("'{}' is not WxH+X+Y@S", e);
    auto w = read_number(e.substr(0, x), false, false);
    auto h = read_number(e.substr(x + 1, p1 - x - 1), false, false);
    auto px = read_number(e.substr(p1 + 1, p2 - p1 - 1), true, false);
    auto py = read_number(e.substr(p2 + 1, at - p2 - 1), true, false);
    auto sc = read_number(e.substr(at + 1), false, true);
    if (!w || !h || !px || !py || !sc || *w <= 0 || *h <= 0 || *sc <= 0)
      return fail("'{}' is not WxH+X+Y@S", e);
    out.push_back(MonitorInfo{int(*px), int(*py), int(*w), int(*h), *sc});
    start = end + 1;
  }
  if (out.empty()) return fail("no monitor given");
  // The first entry is what primary_monitor() returns, and it has to sit at 0,0; the others may
  // lie anywhere.
  if (out[0].x != 0 || out[0].y != 0) return fail("the first monitor must hold the origin");
  return out;
}

std::string HeadlessShell::format_monitors(const std::vector<MonitorInfo>& monitors) {
  std::string out;
  for (const auto& m : monitors) {
    if (!out.empty()) out += ';';
    // The plus is written even before a negative offset, giving "+-2560", the form
    // parse_monitors() reads.
    out += fmt::format("{}x{}+{}+{}@{}", m.width, m.height, m.x, m.y, m.scale);
  }
  return out;
}

Result<PhysicalPoint> HeadlessShell::parse_cursor(std::string_view text) {
  const size_t comma = text.find(',');
  if (comma == std::string_view::npos) return fail("'{}' is not x,y", text);
  // "100,-20" gives x 100 and y -20. The split is at the first comma, so in "1,2,3" the second
  // part is "2,3", which read_number() refuses.
  auto x = read_number(text.substr(0, comma), true, false);
  auto y = read_number(text.substr(comma + 1), true, false);
  if (!x || !y) return fail("'{}' is not x,y", text);
  return PhysicalPoint{int(*x), int(*y)};
}

std::string HeadlessShell::format_cursor(PhysicalPoint p) { return fmt::format("{},{}", p.x, p.y); }

void HeadlessShell::set_theme(Theme theme) {
  std::lock_guard lock(impl_->records_m);
  impl_->theme = theme;
}

MonitorInfo HeadlessShell::primary_monitor() const {
  std::lock_guard lock(impl_->records_m);
  // Having no monitor is shown by a zero size, not by an error; the scale stays 1.0.
  if (impl_->monitors.empty()) return MonitorInfo{0, 0, 0, 0, 1.0};
  return impl_->monitors.front();
}

std::vector<MonitorInfo> HeadlessShell::monitors() const {
  std::lock_guard lock(impl_->records_m);
  return impl_->monitors;
}

std::optional<PhysicalPoint> HeadlessShell::cursor_position() const {
  std::lock_guard lock(impl_->records_m);
  if (impl_->cursor) return impl_->cursor;
  if (impl_->monitors.empty()) return std::nullopt;
  const MonitorInfo& m = impl_->monitors.front();
  // With no cursor set, the centre of the first monitor is used: 960,540 for the default 1920 by
  // 1080 one.
  return PhysicalPoint{m.x + m.width / 2, m.y + m.height / 2};
}

// Callable from any thread. Success means the job was queued, not that it will run: one still
// waiting when the loop ends is destroyed unrun. A job queued before run() leaves its byte in the
// pipe and is run at the first poll.
Status HeadlessShell::run_on_main_thread(std::move_only_function<void()> job) {
  {
    std::lock_guard lock(impl_->jobs_m);
    if (impl_->loop_ended) return fail("the event loop has ended");
    impl_->jobs.push_back(std::move(job));
  }
  impl_->wake();
  return {};
}

Status HeadlessShell::set_tray_icon(const std::filesystem::path& icon) {
  {
    std::lock_guard lock(impl_->records_m);
    if (!impl_->tray_created) return fail("there is no tray icon");
  }
  impl_->write_json(OrderedJson{{"shell", "tray"}, {"op", "icon"}, {"path", icon.string()}});
  return {};
}

Status HeadlessShell::set_tray_tooltip(std::string_view text) {
  {
    std::lock_guard lock(impl_->records_m);
    if (!impl_->tray_created) return fail("there is no tray icon");
  }
  impl_->write_json(OrderedJson{{"shell", "tray"}, {"op", "tooltip"}, {"text", text}});
  return {};
}

void HeadlessShell::restart() {
  // A fresh instance takes over: the record is the last line (the command that asked for the
  // restart gets no answer, and no exit line follows), as a windowed shell's process ends.
  impl_->write_line(json::dump(OrderedJson{{"shell", "restart"}}), /*last=*/true);
  request_exit(0);
}

Status HeadlessShell::open_path(const std::filesystem::path& path) {
  VL_TRY(platform::check_openable(path));
  impl_->write_json(OrderedJson{{"shell", "open"}, {"path", path.string()}});
  return {};
}

Status HeadlessShell::open_url(std::string_view url) {
  impl_->write_json(OrderedJson{{"shell", "open"}, {"url", url}});
  return {};
}

Status HeadlessShell::reveal_path(const std::filesystem::path& path) {
  impl_->write_json(OrderedJson{{"shell", "reveal"}, {"path", path.string()}});
  return {};
}

Status HeadlessShell::notify(const Notification& n) {
  impl_->write_json(OrderedJson{{"shell", "notify"},
                                {"title", n.title},
                                {"body", n.body ? OrderedJson(*n.body) : OrderedJson(nullptr)},
                                {"icon", n.icon ? OrderedJson(*n.icon) : OrderedJson(nullptr)}});
  return {};
}

Result<std::string> HeadlessShell::show_dialog(const DialogRequest&, std::string_view) {
  // Does not block: without a queued answer the dialog counts as answered with null at once.
  return take_dialog_answer().value_or("null");
}

Theme HeadlessShell::theme() const {
  std::lock_guard lock(impl_->records_m);
  return impl_->theme;
}

}  // namespace vellumio::app
