#pragma once
#include <cstddef>
#include <string>

namespace lumivora::platform {

// Asks for huge pages behind the whole 2 MB blocks of a large buffer that is
// about to be filled: tens of megabytes then cost a few dozen page faults
// instead of thousands. Only advice; nothing changes where it is not taken.
void advise_huge_pages(void* data, std::size_t bytes);

// Large text buffers kept between uses. glibc maps a block of tens of
// megabytes on its own and unmaps it when freed, so every large reply would
// pay the kernel zeroing each of its pages again; a kept buffer is written
// over instead. At most kKeptBuffers are kept, each between kKeptBufferMin and
// kKeptBufferMax bytes of room. While kept, their pages are lazily freed: the
// kernel may take them back under memory pressure (they then read as zeros),
// otherwise the next use finds them in place.
inline constexpr std::size_t kKeptBuffers = 2;
inline constexpr std::size_t kKeptBufferMin = std::size_t{1} << 20;
inline constexpr std::size_t kKeptBufferMax = std::size_t{256} << 20;

// An empty string with room for at least `at_least` bytes: the smallest kept
// buffer that fits, else a new one.
std::string large_buffer(std::size_t at_least);
// Hands a buffer back once nothing reads it any more; kept when its room is
// within the bounds (displacing a smaller kept one when all places are
// taken), else freed.
void keep_large_buffer(std::string&& buffer);

// The same for large request bodies (an export sends batch after batch of
// about the same size), at most kKeptBodies of at most kKeptBodyMax bytes of
// room, with one difference: they are not lazily freed while kept. A request
// body is written by the socket's reads, and on some virtual machines a write
// to a lazily freed page costs far more than a fresh page.
inline constexpr std::size_t kKeptBodies = 2;
inline constexpr std::size_t kKeptBodyMax = std::size_t{32} << 20;
std::string large_body_buffer(std::size_t at_least);
void keep_large_body_buffer(std::string&& buffer);

}  // namespace lumivora::platform
