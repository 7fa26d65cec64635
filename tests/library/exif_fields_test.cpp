/*
 * Checks that the Exif finder and the TIFF readers return exact values for sound input and an
 * empty result for damaged input. The finder yields the TIFF block inside a JPEG stream,
 * find_tiff_entry looks up a tag in the directory at a given offset, and the typed readers decode
 * that entry against the same block and byte order. Offset 8 is where tiff_block puts its first
 * directory.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "exif_builder.h"
#include "library/exif_fields.h"

namespace exif_fields_cases {

using namespace exif_test;
using namespace lumivora::library;

TEST(FindExifTiffBlock, WalksSegmentsUpToTheImageData) {
  const Buffer tiff = tiff_block(true, {});
  // Uses the same marker as Exif but another signature, so the search must go on past it.
  const Buffer xmp = segment(0xE1, Buffer{'h', 't', 't', 'p', ':', '/', '/'});
  const Buffer stream = jpeg({xmp, segment(0xE1, exif_payload(tiff))});
  auto found = find_exif_tiff_block(stream);
  ASSERT_TRUE(found);
  EXPECT_EQ(Buffer(found->begin(), found->end()), tiff);

  Buffer after_scan = jpeg({});
  // Drops the end marker, so that the Exif segment directly follows the scan header, where the
  // search must already have stopped.
  after_scan.resize(after_scan.size() - 2);
  Buffer exif = segment(0xE1, exif_payload(tiff));
  after_scan.insert(after_scan.end(), exif.begin(), exif.end());
  EXPECT_FALSE(find_exif_tiff_block(after_scan));

  // In turn: a marker cut short, a stream that is no JPEG, a length of 1 that cannot cover its own
  // two bytes, and a length of 64 with only two payload bytes present.
  for (const Buffer& bad :
       {Buffer{0xFF, 0xD8, 0xFF}, Buffer{0x89, 'P', 'N', 'G', 0, 0}, Buffer{0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x01, 0, 0},
        Buffer{0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x40, 'E', 'x'}})
    EXPECT_FALSE(find_exif_tiff_block(bad));
}

TEST(TiffEntryReaders, ReadTypedValuesInBothByteOrders) {
  for (bool le : {true, false}) {
    const Buffer block = tiff_block(le, {
                                            {0x0001, 5, 1, rational(1, 250, le)},
                                            {0x0002, 10, 1,
                                             [&] {
                                               Buffer b;
                                               put32(b, static_cast<std::uint32_t>(-1), le);
                                               put32(b, 3, le);
                                               return b;
                                             }()},
                                            {0x0003, 5, 1, rational(0, 0, le)},
                                            {0x0004, 3, 1, u16(1, le)},
                                            {0x0005, 2, 8, Buffer{'A', 'b', 'c', 0, 'x', 'y', 'z', 0}},
                                            {0x0006, 2, 4, Buffer{' ', ' ', ' ', 0}},
                                            {0x0007, 6, 1, Buffer{1}},
                                        });
    auto entry = [&](std::uint16_t tag) { return find_tiff_entry(block, 8, tag, le).value(); };
    EXPECT_DOUBLE_EQ(read_tiff_rational(block, entry(1), le).value(), 0.004);
    EXPECT_NEAR(read_tiff_srational(block, entry(2), le).value(), -1.0 / 3, 1e-15);
    // A zero denominator gives no value rather than infinity or NaN.
    EXPECT_FALSE(read_tiff_rational(block, entry(3), le));
    EXPECT_EQ(read_tiff_integer(block, entry(4), le), 1u);
    // Text ends at the first zero byte, so "xyz" is left out; text of blanks alone counts as
    // absent.
    EXPECT_EQ(read_tiff_ascii(block, entry(5), le), "Abc");
    EXPECT_FALSE(read_tiff_ascii(block, entry(6), le));
    const TiffEntry sbyte = entry(7);
    EXPECT_FALSE(read_tiff_value_bytes(block, sbyte, le));
    EXPECT_FALSE(read_tiff_integer(block, sbyte, le));
    EXPECT_FALSE(read_tiff_ascii(block, sbyte, le));
    EXPECT_FALSE(find_tiff_entry(block, 8, 0x0999, le));
  }
}

TEST(TiffEntryReaders, NeverReadOutsideTheBlock) {
  Buffer block =
      tiff_block(true, {{0x0001, 3, 1, u16(5, true)}, {0x0002, 3, 1, u16(6, true)}, {0x0003, 3, 1, u16(7, true)}});
  block[8] = 20;  // promise 20 entries; only three are there
  // Cuts the block at 46 bytes, right after the third entry, so a search for tag 4 would run past
  // the end if it relied on the promised count.
  block.resize(8 + 2 + 3 * 12);
  EXPECT_EQ(read_tiff_integer(block, find_tiff_entry(block, 8, 3, true).value(), true), 7u);
  EXPECT_FALSE(find_tiff_entry(block, 8, 4, true));
  EXPECT_FALSE(find_tiff_entry(block, 0xFFFFFFFF, 1, true));

  TiffEntry rational_near_end{1, 5, {}};
  // The offset is 44 in a block of 46 bytes, but a rational needs 8.
  const std::uint32_t offset = static_cast<std::uint32_t>(block.size() - 2);
  std::memcpy(rational_near_end.value_field.data(), &offset, 4);
  EXPECT_FALSE(read_tiff_rational(block, rational_near_end, true));
  // At 8 bytes per value this count asks for 34,359,738,360 bytes, more than 32 bits can hold.
  TiffEntry huge{0xFFFFFFFF, 5, {}};
  EXPECT_FALSE(read_tiff_value_bytes(block, huge, true));
}

}  // namespace exif_fields_cases
