/*
 * Fetches the model files one after another through a temporary file and reports progress on the
 * way. ensure_diarization_models claims the process-wide flag, resolves the folder and lets a
 * Downloader fetch each entry of kModels in order. Within a fetch, the HTTP callbacks open and
 * fill the TempFile and record errors in local variables, which are examined once the send has
 * returned. Only a file that was closed without error and passed the length check is renamed to
 * its final name.
 */
#include "stt/diarization/diarization_download.h"

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <boost/pfr.hpp>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "app_handle/app.h"
#include "settings/providers.h"
#include "stt/diarization/engine.h"
#include "stt/diarization/models.h"
#include "util/http/http.h"
#include "util/json.h"
#include "util/log.h"
#include "util/wire_json.h"

namespace vellumio::stt {
namespace fs = std::filesystem;

namespace {

constexpr log::Target kTarget{"vellumio_app_lib::migrations::diarization_download"};
// Smallest gap between two "downloading" events of one file; the "starting" and "complete" events
// are not held back by it.
constexpr std::chrono::milliseconds kProgressInterval{100};
// Applies to each request separately, so every model file has five minutes of its own.
constexpr std::chrono::seconds kRequestTimeout{300};
// The order here gives the 1-based index shown in progress events: the segmentation model is 1,
// the embedding model is 2.
constexpr std::array<std::string_view, kDiarizationModelCount> kModels = {
    stt::kSegmentationModelFile, stt::kEmbeddingModelFile};

// The process-wide guard: set while a call downloads.
std::atomic<bool> g_downloading{false};

// Clears the flag on every way out of the download, including early error returns. It must be
// created only after the flag was won; otherwise a refused call would clear the flag of the
// running one.
struct GuardRelease {
  ~GuardRelease() { g_downloading.store(false); }
};

// Returns 0 for "length unknown", which also covers a value that is not entirely a number. "1234"
// gives 1234, while "12ab" stops before the end and gives 0, as do an empty value and one too
// large for 64 bits.
uint64_t content_length(const http::Headers& headers) {
  auto value = http::find_header(headers, "Content-Length");
  if (!value) return 0;
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
  return ec == std::errc() && end == value->data() + value->size() ? n : 0;
}

// The temporary file of one download. Closed (not removed) when dropped.
class TempFile {
 public:
  explicit TempFile(fs::path path) : path_(std::move(path)) {}
  // A destructor has no one to report to; a write that mattered was checked by its caller.
  ~TempFile() { (void)close(); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Deletes a leftover of an earlier attempt (ignoring failure) and creates the file afresh.
  Status open() {
    std::error_code ec;
    fs::remove(path_, ec);
    file_ = std::fopen(path_.c_str(), "wb");
    if (!file_) return fail(os_error(std::error_code(errno, std::generic_category())));
    return {};
  }
  bool is_open() const { return file_ != nullptr; }
  // Needs a successful open() first, since the handle is used unchecked. Success means the bytes
  // reached the stream's buffer; a full disk may show up only in close().
  Status write(std::string_view bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
      return fail(os_error(std::error_code(errno, std::generic_category())));
    }
    return {};
  }
  Status close() {
    if (!file_) return {};
    const bool ok = std::fclose(file_) == 0;
    // Cleared even when fclose failed, because the handle may not be used again after that call.
    // It also makes a second close, such as the destructor's, do nothing.
    file_ = nullptr;
    if (!ok) return fail(os_error(std::error_code(errno, std::generic_category())));
    return {};
  }
  // Closes first so that no handle is still open on the file being deleted.
  void remove() {
    (void)close();
    std::error_code ec;
    fs::remove(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  std::FILE* file_ = nullptr;
};

class Downloader {
 public:
  Downloader(const DiarizationDownloadSource& source, const http::Client& client)
      : source_(source), client_(client) {}

  Status fetch(const fs::path& dir, uint32_t index) {
    const std::string name(kModels[index - 1]);
    const fs::path dest = dir / name;
    std::error_code ec;
    // Looks at the entry itself without following links, so even a link with no target counts as
    // present and is left alone.
    if (fs::exists(fs::symlink_status(dest, ec))) {
      log::info(kTarget, "Diarization model already exists: {}", name);
      emit(name, index, "complete", 0, 0, 100.0);
      return {};
    }
    const std::string url = source_.base_url + "/" + name;
    log::info(kTarget, "Downloading diarization model: {} from {}", name, http::url_for_log(url));
    emit(name, index, "starting", 0, 0, 0.0);

    // Only the last extension is replaced, so "segmentation-3.0.onnx" becomes
    // "segmentation-3.0.tmp". Staying in the same folder lets the final rename work without
    // copying between file systems.
    TempFile tmp(fs::path(dest).replace_extension("tmp"));
    uint64_t total = 0;
    uint64_t downloaded = 0;
    // Set one interval into the past so that the first chunk is reported at once.
    auto last_event = std::chrono::steady_clock::now() - kProgressInterval;
    std::optional<Error> open_error;
    std::optional<Error> write_error;
    bool head_seen = false;

    http::Request request = http::Request::get(url);
    request.timeouts.total = kRequestTimeout;
    request.on_head = [&](int, const http::Headers& headers) {
      head_seen = true;
      total = content_length(headers);
      if (auto opened = tmp.open(); !opened) {
        open_error = std::move(opened.error());
        return false;
      }
      return true;
    };
    request.on_chunk = [&](std::string_view chunk) {
      if (auto written = tmp.write(chunk); !written) {
        write_error = std::move(written.error());
        return false;
      }
      downloaded += chunk.size();
      const auto now = std::chrono::steady_clock::now();
      if (now - last_event >= kProgressInterval) {
        // 25 of 100 bytes gives 25.0; with an unknown length the percentage stays at 0.0 until the
        // "complete" event.
        emit(name, index, "downloading", downloaded, total,
             total > 0 ? double(downloaded) / double(total) * 100.0 : 0.0);
        last_event = now;
      }
      return true;
    };

    auto response = client_.send(request);
    // The callbacks' own errors are tested before the response, so the message names the file
    // problem that stopped the transfer and not the aborted send.
    if (open_error) return fail("Failed to open {}: {}", tmp.path().string(), *open_error);
    if (write_error) {
      tmp.remove();
      return fail("Failed to write {}: {}", name, *write_error);
    }
    if (!response) {
      if (head_seen) {
        tmp.remove();
        return fail("Network error while downloading {}: {}", name, response.error());
      }
      return fail("Failed to download {}: {}", name, response.error());
    }
    if (!response->ok()) return fail("Download failed for {} (HTTP {})", name, response->status);
    if (!head_seen) {
      // An empty body: no chunk came, so the file is made here.
      total = content_length(response->headers);
      if (auto opened = tmp.open(); !opened) {
        return fail("Failed to open {}: {}", tmp.path().string(), opened.error());
      }
    }
    // Closing flushes the last buffered bytes, so this must succeed before the file may be
    // renamed.
    if (auto closed = tmp.close(); !closed) {
      tmp.remove();
      return fail("Failed to write {}: {}", name, closed.error());
    }
    // An announced 1000 bytes with 900 received is an error; a total of 0 means no usable length
    // was given and skips the test.
    if (total > 0 && total != downloaded) {
      tmp.remove();
      return fail("Download incomplete for {}: expected {} bytes, got {}", name, total, downloaded);
    }
    fs::rename(tmp.path(), dest, ec);
    if (ec) return fail("Failed to finalize {}: {}", name, os_error(ec));
    log::info(kTarget, "Downloaded diarization model: {} ({} bytes)", name, downloaded);
    emit(name, index, "complete", downloaded, std::max(total, downloaded), 100.0);
    return {};
  }

 private:
  void emit(const std::string& name, uint32_t index, std::string_view status, uint64_t downloaded,
            uint64_t total, double percentage) const {
    if (!source_.progress) return;
    source_.progress(DiarizationDownloadProgress{
        name, index, kDiarizationModelCount, std::string(status), downloaded, total, percentage});
  }

  const DiarizationDownloadSource& source_;
  const http::Client& client_;
};

}  // namespace

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(DiarizationDownloadProgress);

std::string to_json_text(const DiarizationDownloadProgress& p) { return wire::dump(p); }

std::string diarization_model_host() {
  return settings::api_base_url() + std::string(settings::kModelsEndpoint);
}

Status ensure_diarization_models(const DiarizationDownloadSource& source) {
  bool expected = false;
  // Test and set happen in one atomic step, so of two simultaneous calls exactly one goes on to
  // download.
  if (!g_downloading.compare_exchange_strong(expected, true)) {
    log::info(kTarget, "Diarization model download already in progress; skipping this request");
    return {};
  }
  GuardRelease release;
  const fs::path dir = VL_TRY(source.models_dir());
  http::Client client;
  Downloader downloader(source, client);
  for (uint32_t index = 1; index <= kDiarizationModelCount; ++index) {
    VL_TRY(downloader.fetch(dir, index));
  }
  return {};
}

DiarizationDownloadSource shared_models_source(app::App& app) {
  DiarizationDownloadSource source;
  source.models_dir = [] { return stt::diarization_models_dir(); };
  source.base_url = diarization_model_host();
  source.progress = [&app](const DiarizationDownloadProgress& p) {
    app.emit_json(kDiarizationProgressEvent, to_json_text(p));
  };
  return source;
}

Status ensure_diarization_models(app::App& app) {
  return ensure_diarization_models(shared_models_source(app));
}

bool diarization_download_in_progress() { return g_downloading.load(); }

}  // namespace vellumio::stt
