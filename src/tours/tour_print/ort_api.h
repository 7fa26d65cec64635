/*
 * Describes the function table through which a runtime library opened at run time is called, so
 * nothing links against it. Control starts at ApiBase, whose GetApi hands out an Api for a
 * requested version; the later calls go through the pointers in that table. A call that can fail
 * answers a StatusPtr and writes any result through a pointer parameter, and objects made by a
 * Create entry go back through the matching Release entry.
 */
#pragma once
// The few entries of the inference runtime's C API that prints use. The
// runtime ships without a C header: the table is declared here by slot, and the
// slots are pinned with static_asserts so a misplaced entry cannot compile.
#include <cstddef>
#include <cstdint>

namespace lumivora::tour_print::ort {

// These types stay incomplete, so code can only pass their pointers along. Separate types let the
// compiler reject a Session* where an Env* is expected.
struct Env;
struct Status;
struct Session;
struct SessionOptions;
struct Value;
struct MemoryInfo;
struct TensorTypeAndShapeInfo;
struct Allocator;
struct RunOptions;

using StatusPtr = Status*;
// GetApi is asked for this version. The failure text in load_runtime spells the number out and has
// to change with it.
inline constexpr std::uint32_t kApiVersion = 17;
inline constexpr int kLoggingWarning = 2;
// Must agree with the buffer behind the tensor, which compute_visual_print fills with float
// values.
inline constexpr int kElementFloat = 1;
inline constexpr int kAllocatorArena = 1;  // OrtArenaAllocator
inline constexpr int kMemTypeDefault = 0;

using Slot = void*;

// Order and count of the members are the binary contract. A Slot array reserves entries that
// aren't called: s11_to_35 takes 25 places, so the next member lands on 11 + 25 = 36. A wrong
// array length would shift everything after it.
struct Api {
  Slot s0_create_status;
  Slot s1_get_error_code;
  const char* (*GetErrorMessage)(const Status*);
  StatusPtr (*CreateEnv)(int log_level, const char* log_id, Env** out);
  Slot s4_5_6[3];
  StatusPtr (*CreateSession)(const Env*, const char* model_path, const SessionOptions*, Session** out);
  Slot s8_create_session_from_array;
  StatusPtr (*Run)(Session*, const RunOptions*, const char* const* input_names, const Value* const* inputs,
                   std::size_t input_count, const char* const* output_names, std::size_t output_count, Value** outputs);
  StatusPtr (*CreateSessionOptions)(SessionOptions** out);
  Slot s11_to_35[25];
  StatusPtr (*SessionGetInputName)(const Session*, std::size_t index, Allocator*, char** out);
  StatusPtr (*SessionGetOutputName)(const Session*, std::size_t index, Allocator*, char** out);
  Slot s38_to_48[11];
  // Wraps the caller's buffer without copying it, so the buffer must outlive the tensor. The size
  // is in bytes, not elements.
  StatusPtr (*CreateTensorWithDataAsOrtValue)(const MemoryInfo*, void* data, std::size_t data_bytes,
                                              const std::int64_t* shape, std::size_t shape_len, int element_type,
                                              Value** out);
  Slot s50_is_tensor;
  StatusPtr (*GetTensorMutableData)(Value*, void** out);
  Slot s52_to_60[9];
  StatusPtr (*GetDimensionsCount)(const TensorTypeAndShapeInfo*, std::size_t* out);
  StatusPtr (*GetDimensions)(const TensorTypeAndShapeInfo*, std::int64_t* values, std::size_t count);
  Slot s63_symbolic_dimensions;
  StatusPtr (*GetTensorShapeElementCount)(const TensorTypeAndShapeInfo*, std::size_t* out);
  StatusPtr (*GetTensorTypeAndShape)(const Value*, TensorTypeAndShapeInfo** out);
  Slot s66_to_68[3];
  StatusPtr (*CreateCpuMemoryInfo)(int allocator_type, int mem_type, MemoryInfo** out);
  Slot s70_to_75[6];
  StatusPtr (*AllocatorFree)(Allocator*, void* p);
  Slot s77_allocator_get_info;
  StatusPtr (*GetAllocatorWithDefaultOptions)(Allocator** out);
  Slot s79_to_91[13];
  void (*ReleaseEnv)(Env*);
  void (*ReleaseStatus)(Status*);
  void (*ReleaseMemoryInfo)(MemoryInfo*);
  void (*ReleaseSession)(Session*);
  void (*ReleaseValue)(Value*);
  Slot s97_to_98[2];
  void (*ReleaseTensorTypeAndShapeInfo)(TensorTypeAndShapeInfo*);
  void (*ReleaseSessionOptions)(SessionOptions*);
  Slot s101_to_129[29];
  StatusPtr (*AddSessionConfigEntry)(SessionOptions*, const char* key, const char* value);
};

// Checks the position only: on a 64-bit build Run must sit at byte 9 * 8 = 72. Parameter types
// aren't covered, so a signature must be matched to the runtime by hand.
#define LUMIVORA_ORT_SLOT(field, index) \
  static_assert(offsetof(Api, field) == (index) * sizeof(void*), #field " is not in its table slot")
LUMIVORA_ORT_SLOT(GetErrorMessage, 2);
LUMIVORA_ORT_SLOT(CreateEnv, 3);
LUMIVORA_ORT_SLOT(CreateSession, 7);
LUMIVORA_ORT_SLOT(Run, 9);
LUMIVORA_ORT_SLOT(CreateSessionOptions, 10);
LUMIVORA_ORT_SLOT(SessionGetInputName, 36);
LUMIVORA_ORT_SLOT(SessionGetOutputName, 37);
LUMIVORA_ORT_SLOT(CreateTensorWithDataAsOrtValue, 49);
LUMIVORA_ORT_SLOT(GetTensorMutableData, 51);
LUMIVORA_ORT_SLOT(GetDimensionsCount, 61);
LUMIVORA_ORT_SLOT(GetDimensions, 62);
LUMIVORA_ORT_SLOT(GetTensorShapeElementCount, 64);
LUMIVORA_ORT_SLOT(GetTensorTypeAndShape, 65);
LUMIVORA_ORT_SLOT(CreateCpuMemoryInfo, 69);
LUMIVORA_ORT_SLOT(AllocatorFree, 76);
LUMIVORA_ORT_SLOT(GetAllocatorWithDefaultOptions, 78);
LUMIVORA_ORT_SLOT(ReleaseEnv, 92);
LUMIVORA_ORT_SLOT(ReleaseStatus, 93);
LUMIVORA_ORT_SLOT(ReleaseMemoryInfo, 94);
LUMIVORA_ORT_SLOT(ReleaseSession, 95);
LUMIVORA_ORT_SLOT(ReleaseValue, 96);
LUMIVORA_ORT_SLOT(ReleaseTensorTypeAndShapeInfo, 99);
LUMIVORA_ORT_SLOT(ReleaseSessionOptions, 100);
LUMIVORA_ORT_SLOT(AddSessionConfigEntry, 130);
#undef LUMIVORA_ORT_SLOT

struct ApiBase {
  const Api* (*GetApi)(std::uint32_t version);
  const char* (*GetVersionString)();
};
using GetApiBaseFn = const ApiBase* (*)();

}  // namespace lumivora::tour_print::ort
