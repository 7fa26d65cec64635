/*
 * Walks a HEIF file's boxes to its Exif item and returns the TIFF bytes inside.
 * read_heif_exif_tiff finds the meta box in `head`, takes the item's id from iinf and its place
 * from iloc, then copies the payload from the idat box or reads it from the file by path. Both
 * sources end in tiff_of_item, which strips the prefix. Box offsets index into `head`, whereas an
 * extent's offset counts from the start of the file or of the idat body.
 */
#include "library/heif_exif.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace lumivora::library {

namespace {

// box_at guarantees that `body` does not pass `end` and that `end` does not pass the enclosing
// limit, so callers may subtract the two freely.
struct Box {
  std::string type;
  std::size_t body = 0, end = 0;  // offsets into the buffer
};

// The box at `at` within [at, limit); nothing when its size does not fit.
std::optional<Box> box_at(Bytes data, std::size_t at, std::size_t limit) {
  // Callers keep `at` no greater than `limit`, and `limit` within the data; the subtraction and
  // the type bytes read below depend on it.
  auto size = read_u32(data, at, false);
  if (!size || limit - at < 8) return std::nullopt;
  Box box{std::string(reinterpret_cast<const char*>(data.data() + at + 4), 4), at + 8, 0};
  std::uint64_t length = *size;
  // A size of 1 means that a 64-bit size follows the type, making the header 16 bytes long; a size
  // of 0 means that the box runs to the limit.
  if (length == 1) {
    auto high = read_u32(data, at + 8, false), low = read_u32(data, at + 12, false);
    if (!high || !low) return std::nullopt;
    length = (std::uint64_t(*high) << 32) | *low;
    box.body = at + 16;
  } else if (length == 0) {
    length = limit - at;
  }
  // The length includes the header. Refusing anything shorter also makes each step of a box walk
  // advance by at least 8 bytes, so the walks end. A box of length 24 at 100 has its body at 108
  // and its end at 124.
  if (length < box.body - at || length > limit - at) return std::nullopt;
  box.end = at + std::size_t(length);
  return box;
}

// Looks at sibling boxes only, without descending. A box that does not fit ends the search, since
// the next one's position is then unknown.
std::optional<Box> child(Bytes data, std::size_t from, std::size_t end, const char* type) {
  for (std::size_t at = from; at < end;) {
    auto box = box_at(data, at, end);
    if (!box) return std::nullopt;
    if (box->type == type) return box;
    at = box->end;
  }
  return std::nullopt;
}

// A big-endian unsigned number of 0, 4 or 8 bytes (the sizes of the item table).
std::optional<std::uint64_t> sized(Bytes data, std::size_t& at, unsigned bytes) {
  // Zero bytes yield the value 0, which is how absent optional fields are read. `at` moves only on
  // success.
  std::uint64_t value = 0;
  if (bytes != 0 && bytes != 4 && bytes != 8) return std::nullopt;
  if (at > data.size() || data.size() - at < bytes) return std::nullopt;
  for (unsigned i = 0; i < bytes; ++i) value = (value << 8) | data[at + i];
  at += bytes;
  return value;
}

// The id of the first item of type "Exif" in the item information box.
std::optional<std::uint32_t> exif_item(Bytes data, const Box& iinf) {
  if (iinf.end - iinf.body < 6) return std::nullopt;
  const unsigned version = data[iinf.body];
  // Skips the version, flags and entry count, which is 2 bytes wide in version 0 and 4 otherwise.
  // The count is not needed, as the box's end bounds the loop.
  std::size_t at = iinf.body + 4 + (version == 0 ? 2 : 4);
  for (; at < iinf.end;) {
    auto infe = box_at(data, at, iinf.end);
    if (!infe) return std::nullopt;
    at = infe->end;
    if (infe->type != "infe" || infe->end - infe->body < 4) continue;
    const unsigned v = data[infe->body];
    // Entries before version 2 carry no item type to compare.
    if (v < 2) continue;
    std::size_t p = infe->body + 4;
    auto id = v == 2 ? read_u16(data, p, false).transform([](std::uint16_t n) { return std::uint32_t(n); })
                     : read_u32(data, p, false);
    p += v == 2 ? 2 : 4;
    p += 2;  // protection index
    if (!id || p + 4 > infe->end) continue;
    if (std::memcmp(data.data() + p, "Exif", 4) == 0) return *id;
  }
  return std::nullopt;
}

// `offset` is relative to the idat body when `in_idat` is set, and to the start of the file
// otherwise.
struct Extent {
  std::uint64_t offset = 0, length = 0;
  bool in_idat = false;
};

// Where the item's first extent lies, from the item location box.
std::optional<Extent> item_extent(Bytes data, const Box& iloc, std::uint32_t wanted) {
  std::size_t at = iloc.body;
  if (iloc.end - at < 6) return std::nullopt;
  const unsigned version = data[at];
  at += 4;
  // The field widths are packed as half-bytes: 0x44 means 4-byte offsets and 4-byte lengths.
  const unsigned offset_size = data[at] >> 4, length_size = data[at] & 15, base_size = data[at + 1] >> 4;
  const unsigned index_size = version == 1 || version == 2 ? data[at + 1] & 15 : 0;
  at += 2;
  auto count = sized(data, at, version < 2 ? 0 : 4);
  std::uint64_t items = 0;
  if (version < 2) {
    auto n = read_u16(data, at, false);
    if (!n) return std::nullopt;
    items = *n;
    at += 2;
  } else if (count) {
    items = *count;
  }
  for (std::uint64_t i = 0; i < items; ++i) {
    std::uint32_t id = 0;
    if (version < 2) {
      auto n = read_u16(data, at, false);
      if (!n) return std::nullopt;
      id = *n;
      at += 2;
    } else {
      auto n = read_u32(data, at, false);
      if (!n) return std::nullopt;
      id = *n;
      at += 4;
    }
    unsigned method = 0;
    if (version == 1 || version == 2) {
      auto m = read_u16(data, at, false);
      if (!m) return std::nullopt;
      method = *m & 15;
      at += 2;
    }
    // No check is needed here: the next `sized` call refuses a position past the end, even for a
    // zero-width field.
    at += 2;  // data reference index
    auto base = sized(data, at, base_size);
    auto extents = read_u16(data, at, false);
    if (!base || !extents) return std::nullopt;
    at += 2;
    std::optional<Extent> first;
    // Extents of unwanted items are parsed too, because records vary in length and the next one
    // starts where these end.
    for (unsigned e = 0; e < *extents; ++e) {
      if (!sized(data, at, index_size)) return std::nullopt;
      auto offset = sized(data, at, offset_size), length = sized(data, at, length_size);
      if (!offset || !length) return std::nullopt;
      if (!first) first = Extent{*base + *offset, *length, method == 1};
    }
    // Construction methods above 1 point to neither the file nor idat, so they are refused.
    if (id == wanted) return method <= 1 ? first : std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::vector<unsigned char>> read_at(const std::string& path, std::uint64_t offset, std::size_t count) {
  std::vector<unsigned char> bytes(count);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::size_t done = 0;
  // pread may return less than asked, hence the loop. An error or early end of file leaves `done`
  // short, and the partial data is dropped.
  while (done < count) {
    ssize_t n = ::pread(fd, bytes.data() + done, count - done, off_t(offset + done));
    if (n <= 0) break;
    done += std::size_t(n);
  }
  ::close(fd);
  if (done != count) return std::nullopt;
  return bytes;
}

// The item's payload starts with the offset of the TIFF header after it (often past "Exif\0\0").
std::optional<std::vector<unsigned char>> tiff_of_item(std::vector<unsigned char> item) {
  auto skip = read_u32(item, 0, false);
  if (!skip || *skip > item.size() - 4) return std::nullopt;
  // With a skip of 6 over the signature, the TIFF header is at 4 + 6 = 10. With a skip of 0 the
  // signature is found at 4 and stepped over, again giving 10.
  std::size_t at = 4 + *skip;
  if (item.size() - at >= 6 && std::memcmp(item.data() + at, "Exif\0\0", 6) == 0) at += 6;
  if (item.size() - at < 8) return std::nullopt;
  return std::vector<unsigned char>(item.begin() + std::ptrdiff_t(at), item.end());
}

}  // namespace

// Tests the type of the first box and leaves the brand after it unread.
bool looks_like_heif(Bytes head) { return head.size() >= 12 && std::memcmp(head.data() + 4, "ftyp", 4) == 0; }

std::optional<std::vector<unsigned char>> read_heif_exif_tiff(const std::string& path, Bytes head, std::size_t most) {
  if (!looks_like_heif(head)) return std::nullopt;
  // The whole meta box must lie within `head`; one cut off by its end counts as absent.
  auto meta = child(head, 0, head.size(), "meta");
  if (!meta || meta->end - meta->body < 4) return std::nullopt;
  const std::size_t inside = meta->body + 4;  // after the version and flags
  auto iinf = child(head, inside, meta->end, "iinf");
  auto iloc = child(head, inside, meta->end, "iloc");
  if (!iinf || !iloc) return std::nullopt;
  auto id = exif_item(head, *iinf);
  if (!id) return std::nullopt;
  auto extent = item_extent(head, *iloc, *id);
  // Twelve bytes are the 4-byte prefix plus an 8-byte TIFF header. The upper limit is applied
  // before any buffer is allocated.
  if (!extent || extent->length < 12 || extent->length > most) return std::nullopt;
  if (extent->in_idat) {
    auto idat = child(head, inside, meta->end, "idat");
    // The offset is checked before it is subtracted, so the remaining length cannot wrap.
    if (!idat || extent->offset > idat->end - idat->body || extent->length > idat->end - idat->body - extent->offset)
      return std::nullopt;
    const auto* from = head.data() + idat->body + extent->offset;
    return tiff_of_item(std::vector<unsigned char>(from, from + extent->length));
  }
  auto item = read_at(path, extent->offset, std::size_t(extent->length));
  if (!item) return std::nullopt;
  return tiff_of_item(std::move(*item));
}

}  // namespace lumivora::library
