#include "shell_gtk/media_playback.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell_gtk/beside_module.h"
#include "util/log.h"

namespace vellumio::shell_gtk {
namespace {

namespace fs = std::filesystem;

constexpr log::Target kShellTarget{"vellumio_app_lib::shell"};
// The source element's plugin, in this folder beside the shell's module.
constexpr std::string_view kPluginFolder = "gstreamer-1.0";
constexpr std::string_view kPluginFile = "libgstvellumio.so";

// `value` added to the list in `name` (separated by `separator`) unless it is there already.
void add_to_list_variable(const char* name, const std::string& value, char separator) {
  const char* now = std::getenv(name);
  std::string list = now != nullptr ? now : "";
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(separator, start);
    if (end == std::string::npos) end = list.size();
    if (list.compare(start, end - start, value) == 0) return;
    start = end + 1;
  }
  if (!list.empty()) list.push_back(separator);
  list += value;
  ::setenv(name, list.c_str(), 1);
}

// A slice of an open file as a GInputStream. Reads are synchronous preads, run on GIO's worker
// threads for the asynchronous reads WebKit makes, so the main loop never waits on disk.
//
// WebKit reads such a stream as fast as it answers and queues every piece for the web process
// without asking whether that process has taken the ones before: a reader slower than the disk
// (a busy machine, a page that pauses) would pile the file up in this process. With a pacer the
// stream hands out at most kPacingWindow bytes the consumer has not confirmed, and asks for a
// confirmation each time kPacingAsk more are out, so its memory stays within the window whatever
// the size of the file and however slowly it is taken.
struct Pacing {
  SlicePacer pacer;
  guint64 handed = 0;        // bytes given to the reader so far
  guint64 taken = 0;         // bytes the consumer has confirmed
  bool asking = false;       // a confirmation is on its way
  GTask* waiting = nullptr;  // a read held until the consumer catches up
};

struct SliceStream {
  GInputStream parent;
  int fd;
  guint64 offset;
  guint64 left;
  Pacing* pacing;
};

struct SliceStreamClass {
  GInputStreamClass parent;
};

GType slice_stream_get_type();
G_DEFINE_TYPE(SliceStream, slice_stream, G_TYPE_INPUT_STREAM)

SliceStream* as_slice(gpointer p) { return reinterpret_cast<SliceStream*>(p); }

gssize slice_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
                  GError** error) {
  SliceStream* self = as_slice(stream);
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
  if (self->left == 0 || count == 0) return 0;
  const gsize want = gsize(std::min<guint64>(count, self->left));
  for (;;) {
    ssize_t n = ::pread(self->fd, buffer, want, off_t(self->offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int code = errno;
      g_set_error(error, G_IO_ERROR, g_io_error_from_errno(code), "%s", g_strerror(code));
      return -1;
    }
    if (n == 0) {
      // The file got shorter than its answer said; the reader sees the end.
      self->left = 0;
      return 0;
    }
    self->offset += guint64(n);
    self->left -= guint64(n);
    return n;
  }
}

// One asynchronous read's destination.
struct ReadInto {
  void* buffer;
  gsize count;
};

void read_in_thread(GTask* task, gpointer source, gpointer data, GCancellable* cancellable) {
  auto* into = static_cast<ReadInto*>(data);
  GError* error = nullptr;
  gssize n = slice_read(G_INPUT_STREAM(source), into->buffer, into->count, cancellable, &error);
  if (n < 0) {
    // A read the reader gave up on is no fault of the file.
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
      log::debug(kShellTarget, "[shell] a file's stream read cancelled");
    else
      log::warn(kShellTarget, "[shell] a file's stream failed with {} bytes left: {}",
                as_slice(source)->left, error->message);
    g_task_return_error(task, error);
    return;
  }
  g_task_return_int(task, n);
}

void start_read(GTask* task) {
  g_task_run_in_thread(task, read_in_thread);
  g_object_unref(task);
}

void ask_consumer(SliceStream* self);

// The consumer has taken everything handed out up to `mark`: a held read goes on.
void consumer_took(SliceStream* self, guint64 mark) {
  Pacing* p = self->pacing;
  p->asking = false;
  p->taken = std::max(p->taken, mark);
  if (p->handed - p->taken >= kPacingAsk) ask_consumer(self);
  if (p->waiting != nullptr && p->handed - p->taken < kPacingWindow) {
    GTask* task = std::exchange(p->waiting, nullptr);
    start_read(task);
  }
}

void ask_consumer(SliceStream* self) {
  Pacing* p = self->pacing;
  if (p->asking) return;
  p->asking = true;
  const guint64 mark = p->handed;
  g_object_ref(self);
  p->pacer([self, mark] {
    consumer_took(self, mark);
    g_object_unref(self);
  });
}

void slice_read_async(GInputStream* stream, void* buffer, gsize count, int priority,
                      GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
  SliceStream* self = as_slice(stream);
  GTask* task = g_task_new(stream, cancellable, callback, data);
  g_task_set_priority(task, priority);
  g_task_set_task_data(task, new ReadInto{buffer, count},
                       [](gpointer into) { delete static_cast<ReadInto*>(into); });
  Pacing* p = self->pacing;
  if (p != nullptr) {
    if (p->handed - p->taken >= kPacingAsk) ask_consumer(self);
    if (p->handed - p->taken >= kPacingWindow) {
      p->waiting = task;
      return;
    }
  }
  start_read(task);
}

gssize slice_read_finish(GInputStream* stream, GAsyncResult* result, GError** error) {
  gssize n = g_task_propagate_int(G_TASK(result), error);
  SliceStream* self = as_slice(stream);
  if (n > 0 && self->pacing != nullptr) self->pacing->handed += guint64(n);
  return n;
}

gboolean slice_close(GInputStream* stream, GCancellable*, GError**) {
  SliceStream* self = as_slice(stream);
  if (self->left > 0)
    log::debug(kShellTarget, "[shell] a file's stream closed with {} bytes left", self->left);
  if (self->fd >= 0) ::close(self->fd);
  self->fd = -1;
  return TRUE;
}

void slice_finalize(GObject* object) {
  SliceStream* self = as_slice(object);
  if (self->fd >= 0) ::close(self->fd);
  self->fd = -1;
  delete self->pacing;
  self->pacing = nullptr;
  G_OBJECT_CLASS(slice_stream_parent_class)->finalize(object);
}

void slice_stream_init(SliceStream* self) {
  self->fd = -1;
  self->offset = 0;
  self->left = 0;
  self->pacing = nullptr;
}

void slice_stream_class_init(SliceStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = slice_finalize;
  GInputStreamClass* input = G_INPUT_STREAM_CLASS(klass);
  input->read_fn = slice_read;
  input->read_async = slice_read_async;
  input->read_finish = slice_read_finish;
  input->close_fn = slice_close;
}

}  // namespace

