/*
 * Opens ONNX models with a runtime library loaded on demand and runs them on plain byte-backed
 * tensors. Opening a session goes through env(), which loads the library and creates the
 * process-wide environment once; the api() calls elsewhere rely on that having happened. A session
 * keeps the names and types of its inputs and outputs, and run() lends input buffers to the
 * runtime and copies the outputs back. Runtime failures arrive as status objects, which take()
 * turns into errors and frees. The readers at the end fetch text, integers and float lists from a
 * model's metadata for the engines.
 */
#include "engines/onnx/session.h"

#include <cpu_provider_factory.h>
#include <dlfcn.h>
#include <fmt/format.h>
#include <onnxruntime_c_api.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <numeric>

#include "util/log.h"
#include "util/number_parse.h"
#include "util/text.h"

namespace vellumio::engines {

namespace {

// The runtime is opened at its first use, not linked: relocating it costs every process start,
// and most runs open no model. It is looked for beside the running program (an installed
// layout), then where this build found it; never through the environment or the working
// folder, as it is code we run.
struct Runtime {
  const OrtApi* api = nullptr;
  // Exported by the library itself and not part of the OrtApi table, so it is looked up by name;
  // decltype borrows only the type and creates no link dependency.
  decltype(&OrtSessionOptionsAppendExecutionProvider_CPU) append_cpu = nullptr;
};
// Written once, inside load_runtime()'s call_once, and only read afterwards, so readers take no
// lock.
Runtime g_runtime;

// Tries the candidates in order and publishes g_runtime only when the library, both symbols and
// the API table are there. The first file that exists decides: if it cannot be used the search
// ends with an error, and the next candidate is not tried.
Status open_runtime() {
  namespace fs = std::filesystem;
  constexpr const char* kFileName = "libonnxruntime.so.1";
  std::vector<fs::path> candidates;
  std::error_code ec;
  if (fs::path self = fs::read_symlink("/proc/self/exe", ec); !ec)
    candidates.push_back(self.parent_path() / kFileName);
#ifdef VELLUMIO_ONNXRUNTIME_LIBRARY
  candidates.emplace_back(VELLUMIO_ONNXRUNTIME_LIBRARY);
#endif
  std::string tried;
  for (const auto& path : candidates) {
    if (!fs::exists(path, ec)) {
      if (!tried.empty()) tried += ", ";
      tried += path.string();
      continue;
    }
    // Never closed: the runtime's objects live as long as the process.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // dlerror() holds the text of the latest failure only, so it is read before any other dl call.
    if (!handle) return fail("the ONNX Runtime could not be loaded: {}", ::dlerror());
    auto base = reinterpret_cast<decltype(&OrtGetApiBase)>(::dlsym(handle, "OrtGetApiBase"));
    Runtime r;
    r.append_cpu = reinterpret_cast<decltype(r.append_cpu)>(
        ::dlsym(handle, "OrtSessionOptionsAppendExecutionProvider_CPU"));
    if (!base || !r.append_cpu) return fail("{} is not the ONNX Runtime", path.string());
    r.api = base()->GetApi(ORT_API_VERSION);
    if (!r.api)
      return fail("the ONNX Runtime at {} is older than this program needs", path.string());
    g_runtime = r;
    return {};
  }
  return fail("the ONNX Runtime could not be loaded: {} not found (looked at {})", kFileName,
              tried);
}

// The outcome is kept for the life of the process: a failed load is reported to later callers, not
// tried again.
Status load_runtime() {
  static std::once_flag once;
  static Status loaded;
  std::call_once(once, [] { loaded = open_runtime(); });
  return loaded;
}

// Valid once load_runtime() succeeded: everything reaches the runtime through env() first.
const OrtApi& api() { return *g_runtime.api; }

// Takes ownership of a status: its message as an Error, or nothing for success.
std::optional<Error> take(OrtStatus* status) {
  if (!status) return std::nullopt;
  // The status owns the message text, so the Error is built before the status is released.
  Error e(api().GetErrorMessage(status));
  api().ReleaseStatus(status);
  return e;
}

// Returns from the enclosing function when the call failed, so whatever that function holds must
// already be owned by a guard. The do/while makes it one statement, which lets it stand under an
// if without braces.
#define ORT_TRY(expr)                                       \
  do {                                                      \
    if (auto ort_err_ = take(expr)) return fail(*ort_err_); \
  } while (0)

// The runtime's own log lines go to ours at debug level: they are diagnostics, not events.
void ort_log(void*, OrtLoggingLevel, const char* category, const char*, const char*,
             const char* message) {
  log::debug("[engines::onnx] {}: {}", category ? category : "", message ? message : "");
}

// One environment per process: the runtime's thread pools and logger hang off it.
Result<OrtEnv*> env() {
  // Both are set inside call_once and only read after it, so every caller gets the same
  // environment or the same error; a failed creation is not repeated.
  static OrtEnv* e = nullptr;
  static std::optional<Error> err;
  static std::once_flag once;
  std::call_once(once, [] {
    if (auto loaded = load_runtime(); !loaded) {
      err = loaded.error();
      return;
    }
    // The runtime starts its usage telemetry while the environment is created: it writes
    // "mat-debug-<pid>.log" and ".ses" into the temporary folder, keeps a device id and an upload
    // queue under the user's cache and would send them out. Only this variable, read during the
    // creation, stops all of it; turning the events off afterwards is too late. The variable is
    // set only when it is not already, so a process that set it before its threads started (or
    // runs a second engine) never changes its environment here.
    if (const char* v = std::getenv("ORT_DISABLE_TELEMETRY"); !v || std::string_view(v) != "1")
      ::setenv("ORT_DISABLE_TELEMETRY", "1", 1);
    if (auto x = take(api().CreateEnvWithCustomLogger(ort_log, nullptr, ORT_LOGGING_LEVEL_WARNING,
                                                      "vellumio", &e))) {
      err = std::move(*x);
      return;
    }
    // Belt and braces: no telemetry events either, should the variable be ignored.
    if (auto x = take(api().DisableTelemetryEvents(e)))
      log::debug("[engines::onnx] could not turn the runtime's telemetry off: {}", x->message());
  });
  if (err) return fail(*err);
  return e;
}

// The allocator belongs to the runtime and must not be released. Memory the runtime hands out
// through it, such as names and metadata values, goes back through AllocatorFree with the same
// allocator.
OrtAllocator* default_allocator() {
  OrtAllocator* a = nullptr;
  // Cannot fail for the CPU allocator; a null allocator surfaces as an error at its use.
  take(api().GetAllocatorWithDefaultOptions(&a));
  return a;
}

ElementType element_type(ONNXTensorElementDataType t) {
  switch (t) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT:
      return ElementType::Float32;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64:
      return ElementType::Int64;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32:
      return ElementType::Int32;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL:
      return ElementType::Bool;
    default:
      return ElementType::Other;
  }
}

// The inverse of element_type(). UNDEFINED for Other is the mark by which run() rejects such an
// input.
ONNXTensorElementDataType ort_type(ElementType t) {
  switch (t) {
    case ElementType::Float32:
      return ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
    case ElementType::Int64:
      return ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64;
    case ElementType::Int32:
      return ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32;
    case ElementType::Bool:
      return ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL;
    case ElementType::Other:
      break;
  }
  return ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
}

// Bytes per element as Tensor stores them. Other has no size, and element_count() tests for the 0
// before dividing.
size_t element_size(ElementType t) {
  switch (t) {
    case ElementType::Float32:
    case ElementType::Int32:
      return 4;
    case ElementType::Int64:
      return 8;
    case ElementType::Bool:
      return 1;
    case ElementType::Other:
      break;
  }
  return 0;
}

// Knows more types than ElementType does, so a log line or error can still say "float16" where
// element_type() yields only Other.
std::string_view element_text(ONNXTensorElementDataType t) {
  switch (t) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT:
      return "float";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8:
      return "uint8";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8:
      return "int8";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16:
      return "uint16";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT16:
      return "int16";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32:
      return "int32";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64:
      return "int64";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_STRING:
      return "string";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL:
      return "bool";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16:
      return "float16";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE:
      return "double";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT32:
      return "uint32";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT64:
      return "uint64";
    default:
      return "other";
  }
}

