/*
 * Brings up the inference runtime from checked files and turns frames into unit-length vectors
 * that can be compared. open_print_engine runs in a fixed order: check the files, find the model
 * entry, load the libraries, open the session. A failing step ends the sequence, and the
 * PrintEngine destructor then releases the runtime objects made so far. compute_visual_print sends
 * one frame through the session under the engine's mutex and condenses the output into a print.
 * Smoothing and distance work on finished prints and need no engine.
 */
#include "tour_print/visual_prints.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

#include "models/failure.h"
#include "platform/try.h"
#include "tour_print/ort_api.h"
#include "tour_print/print_files.h"

namespace lumivora::tour_print {

using models::fail;

namespace fs = std::filesystem;

namespace {

// The C and C++ runtime of the system, which the program itself runs on; any
// other library the runtime asks for must be one of the checked files.
constexpr std::array<std::string_view, 8> kSystemRuntimeLibraries = {
    "libc.so.6",       "libm.so.6",      "libdl.so.2",    "librt.so.1",
    "libpthread.so.0", "libstdc++.so.6", "libgcc_s.so.1", "ld-linux-x86-64.so.2"};

std::string could_not_start(std::string_view detail) {
  return "Tour from video couldn't start (" + std::string(detail) + ").";
}

// "libonnxruntime.so.1" matches through ".so.", while "dinov2-small-int8.onnx" matches neither
// form and so is never handed to dlopen.
bool is_library_name(std::string_view name) {
  return name.ends_with(".so") || name.find(".so.") != std::string_view::npos;
}

}  // namespace

// Owns the runtime objects and the file descriptors. load_runtime and open_session fill it step by
// step, so after a failure the later members are still null.
class PrintEngine {
 public:
  // Points at the table the runtime itself provides; it is not released. The other handles can
  // only be set once this is.
  const ort::Api* api = nullptr;
  ort::Env* env = nullptr;
  ort::Session* session = nullptr;
  ort::MemoryInfo* memory = nullptr;
  std::string input_name, output_name;
  std::vector<CheckedFile> files;  // kept open: what was loaded stays what was checked
  // Libraries stay loaded for the process, and the loader knows each by its descriptor's
  // path: those descriptors are never closed, so no later load can reuse one's name and be
  // handed the library loaded before under it.
  std::vector<int> loaded;
  // Held by compute_visual_print from creating the input tensor until the output has been read.
  std::mutex mutex;

  // The session goes before the environment it was created in. A null api means no runtime object
  // was ever made, and only descriptors are left to close.
  ~PrintEngine() {
    if (api) {
      if (memory) api->ReleaseMemoryInfo(memory);
      if (session) api->ReleaseSession(session);
      if (env) api->ReleaseEnv(env);
    }
    for (CheckedFile& file : files)
      if (std::ranges::find(loaded, file.fd) == loaded.end()) ::close(file.fd);
  }

