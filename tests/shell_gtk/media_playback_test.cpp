// The file streams the scheme handler answers with: a slice of the file, read a piece at a time,
// and with a pacer never more than the window ahead of what the consumer has confirmed, however
// large the file.
#include "shell_gtk/media_playback.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

using vellumio::shell::FileHandle;
using vellumio::shell_gtk::file_slice_stream;
using vellumio::shell_gtk::kPacingAsk;
using vellumio::shell_gtk::kPacingWindow;
using vellumio::shell_gtk::SlicePacer;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

constexpr gsize kPiece = 64 * 1024;  // what one read asks for, as WebKit asks for a few KiB

// A file of `size` bytes whose every byte tells its place.
std::string patterned(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = char((i * 7 + i / 4096) & 0xff);
  return bytes;
}

// Reads a stream the way WebKit does: one asynchronous read after another on a main context of
// its own, each piece copied out as it arrives.
class Reader {
 public:
  explicit Reader(GInputStream* stream) : stream_(stream), ctx_(g_main_context_new()) {
    g_main_context_push_thread_default(ctx_);
  }
  ~Reader() {
    g_main_context_pop_thread_default(ctx_);
    g_main_context_unref(ctx_);
  }

  // Starts the next read.
  void ask(GCancellable* cancellable = nullptr) {
    answered_ = false;
    g_input_stream_read_async(
        stream_, buffer_, kPiece, G_PRIORITY_DEFAULT, cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* self = static_cast<Reader*>(data);
          GError* error = nullptr;
          gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
          self->cancelled_ =
              error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
          g_clear_error(&error);
          if (n > 0) self->got_.append(self->buffer_, std::size_t(n));
          self->last_ = n;
          self->answered_ = true;
        },
        this);
  }

  // Runs the context until the read started last is answered or `limit` passes; true when it
  // was answered.
  bool answered_within(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!answered_ && std::chrono::steady_clock::now() < until)
      if (!g_main_context_iteration(ctx_, FALSE)) g_usleep(1000);
    return answered_;
  }

  const std::string& got() const { return got_; }
  gssize last() const { return last_; }
  bool cancelled() const { return cancelled_; }

 private:
  GInputStream* stream_;
  GMainContext* ctx_;
  char buffer_[kPiece];
  std::string got_;
  gssize last_ = 0;
  bool answered_ = false;
  bool cancelled_ = false;
};

GInputStream* open_slice(const std::filesystem::path& file, std::uint64_t offset,
                         std::uint64_t length, SlicePacer pacer = {}) {
  FileHandle fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_TRUE(fd.valid());
  return file_slice_stream(std::move(fd), offset, length, std::move(pacer));
}

TEST(FileSliceStream, ReadsItsSliceAPieceAtATimeWithOrWithoutAPacer) {
  TempDir dir;
  const std::string bytes = patterned(3 * 1024 * 1024 + 123);
  write_file(dir / "a.wav", bytes);
  struct Case {
    const char* name;
    std::uint64_t offset, length;
    bool paced;
  };
  for (const Case& c :
       {Case{"whole", 0, bytes.size(), false}, Case{"a range", 1000, 2 * 1024 * 1024, false},
        Case{"whole, paced and confirmed at once", 0, bytes.size(), true},
        Case{"past the file's end: what is there", 2 * 1024 * 1024, 4 << 20, false}}) {
    SCOPED_TRACE(c.name);
    SlicePacer pacer;
    if (c.paced) pacer = [](std::function<void()> taken) { taken(); };
    GInputStream* stream = open_slice(dir / "a.wav", c.offset, c.length, pacer);
    Reader reader(stream);
    int reads = 0;
    do {
      reader.ask();
      ASSERT_TRUE(reader.answered_within(std::chrono::seconds(60)));
      ASSERT_LE(reader.last(), gssize(kPiece));
      ++reads;
    } while (reader.last() > 0);
    EXPECT_EQ(reader.got(), bytes.substr(c.offset, c.length));
    EXPECT_GT(reads, 2);
    g_object_unref(stream);
  }
}

// However slowly the consumer confirms, no more than the window is out unconfirmed: a read
// past it waits, and goes on the moment the consumer catches up.
TEST(FileSliceStream, APacedStreamStaysWithinItsWindowOfTheConsumer) {
  TempDir dir;
  const std::string bytes = patterned(std::size_t(kPacingWindow) * 2 + 5 * kPiece + 17);
  write_file(dir / "long.wav", bytes);
  std::vector<std::function<void()>> unanswered;
  std::vector<std::size_t> asked_at;
  std::size_t questions = 0;
  Reader* reading = nullptr;
  SlicePacer pacer = [&](std::function<void()> taken) {
    ++questions;
    asked_at.push_back(reading->got().size());
    unanswered.push_back(std::move(taken));
  };
  GInputStream* stream = open_slice(dir / "long.wav", 0, bytes.size(), pacer);
  Reader reader(stream);
  reading = &reader;
  std::size_t confirmed = 0;
  int holds = 0;
  for (;;) {
    reader.ask();
    if (reader.got().size() - confirmed >= kPacingWindow) {
      // At the window the read waits, with a question out to the consumer...
      ++holds;
      ASSERT_FALSE(reader.answered_within(std::chrono::milliseconds(200)));
      ASSERT_FALSE(unanswered.empty());
      // ...which answers in order; the read goes on.
      confirmed = asked_at.back();
      std::vector<std::function<void()>> now;
      now.swap(unanswered);
      asked_at.clear();
      for (auto& taken : now) taken();
    }
    ASSERT_TRUE(reader.answered_within(std::chrono::seconds(60)));
    ASSERT_LE(reader.got().size() - confirmed, kPacingWindow);
    if (reader.last() == 0) break;
  }
  EXPECT_EQ(reader.got(), bytes);
  EXPECT_GE(holds, 2);
  // A question each time another kPacingAsk is out at most, not one per piece.
  EXPECT_LE(questions, bytes.size() / kPacingAsk + 1);
  g_object_unref(stream);
}

// A load dropped while its read waits for the consumer ends that read as cancelled once the
// consumer answers.
TEST(FileSliceStream, AHeldReadOfADroppedLoadEndsCancelled) {
  TempDir dir;
  const std::string bytes = patterned(std::size_t(kPacingWindow) + 4 * kPiece);
  write_file(dir / "long.wav", bytes);
  std::vector<std::function<void()>> unanswered;
  SlicePacer pacer = [&](std::function<void()> taken) { unanswered.push_back(std::move(taken)); };
  GInputStream* stream = open_slice(dir / "long.wav", 0, bytes.size(), pacer);
  Reader reader(stream);
  GCancellable* cancellable = g_cancellable_new();
  while (reader.got().size() < kPacingWindow) {
    reader.ask();
    ASSERT_TRUE(reader.answered_within(std::chrono::seconds(60)));
  }
  reader.ask(cancellable);
  ASSERT_FALSE(reader.answered_within(std::chrono::milliseconds(200)));
  g_cancellable_cancel(cancellable);
  ASSERT_FALSE(unanswered.empty());
  std::vector<std::function<void()>> now;
  now.swap(unanswered);
  for (auto& taken : now) taken();
  ASSERT_TRUE(reader.answered_within(std::chrono::seconds(60)));
  EXPECT_TRUE(reader.cancelled());
  g_object_unref(cancellable);
  g_object_unref(stream);
}

}  // namespace
