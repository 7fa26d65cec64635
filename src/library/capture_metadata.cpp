/*
 * Reads the capture time and the camera settings from the Exif data of a JPEG or HEIF photo. Both
 * readers go through open_block, which loads the start of the file, extracts the TIFF block and
 * settles its byte order and first directory. From there they look up tags, following the pointer
 * in the first directory to the Exif directory. The time reader gives up at the first mismatch,
 * while the settings reader leaves single fields empty and goes on. Nothing is cached, so each
 * call opens the file again.
 */
#include "library/capture_metadata.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "library/exif_fields.h"
#include "library/heif_exif.h"
#include "platform/text_encoding.h"

namespace lumivora::library {

namespace {

// A JPEG's Exif segment is searched for only within these first bytes.
constexpr std::size_t kHeadBytes = 512 * 1024;
constexpr std::uint16_t kExifPointer = 0x8769;

// Returns as many bytes as the file has, up to kHeadBytes; an empty result stands for an
// unreadable file as well as an empty one.
std::vector<unsigned char> read_head(const std::string& path) {
  std::vector<unsigned char> head;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return head;
  head.resize(kHeadBytes);
  std::size_t done = 0;
  // read may return fewer bytes than asked for, so it is repeated until the buffer is full or the
  // file ends.
  while (done < head.size()) {
    ssize_t n = ::read(fd, head.data() + done, head.size() - done);
    if (n < 0) {
      // An error discards the bytes already read, so a partial head is not taken for a short file.
      done = 0;
      break;
    }
    if (n == 0) break;
    done += std::size_t(n);
  }
  ::close(fd);
  head.resize(done);
  return head;
}

// ifd0 is an offset into bytes, as are the offsets stored inside the block.
struct TiffBlock {
  std::vector<unsigned char> bytes;
  bool little_endian;
  std::uint32_t ifd0;
};

// The Exif TIFF block of a JPEG (its APP1 segment) or of a HEIF photo (its Exif item).
std::optional<std::vector<unsigned char>> exif_tiff(const std::string& path) {
  const auto head = read_head(path);
  if (looks_like_heif(head)) return read_heif_exif_tiff(path, head);
  auto block = find_exif_tiff_block(head);
  if (!block) return std::nullopt;
  // The result owns its bytes, because head ends with this function.
  return std::vector<unsigned char>(block->begin(), block->end());
}

std::optional<TiffBlock> open_block(const std::string& path, bool check_magic) {
  auto block = exif_tiff(path);
  // The eight bytes are the TIFF header: two order letters, the 16-bit number 42 and the 32-bit
  // offset of the first directory.
  if (!block || block->size() < 8) return std::nullopt;
  bool little;
  if ((*block)[0] == 'I' && (*block)[1] == 'I') little = true;
  else if ((*block)[0] == 'M' && (*block)[1] == 'M') little = false;
  else return std::nullopt;
  // An empty optional differs from 42 too, so a failed read is refused as well.
  if (check_magic && read_u16(*block, 2, little) != 42) return std::nullopt;
  // Bytes 4 to 7 exist after the size check, so the result is used without a test. The offset
  // itself is not compared with the block size here.
  const std::uint32_t ifd0 = *read_u32(*block, 4, little);
  return TiffBlock{std::move(*block), little, ifd0};
}

// The caller must make sure that at + n lies within the string.
bool is_digits(const std::string& s, std::size_t at, std::size_t n) {
  for (std::size_t i = at; i < at + n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

int number(const std::string& s, std::size_t at, std::size_t n) { return std::stoi(s.substr(at, n)); }

std::optional<std::int64_t> parse_exif_datetime(const std::string& text) {
  // YYYY:MM:DD HH:MM:SS and nothing more.
  if (text.size() != 19 || text[4] != ':' || text[7] != ':' || text[10] != ' ' || text[13] != ':' || text[16] != ':')
    return std::nullopt;
  // These are the starts of the six fields; the year has four digits and the others two. Checking
  // them first means std::stoi cannot throw later.
  for (std::size_t at : {0, 5, 8, 11, 14, 17})
    if (!is_digits(text, at, at == 0 ? 4 : 2)) return std::nullopt;
  // Only the shape is checked up to here. A date such as 2023:02:30 passes it and is refused by
  // utc_epoch_ms.
  return utc_epoch_ms(number(text, 0, 4), number(text, 5, 2), number(text, 8, 2), number(text, 11, 2),
                      number(text, 14, 2), number(text, 17, 2));
}

}  // namespace

// Counts days in the Gregorian calendar without a loop or the system's time zone. Fields out of
// range give nullopt, including a leap second written as 60.
std::optional<std::int64_t> utc_epoch_ms(int year, int month, int day, int hour, int minute, int second) {
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day > kDays[month - 1] + (month == 2 && leap)) return std::nullopt;
  // The year is counted from March, so January and February belong to the previous one and a leap
  // day falls at its end.
  const std::int64_t y = year - (month <= 2);
  // Division truncates toward zero, so negative years are shifted by 399 to round down to their
  // 400-year era.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // Day of the March-based year: 1 March is 0, and 29 February is (153 * 11 + 2) / 5 + 28 = 365.
  const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days, and 719468 moves day 0 to 1 January 1970. That date has era 4 and doe
  // 135080: 584388 + 135080 - 719468 = 0.
  const std::int64_t days = era * 146097 + doe - 719468;
  return ((days * 24 + hour) * 60 + minute) * 60'000 + std::int64_t(second) * 1000;
}

// Gives milliseconds since 1970 with the written time taken as UTC. The block's number 42 is not
// required here, unlike in the settings reader.
std::optional<std::int64_t> read_capture_time(const std::string& path) {
  auto tiff = open_block(path, false);
  if (!tiff) return std::nullopt;
  auto pointer = find_tiff_entry(tiff->bytes, tiff->ifd0, kExifPointer, tiff->little_endian);
  // The pointer must be a single 32-bit value (type 4), since it is used directly as an offset.
  if (!pointer || pointer->type != 4 || pointer->count != 1) return std::nullopt;
  const std::uint32_t exif_ifd = *read_u32(pointer->value_field, 0, tiff->little_endian);
  auto entry = find_tiff_entry(tiff->bytes, exif_ifd, 0x9003, tiff->little_endian);
  // Type 2 is text. The count normally includes a closing NUL, so 20 is usual; the NULs are
  // stripped before the exact length test.
  if (!entry || entry->type != 2 || entry->count < 19) return std::nullopt;
  // Text this long does not fit the entry's four-byte field, which holds its offset instead. The
  // 64-bit type keeps the sum below from wrapping: 0xFFFFFFF0 + 20 would become 4 in 32 bits.
  const std::uint64_t offset = *read_u32(entry->value_field, 0, tiff->little_endian);
  if (offset + entry->count > tiff->bytes.size()) return std::nullopt;
  Bytes raw = Bytes(tiff->bytes).subspan(offset, entry->count);
  if (!platform::is_valid_utf8(raw)) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(raw.data()), raw.size());
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return parse_exif_datetime(text);
}

models::PhotoMetadata read_exif_capture_metadata(const std::string& path) {
  models::PhotoMetadata m;
  auto tiff = open_block(path, true);
  if (!tiff) return m;
  const bool le = tiff->little_endian;
  // A view into tiff, which therefore has to live until the function returns.
  const Bytes block = tiff->bytes;
  auto ifd0_entry = [&](std::uint16_t tag) { return find_tiff_entry(block, tiff->ifd0, tag, le); };
  auto ascii = [&](std::optional<TiffEntry> e) { return e ? read_tiff_ascii(block, *e, le) : std::nullopt; };
  if (read_u16(block, tiff->ifd0, le)) {
    m.camera_make = ascii(ifd0_entry(0x010F));
    m.camera_model = ascii(ifd0_entry(0x0110));
  }
  auto pointer = ifd0_entry(kExifPointer);
  auto exif_ifd = pointer ? read_tiff_integer(block, *pointer, le) : std::nullopt;
  // Without an Exif directory the make and model found so far are still returned.
  if (!exif_ifd) return m;
  auto entry = [&](std::uint16_t tag) { return find_tiff_entry(block, *exif_ifd, tag, le); };
  auto rational = [&](std::uint16_t tag) {
    auto e = entry(tag);
    return e ? read_tiff_rational(block, *e, le) : std::nullopt;
  };
  m.lens_make = ascii(entry(0xA433));
  m.lens_model = ascii(entry(0xA434));
  if (auto e = entry(0x8827)) m.iso = read_tiff_integer(block, *e, le);
  m.focal_length_mm = rational(0x920A);
  // Exposure bias can be negative, so it needs the signed rational reader.
  if (auto e = entry(0x9204)) m.exposure_bias_ev = read_tiff_srational(block, *e, le);
  m.aperture_f_number = rational(0x829D);
  m.exposure_time_seconds = rational(0x829A);
  if (auto e = entry(0xA403)) {
    auto wb = read_tiff_integer(block, *e, le);
    // A value other than 0 or 1, or one that cannot be read, leaves white_balance unset.
    if (wb == 0u) m.white_balance = "auto";
    else if (wb == 1u) m.white_balance = "manual";
  }
  return m;
}

}  // namespace lumivora::library
