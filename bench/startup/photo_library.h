// A library of small real photos (PNG), scanned once with their thumbnails into the
// catalog and cache folders that a start under `home` (its XDG folders) opens.
#pragma once
#include <cstddef>
#include <filesystem>
#include <string>

namespace startup_bench {

// Files in folders of 250, as cameras lay them out; false with a message on failure.
bool make_photo_library(const std::filesystem::path& home, std::size_t photos, std::string& error);

}  // namespace startup_bench
