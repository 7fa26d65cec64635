#pragma once
// The table of "lumivora-opener.so", the library that holds the GIO calls of
// the system opener (opener_gio.cpp): GIO and GObject, with the libraries
// they pull in, are mapped only when a URL or file is first opened.
#include <cstdint>
#include <expected>
#include <string>

#include "program_module/program_module.h"

namespace lumivora::shell {

inline constexpr program_module::ModuleSpec kOpenerModule{"lumivora-opener.so", "lumivora_opener_module",
                                                          "opener library"};

// Opens a URI with the system's default handler; the message says why not.
std::expected<void, std::string> gio_launch_uri(const std::string& uri);
// Asks the desktop's file manager over D-Bus to show the file's URI.
bool gio_show_in_file_manager(const std::string& uri);

struct OpenerModule {
  std::uint32_t version;
  program_module::EntryPoint<decltype(gio_launch_uri)> launch_uri;
  program_module::EntryPoint<decltype(gio_show_in_file_manager)> show_in_file_manager;
};

}  // namespace lumivora::shell
