/*
 * Builds the text of a failure and delivers it to a caller's buffer. format_engine_error joins a
 * fixed message and a library's detail, with_heif_hint adds installation advice judged by the
 * path's suffix alone, and write_error_buffer makes the bounded copy. The functions share no
 * state.
 */
#include "photo_engine/engine_failure.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace lumivora::photo_engine {

namespace {
// The decoder for HEIF is a separate library that a system may lack; say so
// in terms of this platform.
constexpr std::string_view kHeifHint =
    " Make sure libheif and its HEVC decoder (libde265) are installed, then try again.";
}  // namespace

std::string format_engine_error(std::string_view message, const EngineFailure& failure) {
  std::string text(message.empty() ? std::string_view("Photo engine operation failed") : message);
  std::string detail = failure.detail;
  // Trailing line ends and spaces go first, so a detail of only "\n" adds no dangling colon.
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r' || detail.back() == ' ')) {
    detail.pop_back();
  }
  if (!detail.empty()) {
    text += ": ";
    text += detail;
  }
  return text;
}

bool is_heif_path(std::string_view path) {
  std::string lower(path);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (std::string_view suffix : {".heic", ".heif", ".hif"}) {
    if (lower.ends_with(suffix)) return true;
  }
  return false;
}

std::string with_heif_hint(std::string message, std::string_view path) {
  if (is_heif_path(path)) message += kHeifHint;
  return message;
}

void write_error_buffer(char* buffer, std::uint64_t length, std::string_view message) noexcept {
  if (buffer == nullptr || length == 0) return;
  // One byte is kept for the terminator: with length 8, a 20-byte message is cut to 7 bytes.
  const std::size_t count = std::min<std::uint64_t>(message.size(), length - 1);
  std::memcpy(buffer, message.data(), count);
  buffer[count] = '\0';
  buffer[length - 1] = '\0';
}

}  // namespace lumivora::photo_engine
