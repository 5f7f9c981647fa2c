// Model downloads: the resumable transfer into "F.partial", finishing (size and pinned checksum
// checks, rename or unpacking), resuming requested downloads at start-up, cancelling and
// deleting.
#include <fmt/format.h>

#include <algorithm>
#include <boost/pfr.hpp>
#include <cctype>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "managers/models/model.h"
#include "managers/models/model_archive.h"
#include "util/crypto.h"
#include "util/events.h"
#include "util/http/http.h"
#include "util/json.h"
#include "util/log.h"
#include "util/wire_json.h"

namespace vellumio::managers {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kPartial = ".partial";
constexpr std::string_view kWanted = ".wanted";
constexpr std::string_view kExtracting = ".extracting";
constexpr std::string_view kChecked = ".checked";
constexpr std::string_view kRejected = ".rejected";
constexpr std::string_view kArchive = ".tar.gz";
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

// The suffix is appended to the whole name, extension included: "small.bin" with ".partial" gives
// "small.bin.partial". The result stays in the same folder as the model, so finishing a download
// is a plain rename.
fs::path beside(const fs::path& dir, const std::string& filename, std::string_view suffix) {
  return dir / (filename + std::string(suffix));
}

// Gives the text as a quoted and escaped JSON string, the form emit() needs for events whose
// payload is just an id.
std::string json_string(std::string_view text) { return nlohmann::json(text).dump(); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Accepts decimal digits only, over the whole text. "500" gives 500; an empty text, "+5", "-1",
// "12a" and a number too large for 64 bits give none, so a malformed length counts as not
// declared.
std::optional<uint64_t> parse_u64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// The exact body length the answer announces.
std::optional<uint64_t> declared_length(const http::Headers& headers) {
  auto v = http::find_header(headers, "content-length");
  return v ? parse_u64(trim(*v)) : std::nullopt;
}

// The partial file being written by one attempt; closed (and flushed) on every path.
class PartialFile {
 public:
  // Covers the early returns of an attempt. An error from this close is dropped, so a path that
  // relies on the bytes being on disk must call close() itself and look at its result.
  ~PartialFile() { (void)close(); }
  Status open(const fs::path& path, bool append) {
    file_ = std::fopen(path.c_str(), append ? "ab" : "wb");
    if (!file_) return fail(last_errno_error());
    // With a buffer of 1 MiB, write() can succeed while the bytes are still in memory; a full disk
    // may then show only in close(). The buffer has to be set before the first write to the
    // stream.
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
    return {};
  }
  bool is_open() const { return file_ != nullptr; }
  Status write(std::string_view data) {
    if (std::fwrite(data.data(), 1, data.size(), file_) != data.size())
      return fail(last_errno_error());
    return {};
  }
  Status close() {
    if (!file_) return {};
    const int r = std::fclose(file_);
    // fclose gives up the stream even when it fails, so the pointer is cleared before the result
    // is looked at. A second close(), such as the destructor's, then does nothing.
    file_ = nullptr;
    if (r != 0) return fail(last_errno_error());
    return {};
  }

 private:
  std::FILE* file_ = nullptr;
};

// Hashes the file in blocks of 1 MiB, so that a model of any size needs little memory.
Result<std::string> file_sha256_hex(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(errno_error(errno ? errno : ENOENT));
  crypto::Sha256Stream hash;
  std::vector<char> buf(1 << 20);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    // The last block is usually short: the read then sets the end and fail bits but still delivers
    // bytes, which must go into the hash. A file of 1.5 MiB is hashed as one full block and one
    // half block.
    if (in.gcount() > 0)
      hash.update(std::string_view(buf.data(), static_cast<size_t>(in.gcount())));
  }
  // Reaching the end also leaves the loop with the fail bit set; only the bad bit tells a real
  // read error from a normal end.
  if (in.bad()) return fail("cannot read {}", path.string());
  return crypto::to_hex(hash.finish());
}

}  // namespace

std::string no_connection_text(std::string_view url, const fs::path& placed) {
  std::string host = http::url_host(url);
  if (host.empty()) host = "the download server";
  return fmt::format(
      "No connection to {}. Check that this computer is online and retry. If you already have "
      "the model file, put it in {} as {} and retry.",
      host, placed.parent_path().string(), placed.filename().string());
}

