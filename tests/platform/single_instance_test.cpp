// The single-instance hand-over over its Unix socket.
#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

#include "support/temp_dir.h"
#include "util/log.h"

namespace vellumio::platform {
namespace {

namespace fs = std::filesystem;
using vellumio::testing::TempDir;

// Collects the launches a serving instance receives.
struct Received {
  // Guards the launches, which the handler appends while the test's thread may be waiting for
  // them.
  std::mutex m;
  std::condition_variable cv;
  std::vector<SecondLaunch> launches;
  SingleInstance::Handler handler() {
    return [this](SecondLaunch l) {
      std::lock_guard lock(m);
      launches.push_back(std::move(l));
      cv.notify_all();
    };
  }
  // Returns a copy taken under the lock once n launches are in, or after ten seconds whatever has
  // come, so a lost launch shows up as a failed comparison instead of a hang.
  std::vector<SecondLaunch> wait_for(size_t n) {
    std::unique_lock lock(m);
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return launches.size() >= n; });
    return launches;
  }
};

// lstat describes the path itself, so a symbolic link in the socket's place would not pass for its
// target. A missing path leaves the zeroed struct and yields mode 0, which no test expects.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(SingleInstanceTest, MessageRoundTripsRawBytesAndRefusesDamage) {
  // The arguments cover an empty string, bytes that are not valid UTF-8 and an embedded NUL. The
  // explicit length of 3 is needed because a plain literal would end at that NUL.
  SecondLaunch launch{{"/usr/bin/vellumio", "", "vellumio://x?\xff\xfe", std::string("a\0b", 3)},
                      "/home/u/dir with space"};
  std::string bytes = encode_second_launch(launch);
  auto back = decode_second_launch(bytes);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, launch);
  // The cuts fall on nothing at all, inside the four-byte tag, right after the tag and the
  // four-byte count, and one byte before the end.
  for (size_t cut : {size_t(0), size_t(3), size_t(8), bytes.size() - 1})
    EXPECT_FALSE(decode_second_launch(bytes.substr(0, cut)).has_value()) << cut;
  // Bytes left over after a complete message are damage too, not something to ignore.
  EXPECT_FALSE(decode_second_launch(bytes + "x").has_value());
  std::string huge_count = "VLI1";
  // Read as a little-endian number this count is 2147483647 with no data behind it; the decoder
  // has to return an error instead of trusting the count.
  huge_count += std::string("\xff\xff\xff\x7f", 4);
  EXPECT_FALSE(decode_second_launch(huge_count).has_value());
}

TEST(SingleInstanceTest, SocketPathPerDataFolder) {
  TempDir tmp;
  setenv("XDG_RUNTIME_DIR", tmp.path().c_str(), 1);
  auto a = instance_socket_path("/data/one");
  auto b = instance_socket_path("/data/two");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->parent_path(), tmp / "com.vellumio.desktop");
  // Only the length is compared: 9 characters of prefix, 16 digits and 5 of suffix make 30
  // whatever the data folder is called. A socket address has room for only a short path.
  EXPECT_EQ(a->filename().string().size(), std::string("instance-0123456789abcdef.sock").size());
  EXPECT_TRUE(a->filename().string().starts_with("instance-"));
  EXPECT_NE(*a, *b);
  // The same data folder must give the same path, or two launches would never meet.
  EXPECT_EQ(*a, *instance_socket_path("/data/one"));
  unsetenv("XDG_RUNTIME_DIR");
  auto c = instance_socket_path("/data/one");
  ASSERT_TRUE(c.has_value());
  // Without a runtime folder the name carries the user id, which keeps users apart where they
  // share the parent folder.
  EXPECT_EQ(c->parent_path().filename(), "com.vellumio.desktop-" + std::to_string(::getuid()));
  EXPECT_EQ(c->filename(), a->filename());
}

