/*
 * Encodes values in either byte order, lays them out as TIFF directories and wraps the block in
 * JPEG segments. Entry values come from the small encoders, tiff_block places them, and
 * exif_payload, segment and jpeg add one layer each. The same byte order must be given to the
 * value encoders and to tiff_block, which copies value bytes unchanged. Types and counts are
 * written as given, without a check against the data, so a test can describe inconsistent entries.
 */
#pragma once
// Builds small JPEG byte streams with a hand-made Exif TIFF block, so each
// test shows exactly the bytes it is about.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace exif_test {

using Buffer = std::vector<unsigned char>;

struct Entry {
  std::uint16_t tag, type;
  std::uint32_t count;
  Buffer data;  // value bytes in the block's byte order; stored inline when <= 4
};

inline void put16(Buffer& b, std::uint16_t v, bool le) {
  if (le) {
    b.push_back(v & 0xFF);
    b.push_back(v >> 8);
  } else {
    b.push_back(v >> 8);
    b.push_back(v & 0xFF);
  }
}
inline void put32(Buffer& b, std::uint32_t v, bool le) {
  for (int i = 0; i < 4; ++i) b.push_back(le ? (v >> (8 * i)) & 0xFF : (v >> (8 * (3 - i))) & 0xFF);
}
inline Buffer u16(std::uint16_t v, bool le) {
  Buffer b;
  put16(b, v, le);
  return b;
}
inline Buffer u32(std::uint32_t v, bool le) {
  Buffer b;
  put32(b, v, le);
  return b;
}
inline Buffer rational(std::uint32_t n, std::uint32_t d, bool le) {
  Buffer b;
  put32(b, n, le);
  put32(b, d, le);
  return b;
}
inline Buffer ascii(const std::string& s) {
  Buffer b(s.begin(), s.end());
  b.push_back(0);
  return b;
}

// A TIFF block: header, IFD0 at offset 8, then an optional Exif IFD that IFD0
// points at with tag 0x8769 (pointer type `pointer_type`).
inline Buffer tiff_block(bool le, std::vector<Entry> ifd0, std::vector<Entry> exif = {},
                         std::uint16_t pointer_type = 4) {
  Buffer b;
  b.push_back(le ? 'I' : 'M');
  b.push_back(le ? 'I' : 'M');
  put16(b, 42, le);
  put32(b, 8, le);
  auto ifd_size = [](const std::vector<Entry>& e) { return 2 + 12 * e.size() + 4; };
  // Added before the sizes are computed, because the pointer takes up an entry itself. Its empty
  // data is a placeholder that write_ifd fills in once the offset is known.
  if (!exif.empty()) ifd0.push_back({0x8769, pointer_type, 1, {}});
  // A directory takes 2 bytes for its count, 12 per entry and 4 for the next offset. One entry
  // plus the pointer makes 30, so the Exif IFD starts at 38.
  const std::uint32_t exif_at = 8 + ifd_size(ifd0);
  std::uint32_t data_at = exif_at + (exif.empty() ? 0 : ifd_size(exif));
  Buffer data;
  auto write_ifd = [&](std::vector<Entry>& entries) {
    put16(b, entries.size(), le);
    for (auto& e : entries) {
      if (e.tag == 0x8769 && e.data.empty()) e.data = pointer_type == 3 ? u16(exif_at, le) : u32(exif_at, le);
      put16(b, e.tag, le);
      put16(b, e.type, le);
      put32(b, e.count, le);
      if (e.data.size() <= 4) {
        Buffer inline_value = e.data;
        // Short values sit at the front of the field with zeros behind them, in both byte orders.
        inline_value.resize(4, 0);
        b.insert(b.end(), inline_value.begin(), inline_value.end());
      } else {
        // Both directories share one data area, so offsets in the second continue after the values
        // of the first.
        put32(b, data_at + data.size(), le);
        data.insert(data.end(), e.data.begin(), e.data.end());
      }
    }
    put32(b, 0, le);
  };
  write_ifd(ifd0);
  if (!exif.empty()) write_ifd(exif);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

inline Buffer segment(unsigned char marker, const Buffer& payload) {
  Buffer b{0xFF, marker};
  // The length counts its own two bytes and is big-endian whatever the TIFF order. A payload may
  // have at most 65,533 bytes before the cast wraps.
  put16(b, static_cast<std::uint16_t>(payload.size() + 2), false);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

inline Buffer exif_payload(const Buffer& tiff) {
  Buffer p{'E', 'x', 'i', 'f', 0, 0};
  p.insert(p.end(), tiff.begin(), tiff.end());
  return p;
}

inline Buffer jpeg(std::vector<Buffer> segments) {
  Buffer b{0xFF, 0xD8};
  for (auto& s : segments) b.insert(b.end(), s.begin(), s.end());
  Buffer tail = segment(0xDA, {0, 1, 2});
  b.insert(b.end(), tail.begin(), tail.end());
  b.push_back(0xFF);
  b.push_back(0xD9);
  return b;
}

inline std::string write_temp(const Buffer& bytes, const std::string& name) {
  auto path = std::filesystem::temp_directory_path() / ("lumivora-exif-" + std::to_string(::getpid()) + "-" + name);
  // The temporary stream closes at the end of this statement, so the bytes are written before the
  // path is returned.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return path.string();
}

}  // namespace exif_test