namespace {

// Records that `model_path` as it stands now matched the catalogue ("F.checked").
Status mark_checked(const fs::path& dir, const std::string& filename, const fs::path& model_path) {
  // The stamp is read from the file at its final place, so this must run after the file is there.
  // A later change of its length or time makes the stored stamp differ from a new one.
  auto stamp = model_file_stamp(model_path);
  if (!stamp) return fail("cannot read {}", model_path.string());
  const fs::path marker = beside(dir, filename, kChecked);
  std::FILE* out = std::fopen(marker.c_str(), "wb");
  if (!out) return fail(last_errno_error());
  const bool written = std::fwrite(stamp->data(), 1, stamp->size(), out) == stamp->size();
  // fclose stands first in the condition so that the stream is closed even when the write came up
  // short.
  if (std::fclose(out) != 0 || !written) return fail(last_errno_error());
  return {};
}

// Removes the id from the set of models being extracted on every way out of the unpacking.
struct ExtractingMark {
  ModelManager& manager;
  std::string id;
  ~ExtractingMark() { manager.set_extracting(id, false); }
};

}  // namespace

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(ModelDownloadProgress);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(ModelExtractionFailed);

std::string model_download_progress_json(const ModelDownloadProgress& p) { return wire::dump(p); }

void emit_download_progress(EventSink* events, const ModelDownloadProgress& progress) {
  if (!events) return;
  (void)emit_event(*events, "model-download-progress", model_download_progress_json(progress));
}

std::optional<uint64_t> content_range_total(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  // The whole value is checked, not just the part after the slash, so one control or non-ASCII
  // byte anywhere gives none.
  for (unsigned char c : *value)
    if (!((c >= 32 && c <= 126) || c == '\t')) return std::nullopt;
  auto slash = value->rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view total = value->substr(slash + 1);
  while (!total.empty() && std::isspace(static_cast<unsigned char>(total.front())))
    total.remove_prefix(1);
  while (!total.empty() && std::isspace(static_cast<unsigned char>(total.back())))
    total.remove_suffix(1);
  if (total.starts_with('+')) total.remove_prefix(1);
  if (total.empty() || !std::isdigit(static_cast<unsigned char>(total.front())))
    return std::nullopt;
  return parse_u64(total);
}

std::optional<uint64_t> content_range_start(std::string_view value) {
  value = trim(value);
  constexpr std::string_view kUnit = "bytes";
  if (value.size() <= kUnit.size()) return std::nullopt;
  for (size_t i = 0; i < kUnit.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(value[i])) != kUnit[i]) return std::nullopt;
  value.remove_prefix(kUnit.size());
  // White space must follow the unit, so "bytes100-199/500" is refused. The length test above
  // guarantees that there is a character to look at.
  if (value.front() != ' ' && value.front() != '\t') return std::nullopt;
  value = trim(value);
  auto dash = value.find('-');
  // A dash that comes only after the slash does not belong to a range. A value with no slash at
  // all is still accepted, since find then gives the largest position.
  if (dash == std::string_view::npos || value.find('/') < dash) return std::nullopt;
  return parse_u64(trim(value.substr(0, dash)));
}

// Shared by the thread that runs the download and by those that wait for it in download_model and
// delete_model. The outcome is set once, at the end; each waiter holds a shared pointer, so the
// record outlives its removal from running_.
struct ModelManager::RunningDownload {
  std::stop_source cancel;
  std::mutex m;
  std::condition_variable done;
  std::optional<Status> outcome;  // guarded by m
};

void ModelManager::set_event_sink(std::shared_ptr<EventSink> events) {
  std::lock_guard lock(hooks_mutex_);
  events_ = std::move(events);
}

void ModelManager::set_task_spawner(TaskSpawner spawn) {
  std::lock_guard lock(hooks_mutex_);
  spawn_ = std::move(spawn);
}

void ModelManager::set_pinned_sha256(std::string_view id, std::string hex) {
  std::lock_guard lock(hooks_mutex_);
  if (hex.empty()) {
    if (auto it = pinned_sha256_.find(id); it != pinned_sha256_.end()) pinned_sha256_.erase(it);
  } else {
    pinned_sha256_.insert_or_assign(std::string(id), std::move(hex));
  }
}

void ModelManager::set_pinned_size(std::string_view id, uint64_t bytes) {
  std::lock_guard lock(hooks_mutex_);
  if (bytes == 0) {
    if (auto it = pinned_size_.find(id); it != pinned_size_.end()) pinned_size_.erase(it);
  } else {
    pinned_size_.insert_or_assign(std::string(id), bytes);
  }
}

std::pair<std::string, uint64_t> ModelManager::pins(std::string_view id) const {
  std::lock_guard lock(hooks_mutex_);
  // Starts as an empty checksum and size 0, the values that mean "nothing pinned", so an id
  // without pins needs no case of its own. Copies are returned, so the lock is not held during the
  // long hashing that follows.
  std::pair<std::string, uint64_t> out;
  if (auto it = pinned_sha256_.find(id); it != pinned_sha256_.end()) out.first = it->second;
  if (auto it = pinned_size_.find(id); it != pinned_size_.end()) out.second = it->second;
  return out;
}

std::string ModelManager::placed_file_name(const ModelInfo& info) {
  return info.is_directory ? info.filename + std::string(kArchive) : info.filename;
}