TEST(SingleInstanceTest, SecondLaunchIsHandedToTheFirst) {
  TempDir tmp;
  fs::path socket = tmp / "run" / "com.vellumio.desktop" / "instance-1.sock";
  auto first = SingleInstance::acquire(socket, {{"vellumio"}, "/"});
  ASSERT_TRUE(first.has_value()) << first.error().message();
  // acquire returns a variant: the owned instance when nobody is listening on the path, or
  // HandedOver when a running instance was reached.
  auto* primary = std::get_if<std::unique_ptr<SingleInstance>>(&*first);
  ASSERT_NE(primary, nullptr);
  // The test created neither folder nor socket, so both modes are the work of acquire.
  EXPECT_EQ(mode_of(socket.parent_path()), 0700u);
  EXPECT_EQ(mode_of(socket), 0600u);
  Received received;
  (*primary)->serve(received.handler());

  SecondLaunch launch{{"vellumio", "vellumio://open"}, "/work"};
  // The same process can play the second launch, because the two sides meet only through the
  // socket path.
  auto second = SingleInstance::acquire(socket, launch);
  ASSERT_TRUE(second.has_value()) << second.error().message();
  auto* handed = std::get_if<SingleInstance::HandedOver>(&*second);
  ASSERT_NE(handed, nullptr);
  EXPECT_FALSE(handed->failure.has_value());
  EXPECT_EQ(received.wait_for(1), std::vector<SecondLaunch>{launch});

  primary->reset();  // the socket goes with the instance
  EXPECT_FALSE(fs::exists(socket));
}

