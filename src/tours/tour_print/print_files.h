#pragma once
// The "tour-print" folder beside the executable: finding it, and checking every
// listed file against its built-in digest while copying it into a sealed
// in-memory file, so that what is loaded afterwards is exactly what was checked.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/failure.h"

namespace lumivora::tour_print {

inline constexpr std::string_view kRuntimeLibrary = "libonnxruntime.so.1";
inline constexpr std::string_view kModelFile = "dinov2-small-int8.onnx";

inline constexpr std::string_view kFilesMissing =
    "Tour from video's files are missing from this copy of Lumivora. Install Lumivora again.";
inline constexpr std::string_view kFilesChanged =
    "Tour from video's files have changed since Lumivora was installed. Install Lumivora again.";

struct ManifestEntry {
  std::string name;
  std::string digest;  // 64 lower-case hexadecimal digits
};

// "name=digest" entries separated by ";"; an entry without "=" is skipped.
std::vector<ManifestEntry> parse_manifest(std::string_view manifest);

// The folder holding both the runtime library and the model as regular files.
std::optional<std::filesystem::path> find_model_dir(const std::vector<std::filesystem::path>& candidates);
// "tour-print" beside the running executable, when it holds both files.
std::optional<std::filesystem::path> find_tour_print_dir();

// A checked file: a sealed in-memory copy that stays open for the process.
struct CheckedFile {
  std::string name;
  int fd = -1;
  std::string proc_path() const { return "/proc/self/fd/" + std::to_string(fd); }
};

// Copies and hashes every entry in manifest order, 1 MiB at a time. All
// copies are closed again on any failure: nothing is loaded unless all match.
Outcome<std::vector<CheckedFile>> check_tour_print_files(const std::filesystem::path& dir, std::string_view manifest);

// The DT_NEEDED names of an ELF shared library held in `fd`, a sealed copy
// made by check_tour_print_files (it is mapped).
Outcome<std::vector<std::string>> elf_needed_libraries(int fd);

}  // namespace lumivora::tour_print
