#pragma once
// The Exif item of a HEIF file (a phone's HEIC photo): found through the
// file's item table and read from where its location entry says.
#include <optional>
#include <string>
#include <vector>

#include "library/exif_fields.h"

namespace lumivora::library {

// True when the bytes start as an ISO media file of a still-image brand's kind ("ftyp").
bool looks_like_heif(Bytes head);

// The TIFF block of the file's first "Exif" item; `head` is the start of the
// file, which holds the item table. Reads at most `most` bytes of the item.
std::optional<std::vector<unsigned char>> read_heif_exif_tiff(const std::string& path, Bytes head,
                                                              std::size_t most = 256 * 1024);

}  // namespace lumivora::library
