/*
 * Makes JPEG posters from pictures stored inside a recording. A picture comes either from the
 * Insta360 preview record, as raw NV12, or from DJI cover art, as a JPEG; both become an
 * RgbPicture and pass through store_video_preview, which scales, encodes and writes it. The file
 * is first written under a temporary name and then moved into place, so a reader of the
 * destination doesn't meet a half-written poster.
 */
#include "library_video/video_preview.h"

#include <fcntl.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include "models/failure.h"
#include "platform/text_encoding.h"
#include "platform/try.h"
#include "platform/uuid_text.h"
#include "platform/atomic_replace.h"
#include "video/box_reader.h"
#include "video/byte_order.h"
#include "video/container_reader.h"
#include "video/dji_recording.h"
#include "video/insta360_trailer.h"

namespace lumivora::library_video {

using models::fail;

namespace {

constexpr std::uint8_t kPreviewRecord = 2;
constexpr std::uint64_t kPreviewCap = 64ULL * 1024 * 1024;
constexpr std::uint32_t kMaxPreviewSide = 8192;
constexpr const char* kNoPreview = "This file keeps no preview";
constexpr const char* kPreviewUnreadable = "This file's preview can't be read";

// Reads byte by byte, so the pointer needs no alignment and the host's byte order doesn't matter.
std::uint32_t read_le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Clamps before the cast, since converting an out-of-range float to an integer type is undefined.
// Colour conversion does leave the range: 255 + 1.402 * 127 is about 433.
std::uint8_t clamp_byte(float v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f)); }

// Frees the TurboJPEG handle on every return path. Don't copy it: both copies would destroy the
// same handle.
struct TjHandle {
  tjhandle handle;
  ~TjHandle() {
    if (handle) tjDestroy(handle);
  }
};

Outcome<RgbPicture> decode_jpeg(video::ByteView jpeg) {
  TjHandle tj{tjInitDecompress()};
  if (!tj.handle) return fail(kPreviewUnreadable);
  int w = 0, h = 0, sub = 0, space = 0;
  auto* data = const_cast<unsigned char*>(jpeg.data());
  // The header is read first because its width and height decide how large the pixel buffer must
  // be.
  if (tjDecompressHeader3(tj.handle, data, jpeg.size(), &w, &h, &sub, &space) != 0 || w <= 0 || h <= 0)
    return fail(kPreviewUnreadable);
  RgbPicture picture{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), {}};
  picture.pixels.resize(std::size_t(w) * std::size_t(h) * 3);
  // A pitch of 0 means rows of w * 3 bytes with no padding, the layout RgbPicture uses.
  if (tjDecompress2(tj.handle, data, jpeg.size(), picture.pixels.data(), w, 0, h, TJPF_RGB, TJFLAG_ACCURATEDCT) != 0)
    return fail(kPreviewUnreadable);
  return picture;
}

// One pass of a separable triangle filter along rows (horizontal) or columns.
std::vector<float> triangle_pass(const std::vector<float>& in, std::uint32_t in_w, std::uint32_t in_h,
                                 std::uint32_t out_len, bool horizontal) {
  const std::uint32_t in_len = horizontal ? in_w : in_h;
  const std::uint32_t lines = horizontal ? in_h : in_w;
  const double scale = double(out_len) / in_len;
  // When shrinking, the triangle widens to cover all the source pixels that fall into one output
  // pixel. When enlarging it stays at 1, which is plain linear interpolation.
  const double radius = std::max(1.0, 1.0 / scale);
  std::vector<float> out(std::size_t(out_len) * lines * 3);
  std::vector<float> weights;
  for (std::uint32_t o = 0; o < out_len; ++o) {
    // Maps pixel centres, not edges. Going from 4 pixels to 2, output 0 has its centre at 0.5 /
    // 0.5 - 0.5 = 0.5 with radius 2, so it reads sources -1 to 2 with weights 0.25, 0.75, 0.75 and
    // 0.25.
    const double centre = (o + 0.5) / scale - 0.5;
    const auto first = static_cast<std::int64_t>(std::floor(centre - radius + 1));
    const auto last = static_cast<std::int64_t>(std::ceil(centre + radius - 1));
    weights.clear();
    double total = 0;
    for (std::int64_t s = first; s <= last; ++s) {
      double w = std::max(0.0, 1.0 - std::abs(s - centre) / radius);
      weights.push_back(static_cast<float>(w));
      total += w;
    }
    // Makes the weights add up to 1, so that a flat area keeps its brightness. The four above
    // become 0.125, 0.375, 0.375 and 0.125.
    for (auto& w : weights) w = static_cast<float>(w / total);
    for (std::uint32_t line = 0; line < lines; ++line) {
      float acc[3] = {0, 0, 0};
      for (std::int64_t s = first; s <= last; ++s) {
        // Positions beyond the border repeat the edge pixel: source -1 in that example adds its
        // weight to pixel 0.
        auto at = static_cast<std::uint32_t>(std::clamp<std::int64_t>(s, 0, in_len - 1));
        std::size_t idx = horizontal ? (std::size_t(line) * in_w + at) * 3 : (std::size_t(at) * in_w + line) * 3;
        float w = weights[static_cast<std::size_t>(s - first)];
        for (int c = 0; c < 3; ++c) acc[c] += w * in[idx + c];
      }
      std::size_t dst = horizontal ? (std::size_t(line) * out_len + o) * 3 : (std::size_t(o) * in_w + line) * 3;
      for (int c = 0; c < 3; ++c) out[dst + c] = acc[c];
    }
  }
  return out;
}

