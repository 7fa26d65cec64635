/*
 * Locates a library relative to the running executable, loads it and asks its exported function
 * for a table. The table is returned only if its leading version matches. The first place holding
 * a regular file decides: if that library is refused, the next place isn't tried.
 */
#include "program_module/program_module.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <vector>

namespace lumivora::program_module {
namespace {

namespace fs = std::filesystem;

// Only places fixed by where the program itself lies: never the working
// folder or a search path another program could set.
std::vector<fs::path> module_places(const char* file) {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  const fs::path dir = exe.parent_path();
  // For /opt/app/bin/program these are /opt/app/bin and /opt/app/lib/lumivora.
  return {dir / file, dir.parent_path() / "lib" / "lumivora" / file};
}

}  // namespace

std::expected<const void*, std::string> open_module_table(const ModuleSpec& spec, std::uint32_t version) {
  for (const fs::path& place : module_places(spec.file)) {
    std::error_code ec;
    if (!fs::is_regular_file(place, ec)) continue;
    // RTLD_NOW makes an unresolved function fail here, not at its first call; RTLD_LOCAL keeps the
    // library's symbols from resolving those of libraries loaded later.
    void* library = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
      return std::unexpected("cannot load the " + std::string(spec.what) + " " + place.string() + ": " + dlerror());
    using Entry = const void* (*)();
    auto entry = reinterpret_cast<Entry>(dlsym(library, spec.entry));
    const void* table = entry ? entry() : nullptr;
    if (!table || *static_cast<const std::uint32_t*>(table) != version)
      return std::unexpected("the " + std::string(spec.what) + " " + place.string() +
                             " belongs to another build of Lumivora");
    return table;
  }
  return std::unexpected("cannot find the " + std::string(spec.what) + " " + spec.file +
                         " beside the program or in its lib/lumivora folder");
}

void write_module_error(char* buffer, std::size_t length, const std::string& message) noexcept {
  if (buffer == nullptr || length == 0) return;
  std::snprintf(buffer, length, "%s", message.c_str());
  buffer[length - 1] = 0;
}

}  // namespace lumivora::program_module
