// The table of front-end commands: each area registers its own commands here at start-up, and
// the dispatcher (dispatcher.h) routes every request of the front-end through it.
//
// How an area registers its commands. The area's header declares one function,
//
//   namespace vellumio::app { class CommandRegistry; }
//   void register_notes_commands(app::CommandRegistry& registry);
//
// and its .cpp builds each command with sync_command / async_command (app/command.h, which
// pulls in nlohmann and stays out of headers). A handler is a plain function or lambda whose
// parameters, in declaration order, are the application handle (`app::App&`), managed state
// (`app::Managed<T>`) and JSON arguments (any decodable type; `std::optional<U>` is an optional
// argument: absent or null gives nullopt). It returns `Result<T>` (`Status` answers null); the
// dispatcher decodes, calls and answers for it. The key list names every parameter except the
// application handle, in order: the managed key for state (`meetingDatabase`, `sessionManager`,
// `audio`, ...), the camelCase argument key for JSON arguments.
//
//   #include "app/command.h"
//
//   void register_notes_commands(app::CommandRegistry& registry) {
//     // Synchronous: runs on the shell's main thread; must not wait for the main thread.
//     registry.add(app::sync_command(
//         "update_session_title", {"meetingDatabase", "sessionId", "title"},
//         [](app::Managed<db::MeetingDatabase> db, std::string session_id,
//            std::string title) -> Status { return db->set_title(session_id, title); }));
//     // Asynchronous: runs on the worker pool and answers when it finishes.
//     registry.add(app::async_command(
//         "search_sessions", {"meetingDatabase", "query", "limit"},
//         [](app::App& app, app::Managed<db::MeetingDatabase> db, std::string query,
//            std::optional<uint64_t> limit) -> Result<std::vector<Hit>> {
//           app.emit("search-started", nlohmann::json::object());
//           return search(*db, query, limit);
//         }));
//   }
//
// The program calls every area's register function from one place (the start-up library's
// register_all_commands). Each registered command must match its row of the golden command
// table (tests/data/command_table.tsv): name, mode, keys with optional marks, managed keys.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumio::app {

class App;
struct Request;

// Synchronous: answered on the calling (main) thread before the dispatcher returns.
// Asynchronous: moved into a task of the worker pool and answered when it finishes.
// Dispatcher: decoded and answered by the dispatcher itself, like a synchronous command.
enum class Mode : uint8_t { Sync, Async, Dispatcher };

enum class ParamKind : uint8_t { AppHandle, Managed, Json };

// The wire type of a handler's C++ parameter or result in the command catalogue's JSON notation
// ("text", {"optional":"uint32"}, {"list":"text"}, ...); a record or enumeration of an area is
// "named" and a raw JSON value "any". Computed only when asked: the catalogue's conformance
// check compares it with the command's description.
using WireType = std::string (*)();

struct ParamSpec {
  ParamKind kind = ParamKind::Json;
  std::string key;               // empty for the application handle
  bool optional = false;         // JSON arguments only
  WireType wire_type = nullptr;  // JSON arguments only
};

struct CommandSpec {
  std::string name;
  Mode mode = Mode::Sync;
  std::vector<ParamSpec> params;  // in declaration order
  // Null for a handler without a result (void); otherwise the wire type of what it answers
  // (`Status` answers the empty tuple).
  WireType result_type = nullptr;
};

// Decodes the request's parameters, calls the handler and answers the request, all on the
// calling thread. Consumes the request's responder.
using Invoke = std::function<void(App&, Request&)>;

struct Command {
  CommandSpec spec;
  Invoke invoke;
};

// Command names are 8 to 55 bytes; others can never match.
inline constexpr size_t kMinCommandName = 8;
inline constexpr size_t kMaxCommandName = 55;

// Filled during start-up, then read-only: add() must not run while requests are dispatched.
class CommandRegistry {
 public:
  CommandRegistry() = default;
  CommandRegistry(const CommandRegistry&) = delete;
  CommandRegistry& operator=(const CommandRegistry&) = delete;

  // Registers a command. A name outside 8..55 bytes or registered twice is a programming error:
  // it is logged and the process aborts.
  void add(Command command);

  // The command named exactly `name` (byte for byte), or null. Allocates nothing and compares
  // only with names of the same length.
  const Command* find(std::string_view name) const;

  size_t size() const { return commands_.size(); }
  // Every command, in registration order.
  const std::deque<Command>& commands() const { return commands_; }

 private:
  // Names of one length: a cheap 64-bit key per name (its first and last eight bytes mixed)
  // filters the candidates before a whole-name comparison.
  struct Group {
    std::vector<uint64_t> keys;
    std::vector<const Command*> commands;
  };
  std::deque<Command> commands_;  // stable addresses
  std::array<Group, kMaxCommandName + 1> groups_;
};

}  // namespace vellumio::app
