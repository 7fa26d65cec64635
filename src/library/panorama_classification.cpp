/*
 * Decides whether a picture is flat, a full sphere or a partial panorama, and computes its angles.
 * read_panorama_metadata loads the start and end of the file as raw bytes and passes them to
 * parse_gpano_xmp, which looks up GPano properties by plain text search. If the deciding
 * properties are absent, which includes a file that could not be read, the result comes from the
 * aspect ratio alone. The source field records which of the two ways was taken.
 */
#include "library/panorama_classification.h"
#include "platform/text_encoding.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace lumivora::library {

namespace {

// A file larger than the head also gets its tail read, and the two may overlap: for 9 MiB, the
// head covers 0 to 8 and the tail 7 to 9. The repeated bytes do no harm because searches take the
// first match. The tail must stay no larger than the head, or its offset could become negative.
constexpr std::size_t kClassifiedHeadBytes = 8u << 20;
constexpr std::size_t kClassifiedTailBytes = 2u << 20;

// pread may return fewer bytes than asked, hence the loop. End of file counts as failure, which
// happens if the file shrinks after its size was taken.
bool read_exactly(int fd, char* out, std::size_t size, off_t offset) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd, out + done, size - done, offset + off_t(done));
    if (n <= 0) return false;
    done += std::size_t(n);
  }
  return true;
}

// The metadata window; empty when anything on the way fails. GPano keys and
// the values we use are ASCII, so the bytes are searched without decoding.
std::string read_metadata_window(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size >= 0) {
    const std::size_t size = std::size_t(st.st_size);
    const std::size_t head = std::min(size, kClassifiedHeadBytes);
    const std::size_t tail = size > kClassifiedHeadBytes ? kClassifiedTailBytes : 0;
    text.resize(head + tail);
    if (!read_exactly(fd, text.data(), head, 0) ||
        (tail && !read_exactly(fd, text.data() + head, tail, off_t(size - kClassifiedTailBytes))))
      text.clear();
  }
  ::close(fd);
  return text;
}

// Looks only at the first occurrence of the key, with no blanks around the equals sign. The result
// is a view into text and must not outlive it.
std::optional<std::string_view> quoted_value(std::string_view text, std::string_view key, char quote) {
  const std::string pattern = std::string(key) + "=" + quote;
  auto at = text.find(pattern);
  if (at == std::string_view::npos) return std::nullopt;
  auto start = at + pattern.size();
  auto end = text.find(quote, start);
  if (end == std::string_view::npos) return std::nullopt;
  return text.substr(start, end - start);
}

using models::ClassificationSource;
using models::PhotoKind;

// A 6000 x 3000 picture has ratio 2.0 and becomes a sphere; 8000 x 2000 has ratio 4.0 and becomes
// a cylindrical partial with an assumed 180 degrees. Both ends of the 1.95 to 2.05 range belong to
// the sphere, and a zero height gives ratio 0, so the picture stays flat.
PanoramaClassification heuristic(std::uint32_t w, std::uint32_t h) {
  PanoramaClassification c{flat_projection(), PhotoKind::standard, ClassificationSource::heuristic};
  const double ratio = h == 0 ? 0.0 : double(w) / double(h);
  if (ratio >= 1.95 && ratio <= 2.05) {
    c.kind = PhotoKind::sphere360;
    c.projection = {"equirectangular", 360, 180, 0, w, h, w, h, 0, 0};
  } else if (ratio > 2.05) {
    c.kind = PhotoKind::partial;
    c.projection.type = "cylindrical";
    c.projection.horizontal_fov = 180;
    c.projection.vertical_offset = 0;
    c.projection.cropped_width_pixels = w;
    c.projection.cropped_height_pixels = h;
  }
  return c;
}

}  // namespace

models::ProjectionInfo flat_projection() {
  models::ProjectionInfo p;
  p.type = "flat";
  p.horizontal_fov = 1;
  return p;
}

// Tries the attribute form with double quotes, then with single quotes, then the element form; an
// unclosed value falls through to the next form.
std::optional<std::string_view> find_gpano_value(std::string_view text, std::string_view property) {
  const std::string key = "GPano:" + std::string(property);
  if (auto v = quoted_value(text, key, '"')) return v;
  if (auto v = quoted_value(text, key, '\'')) return v;
  const std::string open = "<" + key + ">", close = "</" + key + ">";
  auto at = text.find(open);
  if (at == std::string_view::npos) return std::nullopt;
  auto start = at + open.size();
  auto end = text.find(close, start);
  if (end == std::string_view::npos) return std::nullopt;
  return text.substr(start, end - start);
}