Status ModelManager::take_placed_file(std::string_view id, const ModelInfo& info,
                                      const fs::path& placed) {
  const auto [sha, size] = pins(id);
  const std::string name = placed.filename().string();
  // A file that is not the model is set aside under a name no reader takes, so that the next
  // try downloads afresh and the user's file is not lost.
  auto reject = [&](std::string reason) -> Status {
    const fs::path aside = beside(models_dir_, info.filename, kRejected);
    std::error_code ec;
    fs::remove(aside, ec);
    fs::rename(placed, aside, ec);
    if (ec)
      log::warn("Could not set aside the mismatching file {}: {}", placed.string(), ec.message());
    update_download_status();
    log::warn("Model file {} for {} refused: {}", placed.string(), id, reason);
    return fail(
        "The file {} in the models folder is not {}: {}. It was renamed {}; put the "
        "right file there and retry.",
        name, info.name, reason, aside.filename().string());
  };
  std::error_code ec;
  // A folder or a dangling link under the expected name ends here: it is reported and left where
  // it is, not renamed like a file with the wrong contents.
  if (!fs::is_regular_file(placed, ec))
    return fail("The file {} in the models folder is not a regular file", name);
  const auto bytes = fs::file_size(placed, ec);
  if (ec) return fail(os_error(ec));
  // The size is compared first because it costs one look at the file, while the checksum has to
  // read all of it.
  if (size > 0 && bytes != size)
    return reject(fmt::format("it has {} bytes where the model has {}", bytes, size));
  if (!sha.empty()) {
    auto actual = file_sha256_hex(placed);
    if (!actual) return fail(std::move(actual.error()));
    if (*actual != sha)
      return reject(
          fmt::format("its SHA-256 checksum is {} where the model's is {}", *actual, sha));
  }
  const fs::path model_path = models_dir_ / info.filename;
  if (info.is_directory) {
    // The archive goes where a download would have left it and is unpacked from there.
    const fs::path partial = beside(models_dir_, info.filename, kPartial);
    // unpack_model reads its archive from "F.partial" and removes it on success, so after this
    // rename the placed archive follows the same path as a downloaded one.
    fs::rename(placed, partial, ec);
    if (ec) return fail(os_error(ec));
    // With false, an archive that cannot be read stays as "F.partial" instead of being deleted, as
    // this copy came from the user and not from the server.
    VL_TRY(unpack_model(id, info, partial, model_path, false));
  } else {
    // A file model is placed under its final name already, so there is nothing to move. Writing
    // "F.checked" is what records that these bytes matched.
    VL_TRY(mark_checked(models_dir_, info.filename, model_path));
  }
  {
    std::lock_guard lock(mutex_);
    // The entry is looked up again, since the checks ran on a copy without the lock and the
    // catalogue may have changed meanwhile.
    if (auto it = models_.find(id); it != models_.end()) {
      it->second.is_downloaded = true;
      it->second.is_downloading = false;
    }
  }
  clear_download_intent(info.filename);
  emit("model-download-complete", json_string(id));
  log::info("Installed model {} from the file {} the user put in the models folder", id,
            placed.string());
  return {};
}

// The payload must be finished JSON; it is not quoted here. The sink is copied under the lock and
// called after it is released, so a slow sink does not block the other users of the hooks and may
// itself call back into the manager.
void ModelManager::emit(std::string_view name, std::string_view payload_json) const {
  std::shared_ptr<EventSink> sink;
  {
    std::lock_guard lock(hooks_mutex_);
    sink = events_;
  }
  if (sink) (void)emit_event(*sink, name, payload_json);
}

void ModelManager::set_downloading(std::string_view id, bool downloading) {
  std::lock_guard lock(mutex_);
  if (auto it = models_.find(id); it != models_.end()) it->second.is_downloading = downloading;
}

void ModelManager::clear_download_intent(std::string_view filename) {
  std::error_code ignored;
  fs::remove(beside(models_dir_, std::string(filename), kWanted), ignored);
}

bool ModelManager::is_download_running(std::string_view id) const {
  std::lock_guard lock(running_mutex_);
  return running_.contains(id);
}

// Looking for a running download and registering a new one happen under one lock, so two
// simultaneous calls for an id cannot both become the writer. The first runs the download on its
// own thread; the others block until its outcome is set.
Status ModelManager::download_model(std::string_view id) {
  std::shared_ptr<RunningDownload> run;
  bool joined = false;
  {
    std::lock_guard lock(running_mutex_);
    if (auto it = running_.find(id); it != running_.end()) {
      run = it->second;
      joined = true;
    } else {
      run = std::make_shared<RunningDownload>();
      running_.emplace(std::string(id), run);
    }
  }
  if (joined) {
    // Two writers must never share one partial file: this request waits for the running one.
    log::info("Download of model {} is already running; waiting for it", id);
    std::unique_lock lock(run->m);
    run->done.wait(lock, [&] { return run->outcome.has_value(); });
    return *run->outcome;
  }
  Status outcome = run_download(id, run->cancel);
  {
    std::lock_guard lock(running_mutex_);
    // The entry leaves running_ before the outcome is published. A waiter that wakes up and asks
    // again therefore starts a new download instead of joining the finished one.
    running_.erase(running_.find(id));
  }
  {
    std::lock_guard lock(run->m);
    run->outcome = outcome;
  }
  run->done.notify_all();
  return outcome;
}