  // The runtime's text of a failed status, which is released.
  std::string take_error(ort::Status* status) const {
    // The message belongs to the status, so it is copied before the status is released. The status
    // must not be null.
    std::string text = api->GetErrorMessage(status);
    api->ReleaseStatus(status);
    return text.empty() ? "unknown runtime failure" : text;
  }
};

namespace {

// Sets engine.api or fails. The runtime is only remembered during the loop and opened after it, so
// its place in the manifest doesn't matter.
Outcome<void> load_runtime(PrintEngine& engine) {
  const CheckedFile* runtime = nullptr;
  for (const CheckedFile& file : engine.files) {
    if (file.name == kRuntimeLibrary) {
      runtime = &file;
      continue;
    }
    // RTLD_GLOBAL offers these libraries' symbols to those loaded after them, and RTLD_NOW makes
    // an unresolved symbol fail here rather than at a first call.
    if (!is_library_name(file.name)) continue;
    // Dependencies first, in manifest order; they stay loaded.
    if (!::dlopen(file.proc_path().c_str(), RTLD_NOW | RTLD_GLOBAL))
      return fail(could_not_start(file.name + ": " + ::dlerror()));
    // Recorded only after a successful load; the descriptor of a library that failed to load is
    // closed by the destructor.
    engine.loaded.push_back(file.fd);
  }
  if (!runtime) return fail(kFilesMissing);
  // The dependency list is read from the file before dlopen, because dlopen would already look up
  // dependencies and run their initialisers.
  auto needed = elf_needed_libraries(runtime->fd);
  if (!needed)
    return fail(needed.error().kind(), could_not_start(std::string(kRuntimeLibrary) + ": " + needed.error().message()));
  for (const std::string& name : *needed) {
    const bool system = std::ranges::find(kSystemRuntimeLibraries, name) != kSystemRuntimeLibraries.end();
    const bool checked = std::ranges::any_of(engine.files, [&](const CheckedFile& f) { return f.name == name; });
    if (!system && !checked)
      return fail(
          could_not_start(std::string(kRuntimeLibrary) + ": it needs " + name + ", which is not one of its files"));
  }
  void* handle = ::dlopen(runtime->proc_path().c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return fail(could_not_start(::dlerror()));
  engine.loaded.push_back(runtime->fd);
  // A missing entry point, a null base and an unsupported version all end as a null api and share
  // one failure.
  auto get_base = reinterpret_cast<ort::GetApiBaseFn>(::dlsym(handle, "OrtGetApiBase"));
  const ort::ApiBase* base = get_base ? get_base() : nullptr;
  engine.api = base ? base->GetApi(ort::kApiVersion) : nullptr;
  if (!engine.api) return fail(could_not_start("the runtime offers no C API of version 17"));
  return {};
}

// Needs engine.api from load_runtime. Each handle is stored in the engine as soon as it exists, so
// an early return leaves its release to the destructor.
Outcome<void> open_session(PrintEngine& engine, const CheckedFile& model) {
  const ort::Api& api = *engine.api;
  if (ort::Status* s = api.CreateEnv(ort::kLoggingWarning, "lumivora-tour", &engine.env))
    return fail(could_not_start(engine.take_error(s)));
  ort::SessionOptions* options = nullptr;
  if (ort::Status* s = api.CreateSessionOptions(&options)) return fail(could_not_start(engine.take_error(s)));
  // Keeps idle worker threads from busy-waiting between runs. If this entry fails, CreateSession
  // is skipped, but the options are still released before the status is examined.
  ort::Status* s = api.AddSessionConfigEntry(options, "session.intra_op.allow_spinning", "0");
  if (!s) s = api.CreateSession(engine.env, model.proc_path().c_str(), options, &engine.session);
  api.ReleaseSessionOptions(options);
  if (s) return fail(could_not_start(engine.take_error(s)));
  if (ort::Status* s2 = api.CreateCpuMemoryInfo(ort::kAllocatorArena, ort::kMemTypeDefault, &engine.memory))
    return fail(could_not_start(engine.take_error(s2)));
  // The default allocator belongs to the runtime, so it is not released here.
  ort::Allocator* allocator = nullptr;
  if (ort::Status* s3 = api.GetAllocatorWithDefaultOptions(&allocator))
    return fail(could_not_start(engine.take_error(s3)));
  for (auto [get, out] : {std::pair{api.SessionGetInputName, &engine.input_name},
                          std::pair{api.SessionGetOutputName, &engine.output_name}}) {
    char* name = nullptr;
    if (ort::Status* s4 = get(engine.session, 0, allocator, &name)) return fail(could_not_start(engine.take_error(s4)));
    *out = name;
    // The name was allocated by the runtime's allocator and must go back to it; the engine keeps
    // its own std::string copy.
    api.AllocatorFree(allocator, name);
  }
  return {};
}

}  // namespace

Outcome<std::shared_ptr<PrintEngine>> open_print_engine(const fs::path& dir, std::string_view manifest) {
  auto files = LUMIVORA_TRY(check_tour_print_files(dir, manifest));
  auto engine = std::make_shared<PrintEngine>();
  // From here the engine owns the descriptors, so the failures below close those that weren't
  // loaded as libraries.
  engine->files = std::move(files);
  // This iterator points into engine->files and is used after the libraries are loaded, so the
  // vector must not change in between.
  const auto model = std::ranges::find(engine->files, kModelFile, &CheckedFile::name);
  if (model == engine->files.end()) return fail(kFilesMissing);
  LUMIVORA_TRY(load_runtime(*engine));
  LUMIVORA_TRY(open_session(*engine, *model));
  return engine;
}

const Outcome<std::shared_ptr<PrintEngine>>& tour_print_engine_init() {
  // Initialising a function-local static makes simultaneous first callers wait for a single
  // attempt.
  static const Outcome<std::shared_ptr<PrintEngine>> engine = []() -> Outcome<std::shared_ptr<PrintEngine>> {
    const auto dir = find_tour_print_dir();
    if (!dir) return fail(kFilesMissing);
    return open_print_engine(*dir, built_in_tour_print_manifest());
  }();
  return engine;
}

Outcome<std::vector<float>> compute_visual_print(PrintEngine& engine, std::span<const std::uint8_t> rgb) {
  constexpr std::size_t kPlane = std::size_t{kModelSide} * kModelSide;
  constexpr std::array<float, 3> kMean = {0.485f, 0.456f, 0.406f};
  constexpr std::array<float, 3> kStd = {0.229f, 0.224f, 0.225f};
  // Pixels missing from a short input keep 0, which after normalisation stands for the mean
  // colour. Bytes beyond 224 x 224 pixels are ignored.
  std::vector<float> input(3 * kPlane, 0.0f);
  const std::size_t pixels = std::min(kPlane, rgb.size() / 3);
  // Reorders interleaved R, G, B bytes into three planes of 50176 values. The green byte of pixel
  // 1, rgb[4], goes to input[50177]; a value of 128 becomes (128 / 255 - 0.456) / 0.224, about
  // 0.205.
  for (std::size_t p = 0; p < pixels; ++p)
    for (std::size_t c = 0; c < 3; ++c)
      input[c * kPlane + p] = (static_cast<float>(rgb[p * 3 + c]) / 255.0f - kMean[c]) / kStd[c];

  // Taken after the frame is prepared, so callers wait for each other only during the runtime
  // calls.
  std::lock_guard lock(engine.mutex);
  const ort::Api& api = *engine.api;
  const std::array<std::int64_t, 4> shape = {1, 3, kModelSide, kModelSide};
  ort::Value* tensor = nullptr;
  if (ort::Status* s = api.CreateTensorWithDataAsOrtValue(engine.memory, input.data(), input.size() * sizeof(float),
                                                          shape.data(), shape.size(), ort::kElementFloat, &tensor))
    return fail(engine.take_error(s));
  const char* in_name = engine.input_name.c_str();
  const char* out_name = engine.output_name.c_str();
  ort::Value* output = nullptr;
  ort::Status* s = api.Run(engine.session, nullptr, &in_name, &tensor, 1, &out_name, 1, &output);
  // Released before the status is checked, so success and failure both free it. The tensor borrows
  // input, which is still alive here.
  api.ReleaseValue(tensor);
  if (s) return fail(engine.take_error(s));
  // Keeps the output alive while values points into it. Being declared after the lock, it is
  // destroyed first, so the release still happens under the mutex.
  struct ReleaseOutput {
    const ort::Api& api;
    ort::Value* value;
    ~ReleaseOutput() { api.ReleaseValue(value); }
  } release_output{api, output};

  ort::TensorTypeAndShapeInfo* info = nullptr;
  if (ort::Status* s2 = api.GetTensorTypeAndShape(output, &info)) return fail(engine.take_error(s2));
  std::size_t rank = 0, count = 0;
  std::array<std::int64_t, 3> dims{};
  bool ok = !api.GetDimensionsCount(info, &rank) && rank == 3 && !api.GetDimensions(info, dims.data(), 3) &&
            !api.GetTensorShapeElementCount(info, &count);
  api.ReleaseTensorTypeAndShapeInfo(info);
  const std::int64_t tokens = dims[1];
  // At least two tokens are needed because the sum skips the first. A 1 x 257 x 384 output has
  // 98688 values and passes.
  ok = ok && dims[2] == static_cast<std::int64_t>(kPrintLength) && tokens >= 2 &&
       count >= static_cast<std::size_t>(tokens) * kPrintLength;
  void* data = nullptr;
  if (!ok || api.GetTensorMutableData(output, &data) || !data) return fail(kUnexpectedOutput);
  const float* values = static_cast<const float*>(data);
  std::vector<float> sum(kPrintLength, 0.0f);
  // Starts at 1 to leave out token 0. A sum is enough: dividing by the token count would vanish in
  // the normalisation.
  for (std::int64_t t = 1; t < tokens; ++t)
    for (std::size_t k = 0; k < kPrintLength; ++k) sum[k] += values[static_cast<std::size_t>(t) * kPrintLength + k];
  return normalize_print(sum);
}

Outcome<std::vector<float>> compute_visual_print(std::span<const std::uint8_t> rgb) {
  const auto& engine = tour_print_engine_init();
  // The engine outcome is const, so this move can't empty the stored error that later callers
  // read.
  if (!engine) return std::unexpected(std::move(engine).error());
  return compute_visual_print(**engine, rgb);
}

// {3, 4} has length 5 and becomes {0.6, 0.8}. Empty, all-zero and non-finite input comes back
// undivided; writing !(sum > 0) catches NaN as well.
std::vector<float> normalize_print(std::span<const float> values) {
  double sum = 0;
  for (float v : values) sum += static_cast<double>(v) * static_cast<double>(v);
  std::vector<float> out(values.begin(), values.end());
  if (!(sum > 0) || !std::isfinite(sum)) return out;
  const double length = std::sqrt(sum);
  for (float& v : out) v = static_cast<float>(static_cast<double>(v) / length);
  return out;
}

void smooth_prints(std::vector<tour_motion::SceneCandidate>& candidates) {
  // Snapshots are needed because the loop overwrites the prints; otherwise a candidate would mix
  // in neighbours that were already smoothed.
  std::vector<std::vector<float>> copies;
  copies.reserve(candidates.size());
  for (const auto& c : candidates) copies.push_back(c.print);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    std::vector<float> sum(copies[i].size(), 0.0f);
    // The window is cut at both ends: of five candidates, index 0 uses 0 to 2, index 2 uses 0 to 4
    // and index 4 uses 2 to 4.
    const std::size_t first = i >= 2 ? i - 2 : 0;
    const std::size_t last = std::min(candidates.size() - 1, i + 2);
    for (std::size_t j = first; j <= last; ++j) {
      // A candidate without a print adds nothing to others, and its own print stays empty.
      if (copies[j].size() != sum.size()) continue;
      for (std::size_t k = 0; k < sum.size(); ++k) sum[k] += copies[j][k];
    }
    candidates[i].print = normalize_print(sum);
  }
}

// For unit-length prints the result lies between 0 and 2, apart from rounding; {1, 0} and {0, 1}
// give about 1.414. An empty span gives 0, the same as identical prints.
double print_distance(std::span<const float> a, std::span<const float> b) {
  const std::size_t n = std::min(a.size(), b.size());
  double sum = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const double d = static_cast<double>(a[k]) - static_cast<double>(b[k]);
    sum += d * d;
  }
  return std::sqrt(sum);
}

}  // namespace lumivora::tour_print
