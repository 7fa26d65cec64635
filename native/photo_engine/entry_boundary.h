// The frame every C entry point shares: run the work, catch every exception,
// write the one message into the caller's buffer.
#pragma once

#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "photo_engine/engine_failure.h"

namespace lumivora::photo_engine {

// Texts for failures that escape the work as exceptions. Without an
// out-of-memory text, std::bad_alloc reports its own text.
struct BoundaryTexts {
  std::string_view unexpected;
  std::optional<std::string_view> out_of_memory;
};

// body() returns nothing on success or the failure message. Writing the
// message allocates nothing, so a failure inside a handler cannot escape.
template <typename Body>
std::int32_t run_entry_point(char* error, std::uint64_t error_length, const BoundaryTexts& texts,
                             Body&& body) noexcept {
  try {
    const std::optional<std::string> failure = body();
    if (!failure) return 1;
    write_error_buffer(error, error_length, *failure);
  } catch (const std::bad_alloc& e) {
    write_error_buffer(error, error_length, texts.out_of_memory ? *texts.out_of_memory : std::string_view(e.what()));
  } catch (const std::exception& e) {
    write_error_buffer(error, error_length, e.what());
  } catch (...) {
    write_error_buffer(error, error_length, texts.unexpected);
  }
  return 0;
}

}  // namespace lumivora::photo_engine