// Order of the steps: take a placed file, accept an installed model, record the intent, then
// transfer in a loop whose second round happens only when the resume was refused. The entry is
// worked on as a copy, so no catalogue lock is held during the transfer.
Status ModelManager::run_download(std::string_view id, std::stop_source cancel) {
  auto found = get_model_info(id);
  if (!found) return fail("Model not found: {}", id);
  const ModelInfo info = std::move(*found);
  if (!info.url) return fail("No download URL for model");
  const std::string url = *info.url;
  const fs::path model_path = models_dir_ / info.filename;
  const fs::path partial = beside(models_dir_, info.filename, kPartial);

  std::error_code ec;
  const auto [pinned_sha, pinned_size] = pins(id);
  const bool pinned = !pinned_sha.empty() || pinned_size > 0;
  {
    // A file the user put in the models folder is checked and taken instead of downloading.
    const fs::path placed = models_dir_ / placed_file_name(info);
    // The status of the name itself is asked for, without following links, so a dangling link also
    // counts as present.
    const bool present = fs::exists(fs::symlink_status(placed, ec));
    // For a file model the placed name and the final name are the same. Without a pin there is
    // nothing to compare it with, so such a file is simply the installed model and is accepted
    // further down.
    if (present && (info.is_directory || pinned)) {
      update_download_status();
      // After the refresh, a file that already passed its check counts as downloaded and is
      // accepted without being hashed again. Otherwise it goes on to take_placed_file.
      if (auto now = get_model_info(id); now && now->is_downloaded && !info.is_directory) {
        clear_download_intent(info.filename);
        return {};
      }
      if (info.is_directory && fs::is_directory(fs::symlink_status(model_path, ec))) {
        log::info("Model {} is already unpacked; leaving the archive {} alone", id,
                  placed.string());
      } else {
        return take_placed_file(id, info, placed);
      }
    }
  }
  // The model is in place, so an old partial file or intent has no more use; left there, the
  // intent could start a pointless download later.
  if (fs::exists(fs::symlink_status(model_path, ec))) {
    std::error_code ignored;
    fs::remove(partial, ignored);
    clear_download_intent(info.filename);
    update_download_status();
    return {};
  }

  {
    // The empty marker is written before the first byte is requested, so that a program ended in
    // mid-transfer finds it at the next start. Success and cancel_download remove it; a failed
    // transfer leaves it, and the download is then tried again by resume_pending_downloads.
    const fs::path wanted = beside(models_dir_, info.filename, kWanted);
    std::FILE* marker = std::fopen(wanted.c_str(), "wb");
    if (!marker || std::fclose(marker) != 0) {
      log::warn(
          "Could not record download intent for {} ({}); an interrupted download will not "
          "resume automatically",
          id, std::strerror(errno));
    }
  }

  uint64_t offset = 0;
  if (fs::exists(partial, ec)) {
    auto size = fs::file_size(partial, ec);
    if (ec) return fail(os_error(ec));
    // The length of the partial file is the only record of progress: 1000 bytes on disk mean that
    // byte 1000 is the next one needed.
    offset = static_cast<uint64_t>(size);
    log::info("Resuming download of model {} from byte {}", id, offset);
  } else {
    log::info("Starting fresh download of model {} from {}", id, http::url_for_log(url));
  }

  set_downloading(id, true);
  {
    std::lock_guard lock(cancel_mutex_);
    // Copies of a stop_source share one state, so a request_stop on the copy in this map reaches
    // the running transfer. Assigning replaces a flag left by an earlier download of the id.
    cancel_flags_.insert_or_assign(std::string(id), cancel);
  }
  // The partial file is not touched here, so a broken connection costs only the bytes still to
  // come.
  auto failed = [&](Error e) -> Status {
    set_downloading(id, false);
    return fail(std::move(e));
  };
  auto forget_flag = [&] {
    std::lock_guard lock(cancel_mutex_);
    if (auto it = cancel_flags_.find(id); it != cancel_flags_.end()) cancel_flags_.erase(it);
  };
  std::shared_ptr<EventSink> events;
  {
    std::lock_guard lock(hooks_mutex_);
    // One sink serves all progress events of this download; setting another in the meantime
    // changes only the events sent through emit().
    events = events_;
  }

  for (;;) {
    // One attempt; the answer's head decides how the body is taken.
    PartialFile file;
    uint64_t downloaded = offset;
    uint64_t expected = 0;
    bool restart = false;
    bool misplaced = false;  // a 206 that does not start at the offset
    std::optional<uint64_t> served_from;
    std::optional<Error> file_error;
    SteadyClock::time_point last_event;
    auto progress = [&](bool last) {
      ModelDownloadProgress p{std::string(id), downloaded, expected, 0.0};
      if (expected > 0)
        p.percentage = static_cast<double>(downloaded) / static_cast<double>(expected) * 100.0;
      else if (last)
        p.percentage = 100.0;
      emit_download_progress(events.get(), p);
      last_event = SteadyClock::now();
    };

    http::Request request = http::Request::get(url);
    // The range is left open at its end: with 1000 bytes on disk the header reads "bytes=1000-". A
    // fresh download sends no range at all.
    if (offset > 0) request.headers.push_back({"Range", fmt::format("bytes={}-", offset)});
    request.stop = cancel.get_token();
    // How a 2xx answer's body is taken, decided from its head: the expected total and the
    // partial file opened for it, or a restart. False stops the transfer.
    bool decided = false;
    auto decide = [&](int status, const http::Headers& headers) -> bool {
      decided = true;
      const auto declared = declared_length(headers);
      if (offset == 0) {
        expected = declared.value_or(0);
      } else if (status == 200) {
        // A 200 answer carries the file from its first byte. Appended to the bytes on disk it
        // would repeat the beginning, so the attempt is given up and started over from zero.
        restart = true;
        return false;
      } else if (status == 206) {
        // Appending bytes that start anywhere but at the offset would corrupt the file.
        auto range = http::find_header(headers, "content-range");
        auto start = range ? content_range_start(*range) : std::nullopt;
        // An unreadable or absent range compares as different from the offset too, so only a
        // stated and matching start is appended.
        if (start != offset) {
          misplaced = true;
          served_from = start;
          restart = true;
          return false;
        }
        // The complete length is the range's own; without one the size cannot be checked.
        auto total = content_range_total(range);
        expected = total ? *total : (declared ? offset + *declared : 0);
      } else {
        expected = declared ? offset + *declared : 0;
      }
      // A fresh start empties the file and a resume appends to it. It is opened only once the head
      // has been accepted, so a refused range request does not alter the bytes on disk.
      if (auto opened = file.open(partial, offset > 0); !opened) {
        file_error = std::move(opened.error());
        return false;
      }
      // Reports the starting point, which for a resume is already above 0, and starts the clock
      // that spaces the later events.
      progress(false);
      return true;
    };
    request.on_head = decide;
    request.on_chunk = [&](std::string_view chunk) -> bool {
      // Tested before writing, so a chunk that arrives after a cancellation is dropped whole. The
      // stop token on the request covers the time in which no chunk arrives.
      if (cancel.stop_requested()) return false;
      if (auto written = file.write(chunk); !written) {
        file_error = std::move(written.error());
        return false;
      }
      downloaded += chunk.size();
      if (SteadyClock::now() - last_event >= kProgressInterval) progress(false);
      return true;
    };

    auto response = http::send(request);
    // A 2xx answer with an empty body shows its head only now.
    if (response && response->ok() && !decided) (void)decide(response->status, response->headers);

    // This comes before the look at the response, because the transfer was stopped on purpose and
    // whatever the client reports about it is not a failure.
    if (restart) {
      if (misplaced)
        log::warn("Server answered model {} from byte {} instead of {}, restarting download", id,
                  served_from ? std::to_string(*served_from) : std::string("unknown"), offset);
      else
        log::warn("Server doesn't support range requests for model {}, restarting download", id);
      std::error_code ignored;
      fs::remove(partial, ignored);
      // With offset 0 no range is sent, and decide takes its first branch, which cannot ask for a
      // restart. The loop therefore runs at most twice.
      offset = 0;
      continue;
    }
    // A full disk also stops the transfer from within the callback; reporting it first names the
    // real cause instead of an interrupted request.
    if (file_error) {
      (void)file.close();
      return failed(std::move(*file_error));
    }
    if (!response) {
      // Closed before anything is reported, so that the buffered bytes reach the disk and the next
      // attempt can resume after them.
      auto closed = file.close();
      // Both kinds of cancelling end here with success. cancel_download has removed the intent, so
      // the download stays stopped; cancel_all_downloads leaves it, so the next start goes on from
      // the partial file.
      if (cancel.stop_requested()) {
        log::info("Download cancelled for: {}", id);
        set_downloading(id, false);
        forget_flag();
        return {};
      }
      if (!closed) return failed(std::move(closed.error()));
      if (http::is_connection_failure(response.error())) {
        log::warn("Download of model {} could not connect: {}", id, response.error().message());
        return failed(Error(no_connection_text(url, models_dir_ / placed_file_name(info))));
      }
      return failed(Error(response.error().message()));
    }
    const int status = response->status;
    if (status == 416 && offset > 0) {
      auto total = content_range_total(response->header("content-range"));
      if (total == offset) {
        log::info("Partial download for {} is already complete ({} bytes); finalizing", id, *total);
        return finalize_download(id, info, partial, model_path, *total);
      }
      log::warn("Discarding unusable partial for {} (HTTP 416, have {} bytes, source {})", id,
                offset, total ? std::to_string(*total) : std::string("none"));
      std::error_code ignored;
      fs::remove(partial, ignored);
      return failed(Error::format(
          "Partial download for {} was corrupt and has been discarded; retry to download it "
          "fresh",
          id));
    }
    if (status < 200 || status >= 300)
      return failed(Error::format("Failed to download model: HTTP {}", http::status_text(status)));
    if (!file.is_open()) return failed(Error("the download's answer arrived without its head"));
    // The closing event is sent whatever time has passed since the previous one, so a listener
    // sees the final byte count even for a very short transfer.
    progress(true);
    // finalize_download measures and hashes the file by its path, so the buffer must have been
    // written out successfully before it is called.
    if (auto closed = file.close(); !closed) return failed(std::move(closed.error()));
    return finalize_download(id, info, partial, model_path, expected);
  }
}

