// A file opened for writing whose close reports every write error.
#pragma once

#include <cstdio>
#include <string>

#include "photo_engine/engine_failure.h"

namespace lumivora::photo_engine {

// Creates or truncates the file.
EngineResult<std::FILE*> open_for_writing(const std::string& path);

// Flushes and closes; a failed write anywhere shows up here.
EngineResult<void> close_written_file(std::FILE* file);

}  // namespace lumivora::photo_engine
