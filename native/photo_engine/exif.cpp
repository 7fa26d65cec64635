/*
 * Turns TIFF bytes into lists of entries and back again. Reading starts at the header, which fixes
 * the byte order, goes on to the primary directory and follows its pointer entries to the Exif and
 * GPS directories. Values are normalised to big-endian as they are read, so the orientation rule
 * and the writer need no knowledge of the source's order. For output, selected entries are joined
 * with fresh ones and laid out in a new block, whose pointers are filled in once the directories
 * they refer to have been placed.
 */
#include "photo_engine/exif.h"

#include <algorithm>
#include <array>
#include <map>

namespace lumivora::photo_engine {

namespace {

constexpr std::uint16_t kTagOrientation = 274;
constexpr std::uint16_t kTagExifPointer = 34665;
constexpr std::uint16_t kTagGpsPointer = 34853;
// Bounds the work and memory a damaged or hostile entry count can cause.
constexpr std::size_t kMaxEntries = 1024;

// Gives the bytes per component, or 0 for an unknown type, which read_ifd takes as a reason to
// drop the entry.
std::size_t type_unit(std::uint16_t type) {
  switch (type) {
    case kExifTypeByte:
    case kExifTypeAscii:
    case kExifTypeSByte:
    case kExifTypeUndefined:
      return 1;
    case kExifTypeShort:
    case kExifTypeSShort:
      return 2;
    case kExifTypeLong:
    case kExifTypeSLong:
    case kExifTypeFloat:
    case kExifTypeIfd:
      return 4;
    case kExifTypeRational:
    case kExifTypeSRational:
    case kExifTypeDouble:
      return 8;
    default:
      return 0;
  }
}

// Byte size of one swappable component: rationals swap as two 4-byte words.
std::size_t swap_unit(std::uint16_t type) {
  const std::size_t unit = type_unit(type);
  return (type == kExifTypeRational || type == kExifTypeSRational) ? 4 : unit;
}

// Holds a view of the bytes, not a copy, so the data must outlive the reader. read_header has to
// succeed before read_ifd is called, because it sets the byte order used by every later read.
class TiffReader {
 public:
  explicit TiffReader(std::span<const std::uint8_t> data) : data_(data) {}

  bool read_header(std::uint32_t& first_ifd) {
    // Eight bytes cover the byte-order mark, the number 42 and the first directory's offset, so
    // the reads below need no further checks.
    if (data_.size() < 8) return false;
    if (data_[0] == 'I' && data_[1] == 'I') little_ = true;
    else if (data_[0] == 'M' && data_[1] == 'M') little_ = false;
    else return false;
    if (u16(2) != 42) return false;
    first_ifd = u32(4);
    return true;
  }

  std::optional<std::vector<ExifEntry>> read_ifd(std::uint32_t offset) const {
    // Offsets below 8 would point into the header. The widening keeps an offset near the 32-bit
    // limit from wrapping past the size test.
    if (offset < 8 || std::size_t{offset} + 2 > data_.size()) return std::nullopt;
    const std::size_t count = u16(offset);
    // The table is refused as a whole if it does not fit. Each entry takes 12 bytes, so 10 entries
    // at offset 8 need 2 + 120 bytes and end at 130.
    if (count > kMaxEntries || offset + 2 + count * 12 > data_.size()) return std::nullopt;
    std::vector<ExifEntry> entries;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t at = offset + 2 + i * 12;
      ExifEntry entry{u16(at), u16(at + 2), u32(at + 4), {}};
      const std::size_t unit = type_unit(entry.type);
      // Skipping affects just this entry. Refusing a zero count means a kept entry has at least
      // one whole component, which later code relies on when it indexes the value.
      if (unit == 0 || entry.count == 0 || entry.count > data_.size()) continue;
      const std::size_t size = unit * entry.count;
      std::size_t value_at = at + 8;
      // A value of up to 4 bytes sits in the entry itself; a longer one is replaced there by its
      // offset. Two SHORTs (4 bytes) are inline, three (6 bytes) are not.
      if (size > 4) {
        value_at = u32(at + 8);
        // Subtracting after the first test avoids an addition that could overflow.
        if (value_at > data_.size() || size > data_.size() - value_at) continue;
      }
      entry.value.assign(data_.begin() + value_at, data_.begin() + value_at + size);
      if (little_) to_big_endian(entry);
      entries.push_back(std::move(entry));
    }
    return entries;
  }