Status ModelManager::finalize_download(std::string_view id, const ModelInfo& info,
                                       const fs::path& partial, const fs::path& model_path,
                                       uint64_t expected_total) {
  auto failed = [&](Error e) -> Status {
    set_downloading(id, false);
    return fail(std::move(e));
  };
  // The pinned size is compared even when the server declared no length. A mismatch deletes the
  // partial file: resuming from it would only carry the wrong bytes along.
  if (const uint64_t pinned_size = pins(id).second; pinned_size > 0) {
    std::error_code ec;
    auto size = fs::file_size(partial, ec);
    if (ec) return failed(os_error(ec));
    if (size != pinned_size) {
      std::error_code ignored;
      fs::remove(partial, ignored);
      return failed(
          Error::format("Download incomplete: expected {} bytes, got {} bytes", pinned_size, size));
    }
  }
  // This total comes from the server's own answer and catches a short or overlong body for models
  // without a pinned size.
  if (expected_total > 0) {
    std::error_code ec;
    auto size = fs::file_size(partial, ec);
    if (ec) return failed(os_error(ec));
    if (size != expected_total) {
      std::error_code ignored;
      fs::remove(partial, ignored);
      return failed(Error::format("Download incomplete: expected {} bytes, got {} bytes",
                                  expected_total, size));
    }
  }
  std::string pinned;
  {
    std::lock_guard lock(hooks_mutex_);
    if (auto it = pinned_sha256_.find(id); it != pinned_sha256_.end()) pinned = it->second;
  }
  if (!pinned.empty()) {
    // A damaged or substituted file is never moved into place or unpacked.
    auto actual = file_sha256_hex(partial);
    if (!actual) return failed(std::move(actual.error()));
    if (*actual != pinned) {
      std::error_code ignored;
      fs::remove(partial, ignored);
      return failed(
          Error::format("Checksum mismatch for {}: expected {}, got {}", id, pinned, *actual));
    }
  }
  if (info.is_directory) {
    if (auto unpacked = unpack_model(id, info, partial, model_path, true); !unpacked)
      return failed(std::move(unpacked.error()));
  } else {
    std::error_code ec;
    // Both names lie in the same folder, so the model appears under its final name complete or not
    // at all.
    fs::rename(partial, model_path, ec);
    if (ec) return failed(os_error(ec));
    // Only a pinned model gets a stamp. It is taken after the rename, from the file that is now
    // installed.
    if (auto [sha, size] = pins(id); !sha.empty() || size > 0) {
      if (auto marked = mark_checked(models_dir_, info.filename, model_path); !marked)
        return failed(std::move(marked.error()));
    }
  }
  {
    std::lock_guard lock(mutex_);
    if (auto it = models_.find(id); it != models_.end()) {
      it->second.is_downloaded = true;
      it->second.is_downloading = false;
      it->second.partial_size = 0;
    }
  }
  {
    std::lock_guard lock(cancel_mutex_);
    if (auto it = cancel_flags_.find(id); it != cancel_flags_.end()) cancel_flags_.erase(it);
  }
  clear_download_intent(info.filename);
  // Sent after the catalogue entry is updated and the lock released, so a listener that asks for
  // the model in response finds it downloaded.
  emit("model-download-complete", json_string(id));
  log::info("Successfully downloaded model {} to {}", id, model_path.string());
  return {};
}

