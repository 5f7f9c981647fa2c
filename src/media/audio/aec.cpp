#include "audio/aec.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "util/log.h"

namespace vellumio::audio {
namespace {

bool all_finite(std::span<const float> frame) {
  return std::ranges::all_of(frame, [](float v) { return std::isfinite(v); });
}

}  // namespace

Status Aec3Pass::build() {
  if (factory_) {
    auto stages = factory_(rate_);
    if (!stages) return fail("build: {}", stages.error().message());
    if (!stages->canceller) return fail("build: no canceller");
    canceller_ = std::move(stages->canceller);
    suppressor_ = std::move(stages->suppressor);
    return {};
  }
  auto canceller = make_echo_canceller(rate_);
  if (!canceller) return fail("build: {}", canceller.error().message());
  canceller_ = std::move(*canceller);
  suppressor_.reset();
  if (rate_ == 48000) {
    auto s = make_noise_suppressor(rate_);
    if (!s) return fail("build: {}", s.error().message());
    suppressor_ = std::move(*s);
  }
  return {};
}

Result<Aec3Pass> Aec3Pass::create(uint32_t rate) { return create(rate, nullptr); }

Result<Aec3Pass> Aec3Pass::create(uint32_t rate, StageFactory stages) {
  if (rate != 16000 && rate != 32000 && rate != 48000)
    return fail("unsupported sample rate {} Hz", rate);
  Aec3Pass pass;
  pass.factory_ = std::move(stages);
  pass.rate_ = rate;
  pass.frame_ = rate / 100;
  VL_TRY(pass.build());
  pass.raw_.resize(pass.frame_);
  return pass;
}

Aec3Pass::Aec3Pass(Aec3Pass&&) noexcept = default;
Aec3Pass& Aec3Pass::operator=(Aec3Pass&&) noexcept = default;
Aec3Pass::~Aec3Pass() = default;

Status Aec3Pass::cancel(uint64_t k, std::span<const float> render, std::span<float> capture) {
  if (auto r = canceller_->push_render(render); !r)
    return fail("render frame {}: {}", k, r.error().message());
  if (auto r = canceller_->process_capture(capture); !r)
    return fail("capture frame {}: {}", k, r.error().message());
  return {};
}

Result<bool> Aec3Pass::settle(uint64_t k, std::span<float> capture, std::span<const float> raw) {
  if (suppressor_)
    if (auto r = suppressor_->process(capture); !r)
      return fail("capture frame {}: {}", k, r.error().message());
  // The canceller's adaptive filter can diverge (seen at 16 kHz on a loud, fully correlated
  // echo) and then returns NaN for the rest of the stream. A frame that comes back non-finite
  // keeps its raw samples, and the stages start afresh from the next frame, so the stem never
  // holds samples no player or model can read.
  if (all_finite(capture)) return false;
  ++raw_frames_;
  std::copy(raw.begin(), raw.end(), capture.begin());
  return true;
}

Status Aec3Pass::process(std::span<const float> render, std::span<float> capture) {
  const size_t k = frames_++;
  std::copy(capture.begin(), capture.end(), raw_.begin());
  VL_TRY(cancel(k, render, capture));
  if (VL_TRY(settle(k, capture, raw_))) VL_TRY(build());
  return {};
}

void Aec3Pass::finish() const {
  if (raw_frames_ > 0)
    log::warn("AEC3: {} of {} frame(s) came back non-finite; kept the raw mic there", raw_frames_,
              frames_);
}

// A batch of frames in flight: its inputs (the capture kept raw beside the one being cleaned)
// and where a stage stopped in it.
struct Aec3Pass::Batch {
  uint64_t first = 0;
  size_t count = 0;
  std::vector<float> render, capture, raw;
  Status failed;                   // the stage's error at the frame where it stopped
  std::optional<size_t> reset_at;  // the frame that came back non-finite
};

namespace {

// `beside` and `also` on threads of their own (in this thread when none can be had) while this
// thread runs `here`; returns when all three are done.
void together(const std::function<void()>& beside, const std::function<void()>& also,
              const std::function<void()>& here) {
  std::vector<std::thread> threads;
  for (const auto* f : {&beside, &also}) {
    if (!*f) continue;
    try {
      threads.emplace_back(*f);
    } catch (const std::system_error&) {
      (*f)();
    }
  }
  here();
  for (auto& t : threads) t.join();
}

}  // namespace

Status Aec3Pass::run(uint64_t frames, const FrameFill& fill, const FrameEmit& emit) {
  // 100 frames (1 s) a batch: a thread hand-over per second of audio costs nothing beside it.
  constexpr size_t kBatchFrames = 100;
  const size_t n = frame_;
  const uint64_t batches = (frames + kBatchFrames - 1) / kBatchFrames;
  if (batches == 0) return {};
  // Four batches live at each step: being emitted, settled, cancelled and filled.
  std::array<Batch, 4> ring;
  for (auto& b : ring) {
    b.render.resize(kBatchFrames * n);
    b.capture.resize(kBatchFrames * n);
    b.raw.resize(kBatchFrames * n);
  }
  auto at = [&](uint64_t b) -> Batch& { return ring[size_t(b % ring.size())]; };
  auto frame = [n](std::vector<float>& v, size_t j) { return std::span(v).subspan(j * n, n); };
  auto load = [&](uint64_t b) {
    Batch& x = at(b);
    x.first = b * kBatchFrames;
    x.count = size_t(std::min<uint64_t>(kBatchFrames, frames - x.first));
    x.failed = {};
    x.reset_at.reset();
    for (size_t j = 0; j < x.count; ++j) fill(x.first + j, frame(x.render, j), frame(x.capture, j));
    std::copy_n(x.capture.begin(), x.count * n, x.raw.begin());
  };
  auto cancel_batch = [&](Batch& x) {
    for (size_t j = 0; j < x.count; ++j)
      if (auto r = cancel(x.first + j, frame(x.render, j), frame(x.capture, j)); !r) {
        x.failed = std::move(r);
        return;
      }
  };
  auto settle_batch = [&](Batch& x) {
    for (size_t j = 0; j < x.count; ++j) {
      ++frames_;
      auto r = settle(x.first + j, frame(x.capture, j), frame(x.raw, j));
      if (!r) {
        x.failed = std::unexpected(std::move(r).error());
        return;
      }
      if (*r) {
        x.reset_at = j;
        return;
      }
    }
  };
  auto emit_batch = [&](Batch& x) {
    for (size_t j = 0; j < x.count; ++j) emit(x.first + j, frame(x.capture, j));
  };
  // Frames from `from` on cleaned again one by one from their raw samples, as process() would.
  auto redo = [&](Batch& x, size_t from) -> Status {
    for (size_t j = from; j < x.count; ++j) {
      const uint64_t k = x.first + j;
      ++frames_;
      auto capture = frame(x.capture, j);
      const auto raw = frame(x.raw, j);
      std::copy(raw.begin(), raw.end(), capture.begin());
      VL_TRY(cancel(k, frame(x.render, j), capture));
      if (VL_TRY(settle(k, capture, raw))) VL_TRY(build());
    }
    return {};
  };

  load(0);
  uint64_t loaded = 1;
  std::optional<uint64_t> to_cancel = 0, to_settle, to_emit;
  while (to_cancel || to_settle || to_emit) {
    const bool more = loaded < batches;
    std::function<void()> canceling, settling;
    if (to_cancel) canceling = [&] { cancel_batch(at(*to_cancel)); };
    if (to_settle) settling = [&] { settle_batch(at(*to_settle)); };
    together(canceling, settling, [&] {
      if (to_emit) emit_batch(at(*to_emit));
      if (more) load(loaded);
    });
    std::optional<uint64_t> next_emit = to_settle, next_settle = to_cancel;
    if (to_settle) {
      Batch& x = at(*to_settle);
      if (!x.failed) return std::move(x.failed);
      if (x.reset_at) {
        // The stages start afresh after the non-finite frame; what the old canceller took
        // beyond it is cleaned again.
        VL_TRY(build());
        VL_TRY(redo(x, *x.reset_at + 1));
        emit_batch(x);
        if (to_cancel) {
          VL_TRY(redo(at(*to_cancel), 0));
          emit_batch(at(*to_cancel));
        }
        next_emit.reset();
        next_settle.reset();
      }
    }
    if (next_settle && !at(*next_settle).failed) return std::move(at(*next_settle).failed);
    to_emit = next_emit;
    to_settle = next_settle;
    to_cancel = more ? std::optional<uint64_t>(loaded) : std::nullopt;
    if (more) ++loaded;
  }
  return {};
}

Status Aec3Pass::run_in_pieces(uint32_t rate, StageFactory stages, uint64_t frames,
                               const std::function<FrameFill()>& fill_for, const FrameEmit& emit,
                               Aec3Pieces plan) {
  const uint64_t piece = std::max<uint64_t>(plan.piece_frames, 1);
  const uint64_t pieces = (frames + piece - 1) / piece;
  if (pieces <= 1) {
    auto pass = VL_TRY(create(rate, std::move(stages)));
    VL_TRY(pass.run(frames, fill_for(), emit));
    pass.finish();
    return {};
  }
  unsigned width = plan.side_by_side;
  // Each piece's pass keeps two more threads busy (its canceller and its suppressor).
  if (width == 0) width = std::clamp(std::thread::hardware_concurrency() / 4, 1u, 4u);
  const size_t n = rate / 100;
  struct Cleaned {
    uint64_t begin = 0;
    std::vector<float> samples;
    Status status;
  };
  auto clean = [&](uint64_t p, Cleaned& out) {
    out.status = [&]() -> Status {
      out.begin = p * piece;
      const uint64_t end = std::min(frames, out.begin + piece);
      const uint64_t from = out.begin > plan.warm_frames ? out.begin - plan.warm_frames : 0;
      auto pass = VL_TRY(create(rate, stages));
      out.samples.assign(size_t(end - out.begin) * n, 0.0f);
      const FrameFill fill = fill_for();
      VL_TRY(pass.run(
          end - from,
          [&](uint64_t k, std::span<float> render, std::span<float> capture) {
            fill(from + k, render, capture);
          },
          [&](uint64_t k, std::span<const float> cleaned) {
            if (from + k < out.begin) return;
            std::copy(cleaned.begin(), cleaned.end(),
                      out.samples.begin() + long((from + k - out.begin) * n));
          }));
      pass.finish();
      return {};
    }();
  };
  // `width` workers clean the pieces, each taking the next one as soon as it is done with
  // one, while this thread hands the cleaned pieces on in order as each becomes ready, so that
  // neither waits for the slowest piece of a group. A worker starts no piece more than `width`
  // beyond the one being handed on: at most `width` + 1 pieces' output is held at once.
  std::vector<Cleaned> outputs(static_cast<size_t>(pieces));
  std::vector<char> ready(size_t(pieces), 0);
  std::mutex mutex;  // guards ready, next, handed and stop
  std::condition_variable changed;
  uint64_t next = 0, handed = 0;
  bool stop = false;
  auto work = [&] {
    for (;;) {
      uint64_t p = 0;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stop || next >= pieces || next <= handed + width; });
        if (stop || next >= pieces) return;
        p = next++;
      }
      clean(p, outputs[size_t(p)]);
      {
        std::lock_guard lock(mutex);
        ready[size_t(p)] = 1;
      }
      changed.notify_all();
    }
  };
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < width; ++i) {
    try {
      workers.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  auto finish_workers = [&] {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    changed.notify_all();
    for (auto& t : workers) t.join();
  };
  for (uint64_t p = 0; p < pieces; ++p) {
    if (workers.empty()) {
      clean(p, outputs[size_t(p)]);  // no thread could be had: one piece after the other here
    } else {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return ready[size_t(p)] != 0; });
    }
    Cleaned& g = outputs[size_t(p)];
    if (!g.status) {
      finish_workers();
      return std::move(g.status);
    }
    for (size_t j = 0; j * n < g.samples.size(); ++j)
      emit(g.begin + j, std::span(g.samples).subspan(j * n, n));
    std::vector<float>().swap(g.samples);
    {
      std::lock_guard lock(mutex);
      handed = p + 1;
    }
    changed.notify_all();
  }
  finish_workers();
  return {};
}

