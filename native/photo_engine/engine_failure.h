// Failures inside the engine and how an entry point reports them.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace lumivora::photo_engine {

// A failure of a decode, encode or file step: the library's or system's own
// text. Entry points put their fixed message in front of it.
struct EngineFailure {
  std::string detail;
};

template <typename T>
using EngineResult = std::expected<T, EngineFailure>;

inline std::unexpected<EngineFailure> engine_failure(std::string detail) {
  return std::unexpected(EngineFailure{std::move(detail)});
}

// "<message>: <detail>", or the message alone when there is no detail.
std::string format_engine_error(std::string_view message, const EngineFailure& failure);

// The message with the HEIF hint appended when the path names a HEIF file.
std::string with_heif_hint(std::string message, std::string_view path);

bool is_heif_path(std::string_view path);

// snprintf("%s") into the caller's buffer: truncated, zero-terminated; a null
// buffer or a zero length drops the message.
void write_error_buffer(char* buffer, std::uint64_t length, std::string_view message) noexcept;

}  // namespace lumivora::photo_engine