std::string_view onnx_type_text(ONNXType t) {
  switch (t) {
    case ONNX_TYPE_SEQUENCE:
      return "sequence";
    case ONNX_TYPE_MAP:
      return "map";
    case ONNX_TYPE_OPAQUE:
      return "opaque";
    case ONNX_TYPE_SPARSETENSOR:
      return "sparse_tensor";
    case ONNX_TYPE_OPTIONAL:
      return "optional";
    default:
      return "unknown";
  }
}

// Fills `info` from a type description the session owns; releases `ti`.
Status describe(OrtTypeInfo* ti, ValueInfo& info) {
  // Takes ownership before the first call that can fail, so each early return frees `ti`.
  std::unique_ptr<OrtTypeInfo, void (*)(OrtTypeInfo*)> guard(
      ti, [](OrtTypeInfo* p) { api().ReleaseTypeInfo(p); });
  ONNXType kind = ONNX_TYPE_UNKNOWN;
  ORT_TRY(api().GetOnnxTypeFromTypeInfo(ti, &kind));
  if (kind != ONNX_TYPE_TENSOR) {
    info.type_text = std::string(onnx_type_text(kind));
    return {};
  }
  const OrtTensorTypeAndShapeInfo* tsi = nullptr;
  ORT_TRY(api().CastTypeInfoToTensorInfo(ti, &tsi));
  ONNXTensorElementDataType et = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  ORT_TRY(api().GetTensorElementType(tsi, &et));
  size_t rank = 0;
  ORT_TRY(api().GetDimensionsCount(tsi, &rank));
  info.shape.assign(rank, 0);
  std::vector<const char*> names(rank, nullptr);
  ORT_TRY(api().GetDimensions(tsi, info.shape.data(), rank));
  // The runtime returns pointers into `ti`, so the loop copies the names while the guard still
  // holds it.
  ORT_TRY(api().GetSymbolicDimensions(tsi, names.data(), rank));
  info.element_type = element_type(et);
  info.is_tensor = true;
  std::string dims;
  for (size_t i = 0; i < rank; ++i) {
    const std::string name = names[i] ? names[i] : "";
    info.dim_names.push_back(name);
    if (i) dims += ',';
    // A negative size marks a dimension the model leaves open, shown by its name or as "?": sizes
    // {-1, -1, 560} with names "N", "" and "" give "tensor(float)[N,?,560]".
    if (info.shape[i] >= 0)
      dims += std::to_string(info.shape[i]);
    else
      dims += name.empty() ? "?" : name;
  }
  info.type_text = fmt::format("tensor({})[{}]", element_text(et), dims);
  return {};
}

}  // namespace

