// One running instance per data folder. The first launch listens on a Unix socket; a later launch
// on the same data folder connects, hands over its arguments and working folder, waits for the
// running instance to take them, and ends.
//
// Socket: "$XDG_RUNTIME_DIR/com.vellumio.desktop/instance-<first 16 hex digits of the SHA-256 of
// the base folder>.sock"; without XDG_RUNTIME_DIR the folder is "com.vellumio.desktop-<uid>" in
// the system's temporary folder. The folder is made 0700 and must belong to the user (a folder
// of someone else is refused), the socket is 0600, and a peer whose uid is not ours is refused
// (SO_PEERCRED) before anything it sent is read. A socket file nobody listens on is stale: it is
// removed and taken over. A lock file beside the socket makes the check-and-take-over one step,
// so two launches at once never both become the first.
//
// Hand-over message (all integers little-endian u32): "VLI1", the argument count, each argument
// as length and bytes, the working folder as length and bytes. Arguments are raw bytes. The
// running instance answers one byte "K" once it has the launch.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "util/error.h"

namespace vellumio::platform {

struct SecondLaunch {
  std::vector<std::string> args;  // program path first
  std::string cwd;
  bool operator==(const SecondLaunch&) const = default;
};

// The socket for the data folder `base_dir` (creates nothing).
Result<std::filesystem::path> instance_socket_path(const std::filesystem::path& base_dir);

// The hand-over message and its reader (a message larger than 1 MiB or cut short is refused).
std::string encode_second_launch(const SecondLaunch& launch);
Result<SecondLaunch> decode_second_launch(std::string_view bytes);

class SingleInstance {
 public:
  // The uid of the peer on a connected socket; nothing when it cannot be read.
  using PeerUid = std::function<std::optional<uid_t>(int fd)>;
  using Handler = std::function<void(SecondLaunch)>;

  // Another instance runs. `failure` when it did not take the launch (it refused us, or did
  // not answer in time): this launch must still not become a second instance.
  struct HandedOver {
    std::optional<std::string> failure;
  };
  using Acquired = std::variant<std::unique_ptr<SingleInstance>, HandedOver>;

  // Hands `launch` to the instance running on `socket`, or, when none runs, becomes that
  // instance (call serve() next). `peer_uid`: SO_PEERCRED when empty (tests inject others).
  static Result<Acquired> acquire(const std::filesystem::path& socket, const SecondLaunch& launch,
                                  PeerUid peer_uid = {});

  // Starts the listener thread: each accepted launch from a peer with our uid goes to `handler`
  // on that thread, after its answer went out. Refused peers are logged at warning level.
  // Hand-overs are read side by side, each given 5 s in all from its connection (not per read),
  // so a peer that sends slowly or not at all holds up no other launch.
  void serve(Handler handler);

  // Stops the listener and removes the socket.
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  struct Impl;

 private:
  explicit SingleInstance(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vellumio::platform
