/*
 * Builds a short identity for a file's present version from its size, modification time, device
 * and inode, then hashes these into a hex string. read_photo_file_stamp makes the stat call
 * itself, while stamp_from_stat serves callers that already have one; photo_fingerprint_text
 * hashes the result without reading file content.
 */
#include "library/photo_fingerprint.h"

#include <sodium.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>

#include "library/diagnostics.h"
#include "models/failure.h"
#include "platform/file_identity.h"

namespace lumivora::library {

using models::fail;

namespace {

// Times before 1970 become 0. The limit is tested before multiplying, so a huge time gives the
// largest value instead of overflowing.
std::int64_t epoch_milliseconds(const struct timespec& t) {
  if (t.tv_sec < 0) return 0;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const std::int64_t sub_ms = t.tv_nsec / 1'000'000;
  if (t.tv_sec > (kMax - sub_ms) / 1000) return kMax;
  return std::int64_t(t.tv_sec) * 1000 + sub_ms;
}

// Shifting makes the byte order independent of the machine, so equal stamps hash alike everywhere:
// 0x0102 is written as 02, 01 and six zeros.
void put_le(unsigned char* out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

Outcome<PhotoFileStamp> read_photo_file_stamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return fail("The selected photo is unavailable");
  // Volume 0 leaves device and inode at 0 until the identity query below supplies both.
  PhotoFileStamp stamp = stamp_from_stat(st, 0);
  auto identity = platform::file_identity(path);
  if (!identity) {
    auto name = std::filesystem::path(path).filename().string();
    json::Value line = json::Value::object();
    line["error"] = identity.error().message();
    line["event"] = "photo-file-identity-unavailable";
    line["file"] = name.empty() ? json::Value() : json::Value(diagnostic_text(name));
    write_diagnostic(line);
  } else if (identity->known) {
    stamp.device_id = identity->volume_serial;
    stamp.inode = identity->file_index;
  }
  return stamp;
}

PhotoFileStamp stamp_from_stat(const struct ::stat& st, std::uint64_t volume_serial) {
  PhotoFileStamp stamp;
  stamp.size_bytes = static_cast<std::uint64_t>(st.st_size);
  stamp.modified_at_ms = epoch_milliseconds(st.st_mtim);
  // Both numbers are set or neither, since an inode means nothing without its volume.
  if (volume_serial != 0 && st.st_ino != 0) {
    stamp.device_id = volume_serial;
    stamp.inode = static_cast<std::uint64_t>(st.st_ino);
  }
  return stamp;
}

std::string photo_fingerprint(const PhotoFileStamp& stamp) {
  const FingerprintText text = photo_fingerprint_text(stamp);
  return std::string(text.data(), text.size());
}

FingerprintText photo_fingerprint_text(const PhotoFileStamp& stamp) {
  unsigned char message[32];
  put_le(message, stamp.size_bytes);
  put_le(message + 8, static_cast<std::uint64_t>(stamp.modified_at_ms));
  put_le(message + 16, stamp.device_id);
  put_le(message + 24, stamp.inode);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, message, sizeof message);
  static constexpr char kHex[] = "0123456789abcdef";
  FingerprintText text;
  // Ties the fixed 64 characters to the digest size, as the loop writes two per byte without a
  // bounds check.
  static_assert(sizeof text == 2 * crypto_hash_sha256_BYTES);
  for (std::size_t i = 0; i < sizeof digest; ++i) {
    text[2 * i] = kHex[digest[i] >> 4];
    text[2 * i + 1] = kHex[digest[i] & 15];
  }
  return text;
}

}  // namespace lumivora::library