Status ModelManager::unpack_model(std::string_view id, const ModelInfo& info,
                                  const fs::path& partial, const fs::path& model_path,
                                  bool discard_damaged) {
  // Must come before the temporary folder is created: update_download_status, which other threads
  // may call at any time, deletes the "F.extracting" folder of a model that is not marked.
  set_extracting(id, true);
  ExtractingMark mark{*this, std::string(id)};
  emit("model-extraction-started", json_string(id));
  log::info("Extracting archive for directory-based model: {}", id);

  const fs::path temp = beside(models_dir_, info.filename, kExtracting);
  std::error_code ec;
  {
    std::error_code ignored;
    // Files left by an interrupted unpacking would otherwise mix with the new ones and could
    // change the number of top-level folders counted below.
    fs::remove_all(temp, ignored);
  }
  fs::create_directories(temp, ec);
  if (ec) return fail(os_error(ec));

  if (auto unpacked = unpack_tar_gz(partial, temp); !unpacked) {
    // Unreadable data stays unreadable: kept, the archive would be unpacked again at every
    // retry (its range request answered as complete) and fail the same way for good. An
    // archive that could not be written out (a full disk) is kept for the retry.
    const bool damaged = discard_damaged && !unpacked.error().code();
    // unpack_tar_gz gives an error code for file-system failures and none for unreadable data, and
    // that difference alone decides whether the archive is deleted.
    std::string message = fmt::format("Failed to extract archive: {}", unpacked.error().message());
    std::error_code ignored;
    if (damaged) {
      fs::remove(partial, ignored);
      log::warn("Discarded the damaged archive of model {}", id);
      message +=
          ". The downloaded archive was damaged and has been deleted; retry to download it "
          "again";
    }
    fs::remove_all(temp, ignored);
    // Cleared ahead of the event, so that a listener which retries at once is not met by the old
    // mark. The guard's later call finds nothing left to remove.
    set_extracting(id, false);
    emit("model-extraction-failed", wire::dump(ModelExtractionFailed{std::string(id), message}));
    return fail(Error(message));
  }

  std::vector<fs::path> folders;
  fs::directory_iterator it(temp, ec);
  if (ec) return fail(os_error(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(os_error(ec));
    std::error_code kind;
    // Only real folders at the top level count; a link to a folder does not, as the link itself is
    // examined.
    if (fs::is_directory(it->symlink_status(kind)) && !kind) folders.push_back(it->path());
  }

  auto clear_target = [&]() -> Status {
    std::error_code e;
    if (fs::exists(fs::symlink_status(model_path, e))) {
      fs::remove_all(model_path, e);
      if (e) return fail(os_error(e));
    }
    return {};
  };
  // A rename onto a folder that is not empty fails, so an old model is removed first. This waits
  // until the unpacking has succeeded: a bad archive does not cost the user the installed copy.
  VL_TRY(clear_target());
  // An archive holding just "m/a" and "m/b" has one top-level folder, and "m" itself becomes the
  // model folder, without an extra level. With no folder or several, the whole temporary folder
  // becomes the model. Loose files beside a single folder are dropped with the temporary one.
  if (folders.size() == 1) {
    fs::rename(folders.front(), model_path, ec);
    if (ec) return fail(os_error(ec));
    std::error_code ignored;
    fs::remove_all(temp, ignored);
  } else {
    fs::rename(temp, model_path, ec);
    if (ec) return fail(os_error(ec));
  }

  log::info("Successfully extracted archive for model: {}", id);
  set_extracting(id, false);
  emit("model-extraction-completed", json_string(id));
  std::error_code ignored;
  // The archive goes last, so a failure in the renames above leaves it in place and the next try
  // need not download it again.
  fs::remove(partial, ignored);
  return {};
}

void ModelManager::resume_pending_downloads() {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, m] : models_) {
      std::error_code ec;
      // The marker is what separates a download that was interrupted from one the user cancelled:
      // after a cancellation the partial file may still be there, but it is not resumed.
      if (!m.is_downloaded && m.url && fs::exists(beside(models_dir_, m.filename, kWanted), ec))
        ids.push_back(id);
    }
  }
  // The map is ordered by id already; the sort states the contract.
  std::sort(ids.begin(), ids.end());
  TaskSpawner spawn;
  {
    std::lock_guard lock(hooks_mutex_);
    spawn = spawn_;
  }
  // The pointer captured by each task keeps the manager alive until that download has ended. It is
  // null for a manager that is not owned by a shared_ptr.
  auto self = weak_from_this().lock();
  for (const auto& id : ids) {
    log::info("Resuming interrupted download of model {}", id);
    std::function<void()> task = [this, self, id] {
      if (auto done = download_model(id); !done)
        log::warn("Failed to resume interrupted download of model {}: {}", id, done.error());
    };
    if (spawn)
      spawn(std::move(task));
    else
      std::thread(std::move(task)).detach();
  }
}