namespace {

Result<std::vector<float>> cancel(std::span<const float> mic, std::span<const float> ref,
                                  uint32_t rate) {
  if (rate != 16000 && rate != 32000 && rate != 48000)
    return fail("unsupported sample rate {} Hz", rate);
  const size_t n = rate / 100;
  const size_t frames = (mic.size() + n - 1) / n;
  std::vector<float> out;
  out.reserve(frames * n);
  auto fill = [n](std::span<const float> src, size_t k, std::span<float> dst) {
    std::fill(dst.begin(), dst.end(), 0.0f);
    if (k * n < src.size())
      std::copy_n(src.begin() + long(k * n), std::min(n, src.size() - k * n), dst.begin());
  };
  VL_TRY(Aec3Pass::run_in_pieces(
      rate, nullptr, frames,
      [&]() -> Aec3Pass::FrameFill {
        return [&](uint64_t k, std::span<float> render, std::span<float> capture) {
          fill(ref, size_t(k), render);
          fill(mic, size_t(k), capture);
        };
      },
      [&](uint64_t, std::span<const float> cleaned) {
        out.insert(out.end(), cleaned.begin(), cleaned.end());
      }));
  out.resize(mic.size());
  return out;
}

}  // namespace

std::vector<float> run_aec3_pass(std::span<const float> mic, std::span<const float> reference,
                                 uint32_t rate) {
  if (rate != 16000 && rate != 32000 && rate != 48000) {
    log::warn("AEC3: unsupported sample rate {} Hz; returning raw mic", rate);
    return {mic.begin(), mic.end()};
  }
  auto out = cancel(mic, reference, rate);
  if (!out) {
    log::warn("AEC3 echo cancellation failed ({}); returning raw mic", out.error().message());
    return {mic.begin(), mic.end()};
  }
  return std::move(*out);
}