 private:
  std::uint16_t u16(std::size_t at) const {
    return little_ ? static_cast<std::uint16_t>(data_[at] | data_[at + 1] << 8)
                   : static_cast<std::uint16_t>(data_[at] << 8 | data_[at + 1]);
  }
  std::uint32_t u32(std::size_t at) const {
    const std::uint32_t a = data_[at], b = data_[at + 1], c = data_[at + 2], d = data_[at + 3];
    return little_ ? (a | b << 8 | c << 16 | d << 24) : (a << 24 | b << 16 | c << 8 | d);
  }
  // Reverses each component separately, not the value as a whole. Little-endian SHORTs 1 and 2,
  // stored as 01 00 02 00, become 00 01 00 02. Text and single bytes are left as they are.
  static void to_big_endian(ExifEntry& entry) {
    const std::size_t unit = swap_unit(entry.type);
    if (unit <= 1) return;
    for (std::size_t i = 0; i + unit <= entry.value.size(); i += unit) {
      std::reverse(entry.value.begin() + static_cast<std::ptrdiff_t>(i),
                   entry.value.begin() + static_cast<std::ptrdiff_t>(i + unit));
    }
  }

  std::span<const std::uint8_t> data_;
  bool little_ = false;
};

// Needs at least four bytes in the vector; it suits entry values, which are already big-endian.
std::uint32_t be32(const std::vector<std::uint8_t>& v) {
  return std::uint32_t{v[0]} << 24 | std::uint32_t{v[1]} << 16 | std::uint32_t{v[2]} << 8 | v[3];
}

// With duplicate tags the first one wins. The pointer is into the given vector and becomes invalid
// if that vector is changed.
const ExifEntry* find_entry(const std::vector<ExifEntry>& entries, std::uint16_t tag) {
  for (const ExifEntry& entry : entries) {
    if (entry.tag == tag) return &entry;
  }
  return nullptr;
}

enum class OrientationAnswer { Value, MoveOn, StopWithOne };

OrientationAnswer read_orientation_entry(const ExifEntry& entry, std::uint16_t& value) {
  const auto& v = entry.value;
  std::int64_t number = 0;
  switch (entry.type) {
    case kExifTypeByte:
      number = v[0];
      break;
    case kExifTypeShort:
      number = v[0] << 8 | v[1];
      break;
    case kExifTypeLong:
      // Just the low 16 bits count, so a LONG of 65537 (0x10001) is read as orientation 1.
      number = be32(v) & 0xFFFF;
      break;
    case kExifTypeSShort:
      number = static_cast<std::int16_t>(v[0] << 8 | v[1]);
      break;
    case kExifTypeSLong: {
      const auto signed_value = static_cast<std::int32_t>(be32(v));
      // The sign is tested before masking; otherwise -65535 would be cut down to 1 and pass as a
      // valid orientation.
      number = signed_value < 0 ? signed_value : (signed_value & 0xFFFF);
      break;
    }
    default:
      return OrientationAnswer::StopWithOne;
  }
  if (number < 0) return OrientationAnswer::StopWithOne;
  if (number >= 1 && number <= 8) {
    value = static_cast<std::uint16_t>(number);
    return OrientationAnswer::Value;
  }
  return OrientationAnswer::MoveOn;
}

// Writes directories into one big-endian TIFF block.
class TiffWriter {
 public:
  std::vector<std::uint8_t> write(std::vector<ExifEntry> primary, std::vector<ExifEntry> exif,
                                  const std::vector<ExifEntry>* gps) {
    // The header is a big-endian mark, 42 and the offset 8, which is where the primary directory
    // starts.
    out_ = {'M', 'M', 0, 42, 0, 0, 0, 8};
    // Pointer entries go in with a zero value first, because the position of a sub-directory is
    // unknown until the primary directory and its long values have been written.
    if (!exif.empty()) primary.push_back(pointer_entry(kTagExifPointer));
    if (gps != nullptr) primary.push_back(pointer_entry(kTagGpsPointer));
    const std::size_t exif_pointer_at = write_ifd(std::move(primary), {kTagExifPointer, kTagGpsPointer});
    // The slot was recorded while the primary directory was written, so that must come first.
    // Sub-directories pass an empty pointer list, which keeps their tags from replacing a recorded
    // slot.
    if (!exif.empty()) patch(pointer_slots_[kTagExifPointer], write_ifd(std::move(exif), {}));
    if (gps != nullptr) patch(pointer_slots_[kTagGpsPointer], write_ifd(*gps, {}));
    (void)exif_pointer_at;
    return std::move(out_);
  }

