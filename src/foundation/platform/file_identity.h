#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include "models/failure.h"

namespace lumivora::platform {

// Identifies a file across renames and moves within one file system. The volume
// comes from statfs's f_fsid, which (unlike st_dev) survives a remount.
struct FileIdentity {
  bool known = false;  // set only when both numbers are non-zero
  std::uint64_t volume_serial = 0;
  std::uint64_t file_index = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the file at `path`, or the operating system's error text.
Outcome<FileIdentity> file_identity(const std::string& path);

// The volume number of the file system holding the open descriptor (a folder
// gives the number of every plain file listed in it).
Outcome<std::uint64_t> volume_serial_of(int fd);

}  // namespace lumivora::platform