// A connected peer that has sent nothing (or only a few bytes) yet: the launches beside it.
int connect_to(const fs::path& socket) {
  // The caller owns the returned descriptor and has to close it.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copying one byte less than the zeroed array holds keeps the terminating NUL in place.
  std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

// Peers that send slowly, one byte and then nothing, or a half message, are read beside the
// launches that come after them: each launch is taken while the slow ones still wait, and a
// slow peer never gets the answer of a launch it did not finish.
TEST(SingleInstanceTest, SlowPeersDelayNoOtherLaunch) {
  TempDir tmp;
  fs::path socket = tmp / "run" / "com.vellumio.desktop" / "instance-1.sock";
  auto first = SingleInstance::acquire(socket, {{"vellumio"}, "/"});
  ASSERT_TRUE(first.has_value()) << first.error().message();
  auto* primary = std::get_if<std::unique_ptr<SingleInstance>>(&*first);
  ASSERT_NE(primary, nullptr);
  Received received;
  (*primary)->serve(received.handler());

  // Nine bytes reach one byte past the tag and the count, so the header is complete but the first
  // argument is not.
  const std::string half = encode_second_launch({{"vellumio", "--slow"}, "/"}).substr(0, 9);
  std::vector<int> slow;
  for (std::string_view sent :
       {std::string_view(), std::string_view("V"), std::string_view(half)}) {
    slow.push_back(connect_to(socket));
    if (!sent.empty())
      ASSERT_EQ(::send(slow.back(), sent.data(), sent.size(), 0), ssize_t(sent.size()));
  }
  std::vector<SecondLaunch> launches;
  for (int i = 0; i < 3; ++i) {
    launches.push_back({{"vellumio", "vellumio://open/" + std::to_string(i)}, "/work"});
    auto handed = SingleInstance::acquire(socket, launches.back());
    ASSERT_TRUE(handed.has_value()) << handed.error().message();
    ASSERT_NE(std::get_if<SingleInstance::HandedOver>(&*handed), nullptr);
    EXPECT_FALSE(std::get<SingleInstance::HandedOver>(*handed).failure.has_value());
  }
  // Each hand-over finishes before the next one begins, so the launches must arrive in the order
  // 0, 1, 2.
  EXPECT_EQ(received.wait_for(3), launches);
  // The slow peers are still waiting: no answer, and their connections still open.
  for (int fd : slow) {
    char c = 0;
    // With MSG_DONTWAIT, -1 and EAGAIN mean an open connection with nothing to read; a closed one
    // would return 0 and an answer would return 1.
    EXPECT_EQ(::recv(fd, &c, 1, MSG_DONTWAIT), -1);
    EXPECT_EQ(errno, EAGAIN);
    ::close(fd);
  }
  // Three launches are already in, so this returns at once; a fragment taken for a launch would
  // make the count larger.
  EXPECT_EQ(received.wait_for(3).size(), 3u);
}

TEST(SingleInstanceTest, StaleSocketIsTakenOver) {
  TempDir tmp;
  fs::path socket = tmp / "d" / "instance-2.sock";
  fs::create_directories(socket.parent_path());
  // The folder is made private beforehand, so only the leftover socket is under test.
  fs::permissions(socket.parent_path(), fs::perms::owner_all);
  {
    // A socket file whose listener is gone: connections are refused.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket.c_str());
    // bind creates the socket file and close does not remove it, which is also what a process that
    // died leaves behind.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  ASSERT_TRUE(fs::exists(socket));
  auto first = SingleInstance::acquire(socket, {{"vellumio"}, "/"});
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_NE(std::get_if<std::unique_ptr<SingleInstance>>(&*first), nullptr);
}

TEST(SingleInstanceTest, PeerOfAnotherUserIsRefused) {
  TempDir tmp;
  fs::path socket = tmp / "d" / "instance-3.sock";
  // The running instance sees every peer as uid+1: as if another user connected.
  auto first = SingleInstance::acquire(socket, {{"vellumio"}, "/"},
                                       [](int) -> std::optional<uid_t> { return ::getuid() + 1; });
  ASSERT_TRUE(first.has_value());
  // A reference into the variant, so the reset below destroys the running instance itself.
  auto& primary = std::get<std::unique_ptr<SingleInstance>>(*first);
  Received received;
  primary->serve(received.handler());
  // Has to exist before the second launch, whose refusal writes the expected warning.
  log::CaptureSink logs;
  auto second = SingleInstance::acquire(socket, {{"vellumio", "--cancel"}, "/"});
  ASSERT_TRUE(second.has_value());
  auto* handed = std::get_if<SingleInstance::HandedOver>(&*second);
  ASSERT_NE(handed, nullptr);
  EXPECT_TRUE(handed->failure.has_value());  // refused, and still not a second instance
  // The instance is gone before the launches are read directly, without the mutex.
  primary.reset();
  EXPECT_TRUE(received.launches.empty());
  EXPECT_TRUE(logs.contains(log::Level::warn, "[single-instance] refused a hand-over from uid " +
                                                  std::to_string(::getuid() + 1)));
}

TEST(SingleInstanceTest, SocketFolderMustBeOursAndPrivate) {
  TempDir tmp;
  fs::path dir = tmp / "shared";
  fs::create_directories(dir);
  // An open folder that belongs to the caller is tightened to 0700, not refused.
  fs::permissions(dir, fs::perms::all);
  auto made_private = SingleInstance::acquire(dir / "instance-4.sock", {{"vellumio"}, "/"});
  ASSERT_TRUE(made_private.has_value()) << made_private.error().message();
  EXPECT_EQ(mode_of(dir), 0700u);
  // Replacing the variant's content destroys the instance it held.
  made_private->emplace<SingleInstance::HandedOver>();

  if (::geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
  fs::path foreign = tmp / "foreign";
  fs::create_directories(foreign);
  // The id only has to differ from the caller's: a foreign folder is refused by its owner, where
  // the caller's own was repaired.
  ASSERT_EQ(::chown(foreign.c_str(), 12345, 12345), 0);
  auto refused = SingleInstance::acquire(foreign / "instance-5.sock", {{"vellumio"}, "/"});
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message().find("belongs to another user"), std::string::npos);
}

}  // namespace
}  // namespace vellumio::platform