RgbPicture resize_triangle(const RgbPicture& in, std::uint32_t out_w, std::uint32_t out_h) {
  if (out_w == in.width && out_h == in.height) return in;
  std::vector<float> plane(in.pixels.begin(), in.pixels.end());
  auto rows = triangle_pass(plane, in.width, in.height, out_w, true);
  // The second pass runs on rows that are already out_w wide, so that is its input width. Values
  // stay float between the passes and are rounded only once, at the end.
  auto both = triangle_pass(rows, out_w, in.height, out_h, false);
  RgbPicture out{out_w, out_h, std::vector<std::uint8_t>(both.size())};
  std::transform(both.begin(), both.end(), out.pixels.begin(), clamp_byte);
  return out;
}

Outcome<std::vector<std::uint8_t>> encode_jpeg(const RgbPicture& picture) {
  TjHandle tj{tjInitCompress()};
  if (!tj.handle) return fail(tjGetErrorStr());
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  // With a null buffer and no flags, TurboJPEG allocates the output itself, so it must be released
  // with tjFree on both paths.
  if (tjCompress2(tj.handle, picture.pixels.data(), static_cast<int>(picture.width), 0,
                  static_cast<int>(picture.height), TJPF_RGB, &jpeg, &size, TJSAMP_420, 86, 0) != 0) {
    std::string message = tjGetErrorStr2(tj.handle);
    tjFree(jpeg);
    return fail(message);
  }
  std::vector<std::uint8_t> bytes(jpeg, jpeg + size);
  tjFree(jpeg);
  return bytes;
}

// O_EXCL refuses a name that already exists instead of overwriting it. A failure may leave a
// partial file behind, which the caller removes.
Outcome<void> write_all(const std::string& path, std::span<const std::uint8_t> bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return fail(std::strerror(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that takes no bytes is treated as an I/O error, or the loop could spin forever. The
    // message is built before close, which may change errno.
    if (n <= 0) {
      std::string message = std::strerror(n < 0 ? errno : EIO);
      ::close(fd);
      return fail(message);
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only on close, so its result counts too.
  if (::close(fd) != 0) return fail(std::strerror(errno));
  return {};
}

// The DJI cover art: moov/udta/meta (after its version and flags)/ilst/covr/data.
Outcome<RgbPicture> read_dji_cover(const std::string& video_path) {
  auto file = LUMIVORA_TRY(video::FileSource::open(video_path));
  auto container = LUMIVORA_TRY(video::inspect_video_container(file, file.length()));
  if (!video::inspect_dji_recording(file, file.length(), container, video::video_tracks_with_size(container)))
    return fail(kNoPreview);
  video::ByteView moov(container.moov);
  if (container.moov_header_size > moov.size()) return fail(kNoPreview);
  // The moov bytes start with the box's own header, which must be skipped before the search for
  // child boxes.
  auto meta = video::find_box_path(moov.subspan(container.moov_header_size), container.moov_header_size,
                                   {video::fourcc("udta"), video::fourcc("meta")});
  if (!meta || meta->bytes.size() <= 3) return fail(kNoPreview);
  auto data = video::find_box_path(meta->bytes.subspan(4), meta->base + 4,
                                   {video::fourcc("ilst"), video::fourcc("covr"), video::fourcc("data")});
  // Eight bytes of type and locale come before the picture. Only data with the JPEG start marker
  // FF D8 is accepted; cover art in another format counts as no preview.
  if (!data || data->bytes.size() <= 9 || data->bytes[8] != 0xFF || data->bytes[9] != 0xD8) return fail(kNoPreview);
  return decode_jpeg(data->bytes.subspan(8));
}

}  // namespace

// Expects even sides and at least width * height * 3 / 2 bytes, and checks neither.
RgbPicture nv12_to_rgb(std::span<const std::uint8_t> planes, std::uint32_t width, std::uint32_t height) {
  RgbPicture picture{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 3)};
  const std::uint8_t* y_plane = planes.data();
  const std::uint8_t* uv_plane = planes.data() + std::size_t(width) * height;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const float luma = y_plane[std::size_t(y) * width + x];
      // Each 2x2 block of pixels shares one U and V pair. In a picture 8 wide, pixel x=5, y=3 uses
      // row 1 and column 4 of the chroma plane: U at 12, V at 13.
      const std::size_t uv = std::size_t(y / 2) * width + (x & ~1u);
      const float u = float(uv_plane[uv]) - 128.0f;
      const float v = float(uv_plane[uv + 1]) - 128.0f;
      std::uint8_t* px = &picture.pixels[(std::size_t(y) * width + x) * 3];
      px[0] = clamp_byte(luma + 1.402f * v);
      px[1] = clamp_byte(luma - 0.344136f * u - 0.714136f * v);
      px[2] = clamp_byte(luma + 1.772f * u);
    }
  }
  return picture;
}