LiveAec::LiveAec(std::unique_ptr<EchoCanceller> canceller,
                 std::unique_ptr<NoiseSuppressor> suppressor, bool bypass)
    : canceller_(std::move(canceller)), suppressor_(std::move(suppressor)), bypass_(bypass) {}

LiveAec LiveAec::build(bool bypass) {
  return assemble(make_echo_canceller(kSampleRate, /*suppress_noise=*/true),
                  std::unique_ptr<NoiseSuppressor>(), bypass);
}

LiveAec LiveAec::assemble(Result<std::unique_ptr<EchoCanceller>> canceller,
                          Result<std::unique_ptr<NoiseSuppressor>> suppressor, bool bypass) {
  if (!canceller || !suppressor || !*canceller) {
    log::warn("AEC3 live pipeline failed to build at {} Hz; mic passes through", kSampleRate);
    return LiveAec(nullptr, nullptr, bypass);
  }
  return LiveAec(std::move(*canceller), std::move(*suppressor), bypass);
}

void LiveAec::push_render(std::span<const float> samples) {
  if (!on()) return;
  render_.insert(render_.end(), samples.begin(), samples.end());
  const uint64_t whole = render_.size() / kFrameSamples;
  const uint64_t ahead = render_fed_ > capture_done_ ? render_fed_ - capture_done_ : 0;
  const uint64_t lead = whole + ahead;
  if (lead > kRenderLeadLimit) {
    const uint64_t d = std::min(whole, lead - kRenderLeadTarget);
    render_.erase(render_.begin(), render_.begin() + long(d * kFrameSamples));
    dropped_total_ += d;
    log::info(
        "Live AEC: dropped {} stale reference frame(s) ({} ms) to keep the render lead inside "
        "the delay-tracking window ({} total)",
        d, d * 10, dropped_total_);
  }
  size_t at = 0;
  for (; at + kFrameSamples <= render_.size(); at += kFrameSamples) {
    if (auto r = canceller_->push_render(std::span(render_).subspan(at, kFrameSamples)); !r) {
      log::debug("Live AEC: render frame refused: {}", r.error().message());
    }
    ++render_fed_;
  }
  render_.erase(render_.begin(), render_.begin() + long(at));
}