 private:
  static ExifEntry pointer_entry(std::uint16_t tag) { return {tag, kExifTypeLong, 1, {0, 0, 0, 0}}; }

  std::size_t write_ifd(std::vector<ExifEntry> entries, std::initializer_list<std::uint16_t> pointers) {
    // TIFF requires entries in ascending tag order; the stable sort keeps duplicates in their
    // given order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const ExifEntry& a, const ExifEntry& b) { return a.tag < b.tag; });
    if (out_.size() % 2 != 0) out_.push_back(0);
    const std::size_t start = out_.size();
    put16(static_cast<std::uint16_t>(entries.size()));
    const std::size_t table = out_.size();
    // Reserves the whole table plus a 4-byte link to a next directory, which stays 0 to mark the
    // end of the chain. The zero fill also pads short inline values.
    out_.resize(out_.size() + entries.size() * 12 + 4, 0);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const ExifEntry& entry = entries[i];
      const std::size_t at = table + i * 12;
      set16(at, entry.tag);
      set16(at + 2, entry.type);
      set32(at + 4, entry.count);
      if (entry.value.size() <= 4) {
        // Inline values are left-aligned: a SHORT of 1 fills the field as 00 01 00 00.
        std::copy(entry.value.begin(), entry.value.end(), out_.begin() + static_cast<std::ptrdiff_t>(at + 8));
        if (std::find(pointers.begin(), pointers.end(), entry.tag) != pointers.end()) {
          pointer_slots_[entry.tag] = at + 8;
        }
      } else {
        // Padding keeps long values on even offsets, as TIFF requires. The offset is taken after
        // the padding byte and before the value is appended.
        if (out_.size() % 2 != 0) out_.push_back(0);
        set32(at + 8, static_cast<std::uint32_t>(out_.size()));
        out_.insert(out_.end(), entry.value.begin(), entry.value.end());
      }
    }
    return start;
  }

  void put16(std::uint16_t v) {
    out_.push_back(static_cast<std::uint8_t>(v >> 8));
    out_.push_back(static_cast<std::uint8_t>(v));
  }
  void set16(std::size_t at, std::uint16_t v) {
    out_[at] = static_cast<std::uint8_t>(v >> 8);
    out_[at + 1] = static_cast<std::uint8_t>(v);
  }
  void set32(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out_[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  }
  void patch(std::size_t at, std::size_t value) { set32(at, static_cast<std::uint32_t>(value)); }

  std::vector<std::uint8_t> out_;
  std::map<std::uint16_t, std::size_t> pointer_slots_;
};

ExifEntry short_entry(std::uint16_t tag, std::uint16_t value) {
  return {tag, kExifTypeShort, 1, {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)}};
}

ExifEntry long_entry(std::uint16_t tag, std::uint32_t value) {
  return {tag,
          kExifTypeLong,
          1,
          {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
           static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)}};
}

// Tags a render carries over from its metadata source.
constexpr std::array<std::uint16_t, 6> kCopiedPrimaryTags{271, 272, 305, 306, 315, 33432};
// None of these tags is among those build_output_exif adds itself, so the output gets no
// duplicates. A new tag here must keep to that.
constexpr std::array<std::uint16_t, 11> kCopiedExifTags{33434, 33437, 34855, 36867, 36868, 37377,
                                                        37378, 37380, 37386, 42035, 42036};

void copy_tags(const std::vector<ExifEntry>& from, std::span<const std::uint16_t> tags, std::vector<ExifEntry>& to) {
  for (std::uint16_t tag : tags) {
    if (const ExifEntry* entry = find_entry(from, tag)) to.push_back(*entry);
  }
}

}  // namespace

