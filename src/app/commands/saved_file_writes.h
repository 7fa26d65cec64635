#pragma once
// Writing files for the user without ever leaving one half-written: a copy
// that replaces its destination in one step, and new files created exclusively
// under a free name in a chosen folder.
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "json/written.h"
#include "models/failure.h"

namespace lumivora::commands {

// Copies `source` into a hidden file beside `destination`, flushes it and
// renames it over the destination. On failure the destination is untouched
// and the hidden file is gone; the message is the system's text.
Outcome<void> copy_file_into_place(const std::string& source, const std::string& destination);

// Creates `folder`/`name` (or the next free "stem N.ext") exclusively, never
// through a link, and fills it with `fill`. A name taken meanwhile moves on to
// the next one; a failed fill removes the file. Answers the path written.
using FileFill = std::function<Outcome<void>(int fd)>;
Outcome<std::string> create_unique_file(const std::string& folder, const std::string& name, const FileFill& fill);
// Fills an open file with the bytes of another file, or of memory.
FileFill copy_of_file(const std::string& source);
FileFill bytes_fill(std::span<const std::uint8_t> bytes);

// {"folder": folder, "files": [...]}, paths as text (invalid UTF-8 replaced).
using SavedPhotoFolder = json::HandTyped<"SavedPhotoFolder">;
json::Written<SavedPhotoFolder> write_saved_photo_folder(const std::string& folder,
                                                         const std::vector<std::string>& files);

}  // namespace lumivora::commands
