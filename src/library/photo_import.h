#pragma once
// Taking one photo or video file into the catalog: stamp and fingerprint,
// the fast path for a file a scan finds unchanged, size, classification,
// capture metadata, the photo row and its 512-pixel thumbnail.
#include <cstdint>
#include <expected>
#include <string>

#include "models/failure.h"

namespace lumivora::catalog {
struct Catalog;
}

namespace lumivora::library {

// The most pixels a photo may have: room for the largest real panoramas
// (30,000 x 15,000), far below what a forged header can claim.
inline constexpr std::uint64_t kMaxPhotoPixels = 30'000ull * 15'000ull;

// The per-file step of a scan and the common body; answers the id of the row
// kept (an existing row of the same file keeps its id).
Outcome<std::string> import_photo_file(const catalog::Catalog& catalog, const std::string& root_id,
                                       const std::string& relative_path, const std::string& absolute_path,
                                       const std::string& provisional_id, const std::string& scan_token,
                                       bool from_scan);

// One file on its own, with argument checks; scan token "single-" + id.
Outcome<std::string> import_photo(const catalog::Catalog& catalog, const std::string& root_id,
                                  const std::string& relative_path, const std::string& absolute_path,
                                  const std::string& photo_id);

// True when the path is relative and made only of ordinary names (a "."
// between names is allowed).
bool is_safe_relative_path(const std::string& relative_path);

}  // namespace lumivora::library
