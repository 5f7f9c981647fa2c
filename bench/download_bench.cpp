// Model downloads and unpacking against the standard tools, in one run on this machine:
//   - a 500 MB download from a loopback server through ModelManager::download_model against
//     `curl -s -o` from the same server (goal: ratio <= 1.10);
//   - unpacking a 500 MB ".tar.gz" with unpack_tar_gz against `tar xzf` of the same file
//     (goal: ratio <= 1.15).
// Each side runs three times, alternating; the best time of each is compared.
//
//   build/download_bench [size in MB, default 500]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "managers/models/model.h"
#include "managers/models/model_archive.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A loopback server that answers every GET with the same bytes, sent straight from memory so
// that the server's own cost is as small as it can be for both clients.
class LoopbackServer {
 public:
  explicit LoopbackServer(const std::string& body) : body_(body) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { loop(); });
  }
  ~LoopbackServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/models/big.bin";
  }

 private:
  void loop() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      std::string answer =
          "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
          "Content-Length: " +
          std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n";
      send_all(c, answer.data(), answer.size());
      send_all(c, body_.data(), body_.size());
      ::close(c);
    }
  }
  static void send_all(int fd, const char* p, size_t n) {
    while (n > 0) {
      ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
      if (w <= 0) return;
      p += w;
      n -= static_cast<size_t>(w);
    }
  }

  const std::string& body_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Model-like bytes: float weights, which gzip shrinks only a little.
std::string model_bytes(size_t size) {
  std::string out(size, '\0');
  std::mt19937 rng(7);
  std::normal_distribution<float> weight(0.0f, 0.05f);
  for (size_t i = 0; i + 4 <= size; i += 4) {
    float w = weight(rng);
    std::memcpy(out.data() + i, &w, 4);
  }
  return out;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double run(const std::string& command) {
  auto start = Clock::now();
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mb = argc > 1 ? std::stoul(argv[1]) : 500;
  const size_t size = mb * 1024 * 1024;
  const fs::path work =
      fs::temp_directory_path() / ("download-bench-" + std::to_string(::getpid()));
  fs::create_directories(work / "models");

  std::printf("preparing %zu MB of model bytes...\n", mb);
  const std::string body = model_bytes(size);
  LoopbackServer server(body);

  vellumio::managers::ModelInfo info;
  info.id = "big";
  info.name = "Big";
  info.filename = "big.bin";
  info.url = server.url();
  auto manager = std::make_shared<vellumio::managers::ModelManager>(
      std::vector<vellumio::managers::ModelInfo>{info}, work / "models");

  double ours = 1e9, theirs = 1e9;
  for (int i = 0; i < 3; ++i) {
    fs::remove(work / "models" / "big.bin");
    auto start = Clock::now();
    if (auto done = manager->download_model("big"); !done) {
      std::fprintf(stderr, "download failed: %s\n", done.error().message().c_str());
      return 1;
    }
    ours = std::min(ours, seconds_since(start));
    fs::remove(work / "curl.bin");
    theirs = std::min(
        theirs, run("curl -s -o '" + (work / "curl.bin").string() + "' '" + server.url() + "'"));
  }
  if (fs::file_size(work / "models" / "big.bin") != size) return 1;
  std::printf(
      "download %zu MB: download_model %.3f s, curl -s -o %.3f s, ratio %.3f (goal <= 1.10)\n", mb,
      ours, theirs, ours / theirs);

  // An archive of the same size made by tar itself.
  fs::create_directories(work / "src" / "model");
  {
    std::ofstream(work / "src" / "model" / "encoder.onnx", std::ios::binary)
        .write(body.data(), static_cast<std::streamsize>(body.size() * 3 / 4));
    std::ofstream(work / "src" / "model" / "decoder.onnx", std::ios::binary)
        .write(body.data() + body.size() * 3 / 4, static_cast<std::streamsize>(body.size() / 4));
  }
  const fs::path archive = work / "model.tar.gz";
  std::printf("writing the archive...\n");
  run("tar czf '" + archive.string() + "' -C '" + (work / "src").string() + "' model");
  fs::remove_all(work / "src");
  const double archive_mb = double(fs::file_size(archive)) / (1024.0 * 1024.0);

  double unpack = 1e9, tar = 1e9;
  for (int i = 0; i < 3; ++i) {
    fs::remove_all(work / "ours");
    fs::create_directories(work / "ours");
    auto start = Clock::now();
    if (auto done = vellumio::managers::unpack_tar_gz(archive, work / "ours"); !done) {
      std::fprintf(stderr, "unpack failed: %s\n", done.error().message().c_str());
      return 1;
    }
    unpack = std::min(unpack, seconds_since(start));
    fs::remove_all(work / "tar");
    fs::create_directories(work / "tar");
    tar = std::min(tar,
                   run("tar xzf '" + archive.string() + "' -C '" + (work / "tar").string() + "'"));
  }
  std::printf(
      "unpack %.0f MB .tar.gz: unpack_tar_gz %.3f s, tar xzf %.3f s, ratio %.3f (goal <= 1.15)\n",
      archive_mb, unpack, tar, unpack / tar);
  fs::remove_all(work);
  return 0;
}