// ---- Tensor ----

Tensor Tensor::from_raw(ElementType type, std::vector<int64_t> shape, const void* data,
                        size_t size) {
  // Copies `size` bytes, so the tensor may outlive its source. Whether the shape agrees with the
  // byte count is not checked here but in run().
  Tensor t;
  t.type_ = type;
  t.shape_ = std::move(shape);
  const auto* p = static_cast<const uint8_t*>(data);
  t.bytes_.assign(p, p + size);
  return t;
}
Tensor Tensor::f32(std::vector<int64_t> shape, std::vector<float> values) {
  return from_raw(ElementType::Float32, std::move(shape), values.data(), values.size() * 4);
}
Tensor Tensor::i64(std::vector<int64_t> shape, std::vector<int64_t> values) {
  return from_raw(ElementType::Int64, std::move(shape), values.data(), values.size() * 8);
}
Tensor Tensor::i32(std::vector<int64_t> shape, std::vector<int32_t> values) {
  return from_raw(ElementType::Int32, std::move(shape), values.data(), values.size() * 4);
}
Tensor Tensor::boolean(std::vector<int64_t> shape, std::vector<bool> values) {
  // std::vector<bool> packs its values into bits and has no data() to copy from; the runtime wants
  // one byte per value.
  std::vector<uint8_t> bytes(values.begin(), values.end());
  return from_raw(ElementType::Bool, std::move(shape), bytes.data(), bytes.size());
}

