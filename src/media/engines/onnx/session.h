// The one way the engines open ONNX models: which file of a model folder to open (the 8-bit
// variant first), a session on ONNX Runtime's CPU provider with one fixed set of options, the
// model's declared inputs and outputs, runs that bind tensors by name, and readers of the
// model's custom metadata. ONNX Runtime's headers stay inside session.cpp.
//
// The runtime's environment is created once per process, on the first session.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engines/engine_error.h"
#include "util/error.h"

namespace vellumio::engines {

enum class ElementType { Float32, Int64, Int32, Bool, Other };

// An owned tensor of one of the element types the engines exchange with their models.
class Tensor {
 public:
  Tensor() = default;
  static Tensor f32(std::vector<int64_t> shape, std::vector<float> values);
  static Tensor i64(std::vector<int64_t> shape, std::vector<int64_t> values);
  static Tensor i32(std::vector<int64_t> shape, std::vector<int32_t> values);
  static Tensor boolean(std::vector<int64_t> shape, std::vector<bool> values);

  ElementType type() const { return type_; }
  const std::vector<int64_t>& shape() const { return shape_; }
  size_t element_count() const;
  // The values; empty when the tensor holds another element type.
  std::span<const float> floats() const;
  std::span<const int64_t> int64s() const;
  std::span<const int32_t> int32s() const;
  std::span<const uint8_t> bools() const;  // one byte per value, 0 or 1

  const void* raw() const { return bytes_.data(); }
  size_t raw_size() const { return bytes_.size(); }
  // Builds a tensor of `type` over a copy of `size` bytes (used for run outputs).
  static Tensor from_raw(ElementType type, std::vector<int64_t> shape, const void* data,
                         size_t size);

 private:
  ElementType type_ = ElementType::Float32;
  std::vector<int64_t> shape_;
  std::vector<uint8_t> bytes_;
};

struct NamedTensor {
  std::string name;
  Tensor value;
};

// One declared input or output of a session.
struct ValueInfo {
  std::string name;
  bool is_tensor = false;  // false for sequences, maps and other non-tensor values
  ElementType element_type = ElementType::Other;
  std::vector<int64_t> shape;          // -1 for a dimension without a fixed size
  std::vector<std::string> dim_names;  // symbolic names, "" where none
  std::string type_text;  // the runtime's value type as text, e.g. "tensor(float)[1,T,560]"
};

// Thread counts for a session; absent (or 0) leaves the runtime's default.
struct SessionThreads {
  std::optional<unsigned> intra_op;
  std::optional<unsigned> inter_op;
};

class OnnxSession {
 public:
  OnnxSession(OnnxSession&&) noexcept;
  OnnxSession& operator=(OnnxSession&&) noexcept;
  ~OnnxSession();

  // Opens `path` with the engines' options (graph optimisation "all", parallel execution,
  // the CPU provider without its memory arena) and the given thread counts. Errors carry the
  // runtime's message. Logs nothing; create_onnx_session logs the inputs and outputs.
  static Result<OnnxSession> open(const std::filesystem::path& path, SessionThreads threads = {});

  const std::vector<ValueInfo>& inputs() const;
  const std::vector<ValueInfo>& outputs() const;

  // Binds `inputs` by name and returns the named outputs in the order asked. A runtime
  // failure is an inference error with the runtime's message; a tensor whose values do not
  // fill its shape is a shape error.
  // Safe to call from several threads at once (the runtime allows concurrent runs).
  EngineResult<std::vector<Tensor>> run(std::span<const NamedTensor> inputs,
                                        std::span<const std::string> output_names) const;
  // As run, after checking in order that the model declares each of `output_names`: the first
  // it does not is an inference error with `missing` filled with its name, for engines that
  // bind outputs by name.
  EngineResult<std::vector<Tensor>> run_declared(
      std::span<const NamedTensor> inputs, std::span<const std::string> output_names,
      std::string_view missing = "Missing output: {}") const;

  // The model file the session was opened from.
  const std::filesystem::path& path() const;

  // The custom metadata entry `key`; nothing when absent; the runtime's error otherwise
  // (text that is not UTF-8 included).
  Result<std::optional<std::string>> metadata(std::string_view key) const;

  struct Impl;

 private:
  explicit OnnxSession(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Test hook: while set, every run first reports its session's model file and its inputs, in
// the order given. Never set in the program.
using RunObserver =
    std::function<void(const std::filesystem::path& model, std::span<const NamedTensor> inputs)>;
void set_run_observer(RunObserver observer);

// Has the runtime write `model` in its own ".ort" form to `ort_path` (as it would after loading
// it with the engines' optimisations).
Status save_ort_format(const std::filesystem::path& model, const std::filesystem::path& ort_path);

// "<folder>/<base>.int8.onnx" when a file-system entry of that name exists (logged at info),
// else "<folder>/<base>.onnx" with a warning, without checking that it exists.
std::filesystem::path resolve_model_path(const std::filesystem::path& folder,
                                         std::string_view base);

// Opens a model as the engines do; an intra-op thread count of 0 means none. Logs each input
// and output ("Model input: name=…, type=…").
Result<OnnxSession> create_onnx_session(const std::filesystem::path& path,
                                        std::optional<unsigned> intra_op_threads = std::nullopt);

Result<std::optional<std::string>> read_metadata_string(const OnnxSession& session,
                                                        std::string_view key);
// A signed 32-bit decimal, whole text, untrimmed; an absent key gives `default_value`.
EngineResult<std::optional<int32_t>> read_metadata_int(const OnnxSession& session,
                                                       std::string_view key,
                                                       std::optional<int32_t> default_value);
// Comma-separated 32-bit floats, each piece trimmed; an absent key gives no value.
EngineResult<std::optional<std::vector<float>>> read_metadata_floats(const OnnxSession& session,
                                                                     std::string_view key);

}  // namespace vellumio::engines