Outcome<void> read_insta360_preview(const std::string& video_path, const std::string& destination,
                                    std::uint32_t max_edge) {
  auto file = LUMIVORA_TRY(video::FileSource::open(video_path));
  auto record = LUMIVORA_TRY(video::read_insta360_record(file, file.length(), kPreviewRecord, kPreviewCap));
  if (!record) return fail(kNoPreview);
  const auto& bytes = *record;
  if (bytes.size() < 24) return fail(kPreviewUnreadable);
  const std::uint32_t w = read_le32(bytes.data() + 16), h = read_le32(bytes.data() + 20);
  const bool sides_ok = w >= 1 && h >= 1 && w <= kMaxPreviewSide && h <= kMaxPreviewSide && w % 2 == 0 && h % 2 == 0;
  // The pixels start at byte 40 and must fill the rest exactly, so nv12_to_rgb can't read past the
  // end. A 1920x960 preview needs 2,764,800 + 40 bytes.
  if (!sides_ok || bytes.size() != std::uint64_t(w) * h * 3 / 2 + 40) return fail(kPreviewUnreadable);
  return store_video_preview(nv12_to_rgb(video::ByteView(bytes).subspan(40), w, h), destination, max_edge);
}

Outcome<void> video_preview_image(const std::string& video_path, const std::string& destination,
                                  std::uint32_t max_edge) {
  // Any failure here, even one while storing, leads on to the DJI cover. If both fail, the caller
  // sees the DJI error.
  if (read_insta360_preview(video_path, destination, max_edge)) return {};
  auto cover = LUMIVORA_TRY(read_dji_cover(video_path));
  return store_video_preview(cover, destination, max_edge);
}

Outcome<void> store_video_preview(const RgbPicture& picture, const std::string& destination, std::uint32_t max_edge) {
  const double longer = std::max(picture.width, picture.height);
  // The limit of 1.0 prevents enlarging. For 1920x960 and a max_edge of 512 the scale is 0.2667,
  // which gives 512x256. The lower limit of 1 below keeps a very narrow picture from losing a
  // side.
  const double scale = std::min(max_edge / longer, 1.0);
  const auto w = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(picture.width * scale)));
  const auto h = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(picture.height * scale)));
  auto jpeg = LUMIVORA_TRY(encode_jpeg(resize_triangle(picture, w, h)));
  return write_file_atomically(destination, jpeg);
}

Outcome<void> write_file_atomically(const std::string& destination, std::span<const std::uint8_t> bytes) {
  auto slash = destination.rfind('/');
  std::string name = slash == std::string::npos ? destination : destination.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || !platform::is_valid_utf8(name))
    return fail("The cache path is invalid");
  // Keeps the trailing slash, so the temporary file lands in the destination's own folder; a bare
  // name stays in the working directory.
  std::string folder = slash == std::string::npos ? std::string() : destination.substr(0, slash + 1);
  std::string temporary = folder + "." + name + "." + platform::new_uuid() + ".tmp";
  auto written = write_all(temporary, bytes);
  if (written) written = platform::replace_file_atomically(temporary, destination);
  if (!written) ::unlink(temporary.c_str());
  return written;
}

}  // namespace lumivora::library_video