size_t Tensor::element_count() const {
  // Counted from the stored bytes and not from the shape, which is what lets run() compare the
  // two: 2240 bytes of Float32 are 560 elements.
  const size_t es = element_size(type_);
  return es ? bytes_.size() / es : 0;
}

// The typed views do not convert: asking for the wrong type gives an empty span. A view points
// into bytes_, so it must not outlive the tensor.
std::span<const float> Tensor::floats() const {
  if (type_ != ElementType::Float32) return {};
  return {reinterpret_cast<const float*>(bytes_.data()), bytes_.size() / 4};
}
std::span<const int64_t> Tensor::int64s() const {
  if (type_ != ElementType::Int64) return {};
  return {reinterpret_cast<const int64_t*>(bytes_.data()), bytes_.size() / 8};
}
std::span<const int32_t> Tensor::int32s() const {
  if (type_ != ElementType::Int32) return {};
  return {reinterpret_cast<const int32_t*>(bytes_.data()), bytes_.size() / 4};
}
std::span<const uint8_t> Tensor::bools() const {
  if (type_ != ElementType::Bool) return {};
  return {bytes_.data(), bytes_.size()};
}

// ---- OnnxSession ----

struct OnnxSession::Impl {
  OrtSession* session = nullptr;
  std::filesystem::path path;
  std::vector<ValueInfo> inputs;
  std::vector<ValueInfo> outputs;
  ~Impl() {
    if (session) api().ReleaseSession(session);
  }
};

OnnxSession::OnnxSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because a unique_ptr<Impl> can be destroyed only where Impl is complete. After a
// move the source has no Impl, so its accessors must not be called.
OnnxSession::OnnxSession(OnnxSession&&) noexcept = default;
OnnxSession& OnnxSession::operator=(OnnxSession&&) noexcept = default;
OnnxSession::~OnnxSession() = default;

const std::vector<ValueInfo>& OnnxSession::inputs() const { return impl_->inputs; }
const std::vector<ValueInfo>& OnnxSession::outputs() const { return impl_->outputs; }
const std::filesystem::path& OnnxSession::path() const { return impl_->path; }

namespace {
std::mutex observer_mutex;
RunObserver observer;  // guarded by observer_mutex
// Lets run() pass without taking the mutex while no observer is set. It is only a hint: run()
// tests the observer again under the lock.
std::atomic<bool> observing{false};
}  // namespace

// An empty observer removes the current one. The call waits for an observer that is running,
// because run() calls it with the mutex held; for the same reason an observer must not call this
// function or start a run itself.
void set_run_observer(RunObserver o) {
  std::lock_guard lock(observer_mutex);
  observer = std::move(o);
  observing = bool(observer);
}

namespace {

using OptionsPtr = std::unique_ptr<OrtSessionOptions, void (*)(OrtSessionOptions*)>;

// The engines' session options; released by their owner whether or not a session opens.
Result<OptionsPtr> engine_options(SessionThreads threads) {
  OrtSessionOptions* opts = nullptr;
  ORT_TRY(api().CreateSessionOptions(&opts));
  if (!opts) return fail("failed to create session options");
  OptionsPtr guard(opts, [](OrtSessionOptions* o) { api().ReleaseSessionOptions(o); });
  ORT_TRY(api().SetSessionGraphOptimizationLevel(opts, ORT_ENABLE_ALL));
  if (threads.intra_op && *threads.intra_op != 0)
    ORT_TRY(api().SetIntraOpNumThreads(opts, int(*threads.intra_op)));
  if (threads.inter_op && *threads.inter_op != 0)
    ORT_TRY(api().SetInterOpNumThreads(opts, int(*threads.inter_op)));
  ORT_TRY(api().SetSessionExecutionMode(opts, ORT_PARALLEL));
  // The memory arena is turned off in both places that control it, here and in the provider's
  // use_arena argument.
  ORT_TRY(api().DisableCpuMemArena(opts));
  ORT_TRY(g_runtime.append_cpu(opts, /*use_arena=*/0));
  return guard;
}

}  // namespace

