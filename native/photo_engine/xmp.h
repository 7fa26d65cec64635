// Rewrites an XMP packet for an output image of another size: orientation 1,
// the new pixel size and the panorama crop values rescaled to it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lumivora::photo_engine {

struct XmpResize {
  std::uint32_t source_width = 0;  // oriented size of the metadata source
  std::uint32_t source_height = 0;
  std::uint32_t output_width = 0;
  std::uint32_t output_height = 0;
};

// Properties are found in attribute form (prefix:Name="v") and as simple
// elements (<prefix:Name>v</prefix:Name>), by local name in any letter case.
// A crop property that does not hold a whole unsigned number is removed.
std::string rewrite_xmp_packet(std::string_view packet, const XmpResize& resize);

// The local name of a qualified name: everything after the last ':' or '/',
// lower-cased.
std::string metadata_local_name(std::string_view qualified_name);

}  // namespace lumivora::photo_engine