void ModelManager::cancel_download(std::string_view id) {
  log::debug("ModelManager: cancel_download called for: {}", id);
  {
    std::lock_guard lock(mutex_);
    // Removed before the stop is requested, so that a program ending right after this call does
    // not take the download up again at its next start. The lock is needed because the file name
    // is read from the catalogue entry.
    if (auto it = models_.find(id); it != models_.end()) clear_download_intent(it->second.filename);
  }
  {
    std::lock_guard lock(cancel_mutex_);
    if (auto it = cancel_flags_.find(id); it != cancel_flags_.end()) {
      it->second.request_stop();
      log::info("Cancellation flag set for: {}", id);
    } else {
      log::warn("No active download found for: {}", id);
    }
  }
  set_downloading(id, false);
  // Called with no lock held: the refresh takes the catalogue's lock itself, and that mutex cannot
  // be taken twice by one thread.
  update_download_status();
  emit("model-download-cancelled", json_string(id));
  log::info("Download cancellation initiated for: {}", id);
}

void ModelManager::cancel_all_downloads() {
  std::lock_guard lock(running_mutex_);
  // Only asks the downloads to stop and does not wait. Each one ends on its own thread, which
  // needs running_mutex_ to remove its entry and so proceeds once this loop is done.
  for (auto& [id, run] : running_) run->cancel.request_stop();
}