Result<OnnxSession> OnnxSession::open(const std::filesystem::path& path, SessionThreads threads) {
  // env() goes first: it loads the library that engine_options() and the rest reach through api().
  OrtEnv* e = VL_TRY(env());
  OptionsPtr opts = VL_TRY(engine_options(threads));

  auto impl = std::make_unique<Impl>();
  impl->path = path;
  // Writes straight into `impl`, so a failure while listing inputs or outputs below still releases
  // the session.
  ORT_TRY(api().CreateSession(e, path.c_str(), opts.get(), &impl->session));

  OrtAllocator* alloc = default_allocator();
  auto list = [&](bool inputs, std::vector<ValueInfo>& out) -> Status {
    size_t n = 0;
    ORT_TRY(inputs ? api().SessionGetInputCount(impl->session, &n)
                   : api().SessionGetOutputCount(impl->session, &n));
    for (size_t i = 0; i < n; ++i) {
      ValueInfo info;
      char* name = nullptr;
      ORT_TRY(inputs ? api().SessionGetInputName(impl->session, i, alloc, &name)
                     : api().SessionGetOutputName(impl->session, i, alloc, &name));
      info.name = name;
      take(api().AllocatorFree(alloc, name));
      OrtTypeInfo* ti = nullptr;
      ORT_TRY(inputs ? api().SessionGetInputTypeInfo(impl->session, i, &ti)
                     : api().SessionGetOutputTypeInfo(impl->session, i, &ti));
      VL_TRY(describe(ti, info));
      out.push_back(std::move(info));
    }
    return {};
  };
  VL_TRY(list(true, impl->inputs));
  VL_TRY(list(false, impl->outputs));
  return OnnxSession(std::move(impl));
}

EngineResult<std::vector<Tensor>> OnnxSession::run(
    std::span<const NamedTensor> inputs, std::span<const std::string> output_names) const {
  auto runtime_error = [](Error e) { return std::unexpected(EngineError::inference(e.message())); };
  if (observing) {
    std::lock_guard lock(observer_mutex);
    if (observer) observer(impl_->path, inputs);
  }
  OrtMemoryInfo* mem = nullptr;
  if (auto e = take(api().CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &mem)))
    return runtime_error(*e);
  std::unique_ptr<OrtMemoryInfo, void (*)(OrtMemoryInfo*)> mem_guard(
      mem, [](OrtMemoryInfo* m) { api().ReleaseMemoryInfo(m); });

  // Null entries are skipped, as a failed Run() may leave some outputs unset.
  auto release_all = [](std::vector<OrtValue*>& values) {
    for (OrtValue* v : values)
      if (v) api().ReleaseValue(v);
  };
  std::vector<OrtValue*> in_values;
  std::vector<const char*> in_names;
  for (const NamedTensor& t : inputs) {
    const auto& shape = t.value.shape();
    // No dimensions means a scalar with one element. {1, 50, 560} needs 28000 elements; a mismatch
    // is refused here because the runtime would be given a buffer that does not fit the shape.
    int64_t count = 1;
    for (int64_t d : shape) count = d < 0 ? -1 : count * d;
    if (count < 0 || size_t(count) != t.value.element_count() ||
        ort_type(t.value.type()) == ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED) {
      release_all(in_values);
      return std::unexpected(EngineError::shape("IncompatibleShape", "incompatible shapes"));
    }
    // The value borrows the tensor's bytes without copying, so `inputs` must stay alive and
    // unchanged until Run() returns.
    OrtValue* v = nullptr;
    // The runtime only reads input buffers; the cast is its C signature's.
    if (auto e = take(api().CreateTensorWithDataAsOrtValue(
            mem, const_cast<void*>(t.value.raw()), t.value.raw_size(), shape.data(), shape.size(),
            ort_type(t.value.type()), &v))) {
      release_all(in_values);
      return runtime_error(*e);
    }
    in_values.push_back(v);
    in_names.push_back(t.name.c_str());
  }
  std::vector<const char*> out_names;
  for (const std::string& n : output_names) out_names.push_back(n.c_str());
  // Null slots ask the runtime to allocate the outputs, whose shapes are not known beforehand.
  std::vector<OrtValue*> out_values(output_names.size(), nullptr);
  auto status =
      take(api().Run(impl_->session, nullptr, in_names.data(), in_values.data(), in_values.size(),
                     out_names.data(), out_names.size(), out_values.data()));
  release_all(in_values);
  if (status) {
    release_all(out_values);
    return runtime_error(*status);
  }

  std::vector<Tensor> result;
  std::optional<Error> err;
  for (OrtValue* v : out_values) {
    if (err) break;
    OrtTensorTypeAndShapeInfo* info = nullptr;
    if ((err = take(api().GetTensorTypeAndShape(v, &info)))) break;
    ONNXTensorElementDataType et = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    size_t rank = 0;
    std::vector<int64_t> shape;
    err = take(api().GetTensorElementType(info, &et));
    if (!err) err = take(api().GetDimensionsCount(info, &rank));
    if (!err) {
      shape.resize(rank);
      err = take(api().GetDimensions(info, shape.data(), rank));
    }
    // Released before `err` is looked at, so the failing and the good path both free it.
    api().ReleaseTensorTypeAndShapeInfo(info);
    if (err) break;
    const ElementType type = element_type(et);
    // Without a known element size the byte count below would be 0, so the type is refused by
    // name, e.g. float16.
    if (type == ElementType::Other) {
      err = Error(fmt::format("unsupported output element type {}", element_text(et)));
      break;
    }
    // A scalar keeps the 1. Shape {1, 54, 100} of floats gives 5400 elements and copies 21600
    // bytes.
    size_t count = 1;
    for (int64_t d : shape) count *= size_t(d);
    void* data = nullptr;
    if ((err = take(api().GetTensorMutableData(v, &data)))) break;
    result.push_back(Tensor::from_raw(type, std::move(shape), data, count * element_size(type)));
  }
  release_all(out_values);
  if (err) return runtime_error(*err);
  return result;
}

