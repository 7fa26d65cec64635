#pragma once
#include <cstdint>
#include <string_view>

namespace lumivora::app_context {

struct Hash128 {
  std::uint64_t low;   // first output word
  std::uint64_t high;  // second output word
};

// SipHash with C compression and D finalisation rounds, 128-bit output.
template <int C, int D>
Hash128 siphash128(std::uint64_t k0, std::uint64_t k1, std::string_view bytes);

// The variant the asset table uses.
inline Hash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) {
  return siphash128<1, 3>(k0, k1, bytes);
}

// The three numbers a perfect-hash lookup takes from a key's hash.
struct PhfHashes {
  std::uint32_t g;
  std::uint32_t f1;
  std::uint32_t f2;
};

PhfHashes phf_hashes(std::uint64_t key, std::string_view path);

inline std::uint32_t phf_index(const PhfHashes& h, std::uint32_t d1, std::uint32_t d2, std::uint32_t n) {
  return static_cast<std::uint32_t>(d2 + h.f1 * d1 + h.f2) % n;
}

}  // namespace lumivora::app_context
