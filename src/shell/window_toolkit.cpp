#include "shell/window_toolkit.h"

#include <dlfcn.h>

#include <filesystem>
#include <vector>

namespace lumivora::shell {
namespace {

namespace fs = std::filesystem;

// Only places fixed by where the program itself lies: never the working
// folder or a search path another program could set.
std::vector<fs::path> toolkit_places() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  const fs::path dir = exe.parent_path();
  return {dir / kWindowToolkitFile, dir.parent_path() / "lib" / "lumivora" / kWindowToolkitFile};
}

std::expected<const WindowToolkit*, std::string> open_toolkit() {
  for (const fs::path& place : toolkit_places()) {
    std::error_code ec;
    if (!fs::is_regular_file(place, ec)) continue;
    void* library = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) return std::unexpected("cannot load the window library " + place.string() + ": " + dlerror());
    using Entry = const WindowToolkit* (*)();
    auto entry = reinterpret_cast<Entry>(dlsym(library, kWindowToolkitEntry));
    const WindowToolkit* toolkit = entry ? entry() : nullptr;
    if (!toolkit || toolkit->version != kWindowToolkitVersion)
      return std::unexpected("the window library " + place.string() + " belongs to another build of Lumivora");
    return toolkit;
  }
  return std::unexpected(std::string("cannot find the window library ") + kWindowToolkitFile +
                         " beside the program or in its lib/lumivora folder");
}

}  // namespace

std::expected<const WindowToolkit*, std::string> load_window_toolkit() {
  static const auto toolkit = open_toolkit();
  return toolkit;
}

}  // namespace lumivora::shell
