// Records, while it lives, every ONNX run's model file name and input shapes through the
// session layer's run observer.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engines/onnx/session.h"

namespace vellumio::engines {

class RunLog {
 public:
  struct Run {
    std::string file;
    std::vector<std::string> names;
    std::vector<std::vector<int64_t>> shapes;
  };

  RunLog() {
    set_run_observer(
        [this](const std::filesystem::path& model, std::span<const NamedTensor> inputs) {
          std::lock_guard lock(mutex_);
          Run r{model.filename().string(), {}, {}};
          for (const auto& i : inputs) {
            r.names.push_back(i.name);
            r.shapes.push_back(i.value.shape());
          }
          runs_.push_back(std::move(r));
        });
  }
  ~RunLog() { set_run_observer(nullptr); }
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  std::vector<Run> of(std::string_view file) const {
    std::lock_guard lock(mutex_);
    std::vector<Run> out;
    for (const Run& r : runs_)
      if (r.file == file) out.push_back(r);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Run> runs_;  // guarded by mutex_
};

}  // namespace vellumio::engines
