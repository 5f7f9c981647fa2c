// The media channel: a request line in, the status and the file's descriptor out; refusals
// carry no descriptor, and a peer that sends nothing or too much holds no one up for long.
#include "shell/media_channel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace vellumio::shell;

int connect_to(const fs::path& socket_path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket_path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

struct Reply {
  std::string text;
  int fd = -1;
};

Reply ask(const fs::path& socket_path, const std::string& request) {
  Reply reply;
  int sock = connect_to(socket_path);
  if (sock < 0) return reply;
  (void)!::send(sock, request.data(), request.size(), MSG_NOSIGNAL);
  char text[64] = {};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  iovec part{text, sizeof text - 1};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  if (::recvmsg(sock, &message, 0) > 0) {
    reply.text = text;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c))
      if (c->cmsg_type == SCM_RIGHTS) std::memcpy(&reply.fd, CMSG_DATA(c), sizeof(int));
  }
  ::close(sock);
  return reply;
}

TEST(MediaChannel, HandsOutTheFilesTheServerAllowsAndNothingElse) {
  vellumio::testing::TempDir dir;
  const fs::path vault = dir / "vault";
  vellumio::testing::write_file(vault / "talk.wav", std::string(4096, 'a') + "tail");
  vellumio::testing::write_file(dir / "settings_secrets.json", "{\"key\":\"x\"}");
  AssetServer::Options options;
  options.asset_roots = [&] { return UserFileRoots{{vault}, {}, {}, {}}; };
  AssetServer server(options);
  auto channel =
      MediaChannel::start([&](std::string_view uri) { return server.open_asset(uri); }, dir.path());
  ASSERT_TRUE(channel) << channel.error().message();
  const fs::path socket_path = (*channel)->socket_path();
  struct stat folder {};
  ASSERT_EQ(::stat(socket_path.parent_path().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);

  struct Row {
    std::string uri;
    std::string text;
    bool fd;
  };
  const Row rows[] = {
      {asset_url(vault / "talk.wav"), "200 4100\n", true},
      {asset_url(vault / "missing.wav"), "404\n", false},
      {asset_url(dir / "settings_secrets.json"), "403\n", false},
      {"asset://localhost/%zz", "400\n", false},
      {"https://example.org/a.wav", "404\n", false},
  };
  for (const auto& r : rows) {
    Reply reply = ask(socket_path, r.uri + "\n");
    EXPECT_EQ(reply.text, r.text) << r.uri;
    EXPECT_EQ(reply.fd >= 0, r.fd) << r.uri;
    if (reply.fd >= 0) {
      // The descriptor reads the file, from any offset, and cannot write it.
      char tail[5] = {};
      EXPECT_EQ(::pread(reply.fd, tail, 4, 4096), 4);
      EXPECT_STREQ(tail, "tail");
      EXPECT_LT(::write(reply.fd, "x", 1), 0);
      ::close(reply.fd);
    }
  }

  // A peer that never finishes its line is dropped after the channel's wait, and the next one
  // is answered; a line past the limit is not read on.
  int silent = connect_to(socket_path);
  ASSERT_GE(silent, 0);
  (void)!::send(silent, "asset://", 8, MSG_NOSIGNAL);
  const auto before = std::chrono::steady_clock::now();
  Reply next = ask(socket_path, asset_url(vault / "talk.wav") + "\n");
  EXPECT_EQ(next.text, "200 4100\n");
  if (next.fd >= 0) ::close(next.fd);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(4));
  ::close(silent);
  Reply huge = ask(socket_path, std::string(70 * 1024, 'a'));
  EXPECT_EQ(huge.text, "");
  EXPECT_LT(huge.fd, 0);

  // Gone with the channel: the socket and its folder.
  channel->reset();
  EXPECT_FALSE(fs::exists(socket_path.parent_path()));
}

}  // namespace
