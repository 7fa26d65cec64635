/*
 * Computes SipHash with a 128-bit result over a byte string and cuts that result into the three
 * numbers of a perfect-hash lookup. The input is mixed into four state words eight bytes at a
 * time, then a last word carries the leftover bytes and the length, and two finalisation passes
 * each give one output word.
 */
#include "app_context/siphash.h"

#include <bit>
#include <cstring>

namespace lumivora::app_context {
namespace {

struct State {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
  template <int Rounds>
  void rounds() {
    for (int i = 0; i < Rounds; ++i) round();
  }
  std::uint64_t fold() const { return v0 ^ v1 ^ v2 ^ v3; }
};

// Builds the word from the highest byte down, so the result is little-endian on every platform and
// needs no aligned pointer.
std::uint64_t read_le64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

template <int C, int D>
Hash128 siphash128(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) {
  State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL ^ 0xee, k0 ^ 0x6c7967656e657261ULL,
          k1 ^ 0x7465646279746573ULL};
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t full = bytes.size() / 8 * 8;
  for (std::size_t i = 0; i < full; i += 8) {
    const std::uint64_t m = read_le64(data + i);
    s.v3 ^= m;
    s.rounds<C>();
    s.v0 ^= m;
  }
  // The length modulo 256 fills the top byte, which at most seven leftover bytes never reach. For
  // 11 bytes, full is 8, the last three go to shifts 0, 8 and 16, and 11 sits at shift 56.
  std::uint64_t last = static_cast<std::uint64_t>(bytes.size() & 0xff) << 56;
  for (std::size_t i = full; i < bytes.size(); ++i) last |= static_cast<std::uint64_t>(data[i]) << (8 * (i - full));
  s.v3 ^= last;
  s.rounds<C>();
  s.v0 ^= last;
  s.v2 ^= 0xee;
  s.rounds<D>();
  const std::uint64_t low = s.fold();
  s.v1 ^= 0xdd;
  s.rounds<D>();
  return {low, s.fold()};
}

// The template body is visible only here, so another C and D pair needs its own line.
template Hash128 siphash128<1, 3>(std::uint64_t, std::uint64_t, std::string_view);
template Hash128 siphash128<2, 4>(std::uint64_t, std::uint64_t, std::string_view);

PhfHashes phf_hashes(std::uint64_t key, std::string_view path) {
  const Hash128 h = siphash13_128(0, key, path);
  return {static_cast<std::uint32_t>(h.low >> 32), static_cast<std::uint32_t>(h.low),
          static_cast<std::uint32_t>(h.high)};
}

}  // namespace lumivora::app_context