void LiveAec::process_frame(std::span<float> frame) {
  // The canceller works on a copy so that a failure leaves the frame as it came.
  std::vector<float> cleaned(frame.begin(), frame.end());
  auto r = canceller_->process_capture(cleaned);
  // A diverged canceller answers NaN; the live transcript then hears the raw microphone.
  if (r && *r && all_finite(cleaned)) std::copy(cleaned.begin(), cleaned.end(), frame.begin());
  if (suppressor_) (void)suppressor_->process(frame);
}

std::vector<float> LiveAec::process_capture(std::span<const float> samples) {
  if (!on()) return {samples.begin(), samples.end()};
  capture_.insert(capture_.end(), samples.begin(), samples.end());
  std::vector<float> out;
  size_t at = 0;
  for (; at + kFrameSamples <= capture_.size(); at += kFrameSamples) {
    std::span<float> frame = std::span(capture_).subspan(at, kFrameSamples);
    process_frame(frame);
    out.insert(out.end(), frame.begin(), frame.end());
    ++capture_done_;
  }
  capture_.erase(capture_.begin(), capture_.begin() + long(at));
  return out;
}

std::vector<float> LiveAec::flush_capture() {
  if (capture_.empty()) return {};
  capture_.resize(kFrameSamples, 0.0f);
  std::vector<float> frame = std::move(capture_);
  capture_.clear();
  process_frame(frame);
  ++capture_done_;
  return frame;
}

void LiveAec::set_bypass(bool bypass) {
  bypass_ = bypass;
  render_.clear();
  capture_.clear();
  render_fed_ = 0;
  capture_done_ = 0;
}

}  // namespace vellumio::audio