Status ModelManager::delete_model(std::string_view id) {
  log::debug("ModelManager: delete_model called for: {}", id);
  auto found = get_model_info(id);
  if (!found) return fail("Model not found: {}", id);
  const ModelInfo info = std::move(*found);
  log::debug("ModelManager: Found model info: {}", model_info_json(info));

  // A running download would write the partial file again after it is deleted: it is stopped
  // and waited for first.
  std::shared_ptr<RunningDownload> run;
  {
    std::lock_guard lock(running_mutex_);
    if (auto it = running_.find(id); it != running_.end()) run = it->second;
  }
  if (run) {
    log::info("Stopping the running download of {} before deleting it", id);
    run->cancel.request_stop();
    std::unique_lock lock(run->m);
    // The outcome itself does not matter. The download may have finished just before the stop
    // reached it, which is why the files are looked for only after this wait.
    run->done.wait(lock, [&] { return run->outcome.has_value(); });
  }

  const fs::path model_path = models_dir_ / info.filename;
  const fs::path partial = beside(models_dir_, info.filename, kPartial);
  log::debug("ModelManager: Model path: \"{}\"", model_path.string());
  log::debug("ModelManager: Partial path: \"{}\"", partial.string());

  bool deleted = false;
  std::error_code ec;
  if (info.is_directory) {
    // A link to a folder does not count as a folder here, so remove_all is not started on it and
    // the link's target is left alone.
    if (fs::is_directory(fs::symlink_status(model_path, ec))) {
      log::info("Deleting model directory at: \"{}\"", model_path.string());
      fs::remove_all(model_path, ec);
      if (ec) return fail(os_error(ec));
      log::info("Model directory deleted successfully");
      deleted = true;
    }
  } else if (fs::exists(fs::symlink_status(model_path, ec))) {
    log::info("Deleting model file at: \"{}\"", model_path.string());
    fs::remove(model_path, ec);
    if (ec) return fail(os_error(ec));
    std::error_code ignored;
    // The stamp described the deleted file and must not outlive it. Failing to remove it does not
    // undo the deletion, so the error is ignored.
    fs::remove(beside(models_dir_, info.filename, kChecked), ignored);
    log::info("Model file deleted successfully");
    deleted = true;
  }

  // A partial file alone is enough for success: deleting a model of which only half was downloaded
  // removes that half and its intent.
  if (fs::exists(fs::symlink_status(partial, ec))) {
    log::info("Deleting partial file at: \"{}\"", partial.string());
    fs::remove(partial, ec);
    if (ec) return fail(os_error(ec));
    log::info("Partial file deleted successfully");
    clear_download_intent(info.filename);
  } else {
    // The intent is removed even when the call then fails for lack of files, so a download that
    // left nothing but its marker is not resumed.
    clear_download_intent(info.filename);
    if (!deleted) return fail("No model files found to delete");
  }

  // A custom entry exists only because of its file and goes with it. A built-in one stays listed,
  // and the refresh shows it as not downloaded, ready to be fetched again.
  if (info.is_custom) {
    std::lock_guard lock(mutex_);
    if (auto it = models_.find(id); it != models_.end()) models_.erase(it);
    log::debug("ModelManager: removed custom model from available models");
  } else {
    update_download_status();
    log::debug("ModelManager: download status updated");
  }
  emit("model-deleted", json_string(id));
  return {};
}

}  // namespace vellumio::managers
