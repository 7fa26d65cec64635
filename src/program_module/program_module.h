#pragma once
// The program keeps code with heavy library dependencies (the window toolkit,
// FFmpeg, OpenCV, libheif, libcurl, libsecret) in libraries of its own that
// it opens on first use, so a start maps none of them. Each such library
// exports one function that returns its table of entry points; every table
// starts with a version number that changes whenever the table or the types
// it passes change, so that a library left from another build is refused
// instead of called.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

namespace lumivora::program_module {

struct ModuleSpec {
  const char* file;       // "lumivora-video.so"
  const char* entry;      // the exported function returning the table
  const char* what;       // "video library", for messages
  std::uint32_t version;  // the table's version this build expects
};

// Opens the library from beside the executable or, for an installed program,
// from <prefix>/lib/lumivora (never the working folder or a search path) and
// returns its table when the version matches. The library is never unloaded.
// The message names what is missing.
std::expected<const void*, std::string> open_module_table(const ModuleSpec& spec);

// Writes a failure into a native entry point's error buffer: cut to
// length - 1 bytes and zero-terminated; a null buffer or a length of 0 drops it.
void write_module_error(char* buffer, std::size_t length, const std::string& message) noexcept;

template <class Table>
std::expected<const Table*, std::string> open_module(const ModuleSpec& spec) {
  static_assert(offsetof(Table, version) == 0, "a module table starts with its version");
  auto table = open_module_table(spec);
  if (!table) return std::unexpected(table.error());
  return static_cast<const Table*>(*table);
}

}  // namespace lumivora::program_module