std::optional<std::uint32_t> read_gpano_u32(std::string_view text, std::string_view property) {
  auto value = find_gpano_value(text, property);
  if (!value) return std::nullopt;
  std::string_view v = *value;
  const char* blanks = " \t\n\r\f\v";
  auto first = v.find_first_not_of(blanks);
  if (first == std::string_view::npos) return std::nullopt;
  v = v.substr(first, v.find_last_not_of(blanks) - first + 1);
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + std::uint64_t(c - '0');
    // Checked after each digit, so n never exceeds 32 bits before the next multiplication and the
    // 64-bit value cannot wrap.
    if (n > 0xFFFFFFFFull) return std::nullopt;
  }
  return std::uint32_t(n);
}

PanoramaClassification parse_gpano_xmp(std::uint32_t w, std::uint32_t h, std::string_view text) {
  auto type_text = find_gpano_value(text, "ProjectionType");
  auto full_w = read_gpano_u32(text, "FullPanoWidthPixels");
  auto full_h = read_gpano_u32(text, "FullPanoHeightPixels");
  auto crop_w = read_gpano_u32(text, "CroppedAreaImageWidthPixels");
  auto crop_h = read_gpano_u32(text, "CroppedAreaImageHeightPixels");
  auto left_px = read_gpano_u32(text, "CroppedAreaLeftPixels");
  auto top_px = read_gpano_u32(text, "CroppedAreaTopPixels");
  // One of these three properties is enough to trust the metadata; heights or offsets alone are
  // not.
  if (!type_text && !full_w && !crop_w) return heuristic(w, h);

  PanoramaClassification c{flat_projection(), PhotoKind::standard, ClassificationSource::metadata};
  const std::string projection = type_text ? platform::ascii_lower(*type_text) : "equirectangular";
  if (projection == "rectilinear" || projection == "flat") return c;

  const std::uint32_t raw_full_w = full_w.value_or(w);
  // At least 1, because both full sizes are divisors below.
  const std::uint32_t W = std::max<std::uint32_t>(raw_full_w, 1);
  const std::uint32_t H = std::max<std::uint32_t>(full_h.value_or(h), 1);
  const std::uint32_t cw = std::min(crop_w.value_or(w), W);
  const std::uint32_t ch = std::min(crop_h.value_or(h), H);
  const std::uint32_t t = top_px.value_or(0);
  std::uint32_t left = 0;
  double fov;
  // A crop 2000 wide out of 8000 covers 90 degrees; the cap of 359 keeps a partial below a full
  // turn.
  const double partial_fov = std::min(double(cw) * 360.0 / double(W), 359.0);
  if (left_px && *left_px != 0) {
    c.kind = PhotoKind::partial;
    left = *left_px;
    fov = partial_fov;
  } else if ((cw == 0xFFFFFFFFu ? cw : cw + 1) >= raw_full_w) {
    c.kind = PhotoKind::sphere360;
    fov = 360;
  } else {
    c.kind = PhotoKind::partial;
    fov = partial_fov;
  }
  c.projection.type = projection == "cylindrical" ? "cylindrical" : "equirectangular";
  c.projection.horizontal_fov = std::max(fov, 1.0);
  c.projection.vertical_fov = std::clamp(double(ch) * 180.0 / double(H), 1.0, 180.0);
  // The angle from the middle of the full picture to the middle of the crop, positive upwards.
  // With H 4000, a crop height of 1000 and a top of 500, the distance is 2000 - 1000 = 1000
  // pixels, or 45 degrees.
  c.projection.vertical_offset =
      std::clamp((double(H) / 2 - (double(ch) / 2 + double(t))) * 180.0 / double(H), -90.0, 90.0);
  c.projection.full_width_pixels = W;
  c.projection.full_height_pixels = H;
  c.projection.cropped_width_pixels = cw;
  c.projection.cropped_height_pixels = ch;
  c.projection.cropped_left_pixels = left;
  c.projection.cropped_top_pixels = t;
  return c;
}

PanoramaClassification read_panorama_metadata(const std::string& path, std::uint32_t width, std::uint32_t height) {
  return parse_gpano_xmp(width, height, read_metadata_window(path));
}

}  // namespace lumivora::library
