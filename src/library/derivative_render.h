#pragma once
// Rendering derivative files into the cache: always into a hidden temporary
// file beside the target, then moved over it in one step, so a reader sees the
// old file, no file or the complete new one.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "models/failure.h"

namespace lumivora::catalog {
struct Catalog;
}

namespace lumivora::library {

inline constexpr std::uint32_t kThumbnailEdge = 512;
inline constexpr std::uint32_t kDisplayEdge = 16384;

struct RenderedSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// 512-pixel JPEG thumbnail; INSP photos from the camera's embedded preview.
Outcome<void> write_thumbnail_derivative(const std::string& source, const std::string& target);
// JPEG display image (longer side at most 16384); INSP photos are stitched.
Outcome<void> write_display_derivative(const std::string& source, const std::string& target);
// The one way a rendered derivative reaches the cache.
Outcome<void> render_derivative_file(const std::string& source, const std::string& target, std::uint32_t max_edge);
// JPEG at `max_edge` with neutral adjustments; creates the destination's folders.
Outcome<void> render_with_photo_engine(const std::string& source, const std::string& destination,
                                       std::uint32_t max_edge);
// PNG at `max_edge`, metadata from the source; creates no folders.
Outcome<RenderedSize> render_png_with_photo_engine(const std::string& source, const std::string& destination,
                                                   std::uint32_t max_edge);

// Prunes the catalog's derivative cache folder to `limit` bytes and forgets
// the deleted keys in the catalog. Answers the deleted keys.
Outcome<std::vector<std::string>> prune_cache_to_limit(const catalog::Catalog& catalog, std::uint64_t limit);
Outcome<std::vector<std::string>> prune_cache_to_limit_keeping(const catalog::Catalog& catalog, std::uint64_t limit,
                                                               const std::string& kept_key);

}  // namespace lumivora::library