EngineResult<std::vector<Tensor>> OnnxSession::run_declared(
    std::span<const NamedTensor> inputs, std::span<const std::string> output_names,
    std::string_view missing) const {
  // Names are tested before the run, so a model without an output fails early, with the caller's
  // wording. `missing` is a format string filled with the first undeclared name and is parsed at
  // run time, so a malformed one throws.
  for (const std::string& name : output_names) {
    bool declared = false;
    for (const ValueInfo& v : impl_->outputs) declared = declared || v.name == name;
    if (!declared)
      return std::unexpected(EngineError::inference(fmt::format(fmt::runtime(missing), name)));
  }
  return run(inputs, output_names);
}

Status save_ort_format(const std::filesystem::path& model, const std::filesystem::path& ort_path) {
  OrtEnv* e = VL_TRY(env());
  // The same options as open() uses, so the saved graph has had the same optimisations applied.
  OptionsPtr opts = VL_TRY(engine_options({}));
  ORT_TRY(api().SetOptimizedModelFilePath(opts.get(), ort_path.c_str()));
  ORT_TRY(api().AddSessionConfigEntry(opts.get(), "session.save_model_format", "ORT"));
  OrtSession* session = nullptr;
  // Creating the session is what writes the file; nothing is run, so it is released at once.
  ORT_TRY(api().CreateSession(e, model.c_str(), opts.get(), &session));
  api().ReleaseSession(session);
  return {};
}

