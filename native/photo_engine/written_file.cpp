/*
 * Wraps stdio's open and close for writing so that failures come back as errno text, including
 * those that surface only when buffered data is flushed.
 */
#include "photo_engine/written_file.h"

#include <cerrno>
#include <cstring>

namespace lumivora::photo_engine {

EngineResult<std::FILE*> open_for_writing(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return engine_failure(std::strerror(errno));
  return file;
}

EngineResult<void> close_written_file(std::FILE* file) {
  if (std::fflush(file) != 0 || std::ferror(file) != 0) {
    // Saved first because fclose may overwrite errno.
    const int error = errno;
    std::fclose(file);
    return engine_failure(std::strerror(error != 0 ? error : EIO));
  }
  if (std::fclose(file) != 0) return engine_failure(std::strerror(errno));
  return {};
}

}  // namespace lumivora::photo_engine