std::optional<ExifDirectories> parse_exif(std::span<const std::uint8_t> tiff) {
  TiffReader reader(tiff);
  std::uint32_t first = 0;
  if (!reader.read_header(first)) return std::nullopt;
  auto primary = reader.read_ifd(first);
  if (!primary) return std::nullopt;
  ExifDirectories result;
  result.primary = std::move(*primary);
  // Looks the pointer up in result.primary, so that must be filled first. The value must be
  // exactly one 4-byte offset of type LONG or IFD.
  auto sub_directory = [&](std::uint16_t tag) -> std::optional<std::vector<ExifEntry>> {
    const ExifEntry* pointer = find_entry(result.primary, tag);
    if (pointer == nullptr || pointer->value.size() != 4) return std::nullopt;
    if (pointer->type != kExifTypeLong && pointer->type != kExifTypeIfd) return std::nullopt;
    return reader.read_ifd(be32(pointer->value));
  };
  // A missing or unreadable sub-directory does not fail the parse; its list just stays empty.
  if (auto exif = sub_directory(kTagExifPointer)) result.exif = std::move(*exif);
  if (auto gps = sub_directory(kTagGpsPointer)) {
    result.gps = std::move(*gps);
    // Set even when the directory was read but all its entries were dropped, so an empty GPS
    // directory differs from an absent one.
    result.has_gps = true;
  }
  return result;
}

std::uint16_t exif_orientation(std::span<const std::span<const std::uint8_t>> tiff_blocks) {
  for (std::span<const std::uint8_t> block : tiff_blocks) {
    TiffReader reader(block);
    std::uint32_t first = 0;
    // A block without a usable header, directory or orientation entry does not end the search; the
    // next block is tried.
    if (!reader.read_header(first)) continue;
    const auto primary = reader.read_ifd(first);
    if (!primary) continue;
    const ExifEntry* entry = find_entry(*primary, kTagOrientation);
    if (entry == nullptr) continue;
    std::uint16_t value = 1;
    switch (read_orientation_entry(*entry, value)) {
      case OrientationAnswer::Value:
        return value;
      case OrientationAnswer::StopWithOne:
        return 1;
      case OrientationAnswer::MoveOn:
        break;
    }
  }
  return 1;
}

std::uint16_t exif_orientation(std::span<const std::uint8_t> tiff) {
  const std::span<const std::uint8_t> blocks[] = {tiff};
  return exif_orientation(std::span<const std::span<const std::uint8_t>>(blocks));
}

std::optional<std::vector<std::uint8_t>> build_output_exif(const ExifDirectories* source, const OutputExif& output,
                                                           std::size_t max_size) {
  std::vector<ExifEntry> primary;
  std::vector<ExifEntry> exif;
  if (source != nullptr) {
    copy_tags(source->primary, kCopiedPrimaryTags, primary);
    copy_tags(source->exif, kCopiedExifTags, exif);
  }
  // Orientation 1 tells viewers to show the stored pixels as they are, so the source's own value
  // is not copied.
  primary.push_back(short_entry(kTagOrientation, 1));
  primary.push_back(long_entry(256, output.width));
  primary.push_back(long_entry(257, output.height));
  exif.push_back(long_entry(40962, output.width));
  exif.push_back(long_entry(40963, output.height));
  // In the colour-space tag 1 stands for sRGB and 0xFFFF for uncalibrated.
  exif.push_back(short_entry(40961, output.counts_as_srgb ? 1 : 0xFFFF));

  const std::vector<ExifEntry>* gps = (source != nullptr && source->has_gps) ? &source->gps : nullptr;
  // Without a source the primary directory has 3 entries and the Exif pointer: 8 + 2 + 48 + 4 puts
  // the Exif directory at 62, and its 3 entries end the block at 104 bytes.
  auto block = TiffWriter().write(primary, exif, gps);
  // The lists are passed by value, so they are still intact for this second attempt. If the block
  // is too big even without GPS, there is no result.
  if (block.size() > max_size && gps != nullptr) block = TiffWriter().write(primary, exif, nullptr);
  if (block.size() > max_size) return std::nullopt;
  return block;
}

}  // namespace lumivora::photo_engine