Result<std::optional<std::string>> OnnxSession::metadata(std::string_view key) const {
  OrtModelMetadata* md = nullptr;
  ORT_TRY(api().SessionGetModelMetadata(impl_->session, &md));
  std::unique_ptr<OrtModelMetadata, void (*)(OrtModelMetadata*)> guard(
      md, [](OrtModelMetadata* m) { api().ReleaseModelMetadata(m); });
  OrtAllocator* alloc = default_allocator();
  char* value = nullptr;
  const std::string k(key);
  ORT_TRY(api().ModelMetadataLookupCustomMetadataMap(md, alloc, k.c_str(), &value));
  // A key the model lacks is an empty optional and no error, which lets callers tell it from a
  // failed lookup.
  if (!value) return std::optional<std::string>();
  std::string text(value);
  // Freed before the UTF-8 check so that a refusal does not leak the buffer.
  take(api().AllocatorFree(alloc, value));
  if (!text::is_valid_utf8(text)) return fail("metadata value is not valid UTF-8");
  return std::optional<std::string>(std::move(text));
}

// ---- the engines' entry points ----

std::filesystem::path resolve_model_path(const std::filesystem::path& folder,
                                         std::string_view base) {
  constexpr std::string_view kVariant = "int8";
  const std::filesystem::path quantised = folder / fmt::format("{}.{}.onnx", base, kVariant);
  std::error_code ec;
  // symlink_status() does not follow links: a dangling link counts as present and is returned, and
  // the caller's own check or the open then reports it.
  if (std::filesystem::exists(std::filesystem::symlink_status(quantised, ec))) {
    log::info("[engines::onnx] Loading {} model: {}", kVariant, quantised.string());
    return quantised;
  }
  log::warn("[engines::onnx] {} model not found at {}, falling back to {}.onnx", kVariant,
            quantised.string(), base);
  return folder / fmt::format("{}.onnx", base);
}

Result<OnnxSession> create_onnx_session(const std::filesystem::path& path,
                                        std::optional<unsigned> intra_op_threads) {
  // Only the thread count within an operator is passed on; the count between operators stays the
  // runtime's.
  OnnxSession s = VL_TRY(OnnxSession::open(path, SessionThreads{intra_op_threads, std::nullopt}));
  for (const ValueInfo& i : s.inputs())
    log::info("[engines::onnx] Model input: name={}, type={}", i.name, i.type_text);
  for (const ValueInfo& o : s.outputs())
    log::info("[engines::onnx] Model output: name={}, type={}", o.name, o.type_text);
  return s;
}

Result<std::optional<std::string>> read_metadata_string(const OnnxSession& session,
                                                        std::string_view key) {
  return session.metadata(key);
}

namespace {
// Gives the parsing readers a config error that names the key.
EngineResult<std::optional<std::string>> read_for_parse(const OnnxSession& session,
                                                        std::string_view key) {
  auto r = session.metadata(key);
  if (!r)
    return std::unexpected(EngineError::config(
        fmt::format("failed to read metadata '{}': {}", key, r.error().message())));
  return std::move(*r);
}
}  // namespace

EngineResult<std::optional<int32_t>> read_metadata_int(const OnnxSession& session,
                                                       std::string_view key,
                                                       std::optional<int32_t> default_value) {
  auto text = read_for_parse(session, key);
  if (!text) return std::unexpected(text.error());
  // The default covers only an absent key. One that is present but does not parse is an error, so
  // a broken model is not run with a guessed value.
  if (!*text) return default_value;
  auto v = parse_i32(**text);
  if (!v)
    return std::unexpected(
        EngineError::config(fmt::format("failed to parse '{}': {}", key, describe(v.error()))));
  return std::optional<int32_t>(*v);
}

EngineResult<std::optional<std::vector<float>>> read_metadata_floats(const OnnxSession& session,
                                                                     std::string_view key) {
  auto text = read_for_parse(session, key);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::optional<std::vector<float>>();
  std::vector<float> values;
  // Cuts at commas: "0.5, -1" gives "0.5" and then " -1", trimmed before parsing. With no comma
  // left, substr(0, npos) takes the rest and the loop ends. One bad piece fails the whole list.
  std::string_view rest = **text;
  while (true) {
    const size_t comma = rest.find(',');
    const auto v = parse_f32(text::trim(rest.substr(0, comma)));
    if (!v)
      return std::unexpected(EngineError::config(
          fmt::format("failed to parse floats in '{}': {}", key, describe(v.error()))));
    values.push_back(*v);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return std::optional<std::vector<float>>(std::move(values));
}

}  // namespace vellumio::engines