GInputStream* file_slice_stream(shell::FileHandle file, std::uint64_t offset, std::uint64_t length,
                                SlicePacer pacer) {
  auto* stream = as_slice(g_object_new(slice_stream_get_type(), nullptr));
  stream->fd = file.release();
  stream->offset = offset;
  stream->left = length;
  if (pacer) stream->pacing = new Pacing{std::move(pacer)};
  return G_INPUT_STREAM(stream);
}

std::unique_ptr<shell::MediaChannel> prepare_media_playback(
    std::function<std::shared_ptr<shell::AssetServer>()> server) {
#ifdef VELLUMIO_GST_PLUGIN_BUILD_DIR
  constexpr std::string_view kBuildFolder = VELLUMIO_GST_PLUGIN_BUILD_DIR;
#else
  constexpr std::string_view kBuildFolder;
#endif
  const fs::path folder =
      folder_beside_module(kPluginFolder, kPluginFile, kBuildFolder).value_or(fs::path());
  if (folder.empty()) {
    log::warn(kShellTarget,
              "[shell] the media source plugin {} was not found; the pages' "
              "recordings will not play",
              kPluginFile);
    return nullptr;
  }
  // The asset server is looked up at each request: the channel may start before the program
  // has one.
  auto opened = shell::MediaChannel::start([server = std::move(server)](std::string_view uri) {
    std::shared_ptr<shell::AssetServer> now = server();
    if (now == nullptr) {
      shell::FileAnswer none;
      none.head.status = 404;
      return none;
    }
    return now->open_asset(uri);
  });
  if (!opened) {
    log::warn(kShellTarget,
              "[shell] the media channel could not start: {}; the pages' "
              "recordings will not play",
              opened.error().message());
    return nullptr;
  }
  // Set before WebKit starts its first web process, which inherits the environment.
  add_to_list_variable("GST_PLUGIN_PATH", folder.string(), ':');
  add_to_list_variable("WEBKIT_GST_ALLOWED_URI_PROTOCOLS", "asset", ',');
  ::setenv(std::string(shell::kMediaSocketVariable).c_str(), (*opened)->socket_path().c_str(), 1);
  return std::move(*opened);
}

}  // namespace vellumio::shell_gtk
