// Feeds arbitrary bytes through the Exif block finder and every typed TIFF
// reader, walking IFD0 and the Exif IFD the way capture metadata does.
#include <cstddef>
#include <cstdint>

#include "library/exif_fields.h"

using namespace lumivora::library;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto block = find_exif_tiff_block(Bytes(data, size));
  if (!block || block->size() < 8) return 0;
  const bool le = (*block)[0] == 'I';
  const std::uint32_t ifd0 = read_u32(*block, 4, le).value_or(0);
  for (std::uint16_t tag : {0x010F, 0x0110, 0x8769, 0x9003, 0x829A, 0x9204, 0xA403}) {
    auto entry = find_tiff_entry(*block, ifd0, tag, le);
    if (!entry) continue;
    (void)read_tiff_value_bytes(*block, *entry, le);
    (void)read_tiff_ascii(*block, *entry, le);
    (void)read_tiff_rational(*block, *entry, le);
    (void)read_tiff_srational(*block, *entry, le);
    if (auto offset = read_tiff_integer(*block, *entry, le))
      if (auto inner = find_tiff_entry(*block, *offset, 0x9003, le)) (void)read_tiff_ascii(*block, *inner, le);
  }
  return 0;
}
