// A provider for tests: answers with a fixed transcript or error and records every request.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "stt/provider.h"

namespace vellumio::stt::testing {

inline SttSegment segment(std::string text, int64_t start_ms, int64_t end_ms) {
  SttSegment s;
  s.text = std::move(text);
  s.start_ms = start_ms;
  s.end_ms = end_ms;
  return s;
}

class FakeProvider : public SttProvider {
 public:
  using Answer = std::function<Result<SttTranscript>(const TranscriptionRequest&, size_t call)>;

  // The answer decides what each transcribe returns; with available false the provider still
  // answers if called directly.
  FakeProvider(std::string id, bool available, Answer answer)
      : id_(std::move(id)), available_(available), answer_(std::move(answer)) {}

  std::string id() const override { return id_; }
  bool is_available(const TranscriptionRequest&) const override { return available_; }
  // The request is stored before the answer runs, so the first call gets index 0. The lock stays
  // held during the answer: concurrent calls run one after another, and an answer must not call
  // requests() or calls() on this provider, as the mutex is not recursive.
  Result<SttTranscript> transcribe(const TranscriptionRequest& request) const override {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    return answer_(request, requests_.size() - 1);
  }

  // Returns a copy made under the lock, so a test can read it while other threads transcribe.
  std::vector<TranscriptionRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  size_t calls() const { return requests().size(); }

 private:
  std::string id_;
  bool available_;
  Answer answer_;
  mutable std::mutex mutex_;
  mutable std::vector<TranscriptionRequest> requests_;
};

}  // namespace vellumio::stt::testing
