/*
 * Encodes R, G, B pixels and builds the finished file by placing metadata segments ahead of the
 * encoder's stream. Assembly writes its own SOI, so the encoder's is dropped, along with the APP0
 * that may follow it. The compressed picture data is copied, not encoded again, which lets a
 * caller encode first and add the metadata afterwards. The functions share no state.
 */
#include "insta360_photo/panorama_jpeg.h"

#include <turbojpeg.h>

#include <memory>
#include <string_view>

#include "models/failure.h"

namespace lumivora::panorama_jpeg {

using models::fail;

namespace {

// The explicit length of 29 includes the closing zero byte, which a plain C string conversion
// would drop.
constexpr std::string_view kXmpSignature{"http://ns.adobe.com/xap/1.0/\0", 29};

void put_segment(Bytes& out, std::uint8_t marker, std::string_view head, std::span<const std::uint8_t> body) {
  // The length covers its own two bytes but not the marker, and is written high byte first: 300
  // becomes 0x01 0x2C. Callers keep it within 65535, as higher bits would be lost.
  const std::size_t length = head.size() + body.size() + 2;
  out.push_back(0xFF);
  out.push_back(marker);
  out.push_back(static_cast<std::uint8_t>(length >> 8));
  out.push_back(static_cast<std::uint8_t>(length & 0xFF));
  out.insert(out.end(), head.begin(), head.end());
  out.insert(out.end(), body.begin(), body.end());
}

// Skips the encoder's SOI and, when it fits, the APP0 right after it.
std::span<const std::uint8_t> stream_after_app0(std::span<const std::uint8_t> encoded) {
  if (encoded.size() < 2) return {};
  auto rest = encoded.subspan(2);
  if (rest.size() >= 4 && rest[0] == 0xFF && rest[1] == 0xE0) {
    // Two more than the stored length, for the marker itself: a length of 16 skips 18 bytes.
    const std::size_t skip = ((std::size_t{rest[2]} << 8) | rest[3]) + 2;
    if (skip <= rest.size()) rest = rest.subspan(skip);
  }
  return rest;
}

struct CompressorDeleter {
  void operator()(void* handle) const { tjDestroy(handle); }
};

}  // namespace

std::string gpano_xmp_packet(std::uint32_t width, std::uint32_t height) {
  const std::string w = std::to_string(width), h = std::to_string(height);
  // The cropped area equals the full panorama and starts at 0, 0, which tells viewers that the
  // picture covers the whole sphere.
  return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
         "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
         "<rdf:Description rdf:about=\"\" xmlns:GPano=\"http://ns.google.com/photos/1.0/panorama/\""
         " GPano:UsePanoramaViewer=\"True\" GPano:ProjectionType=\"equirectangular\""
         " GPano:FullPanoWidthPixels=\"" +
         w + "\" GPano:FullPanoHeightPixels=\"" + h +
         "\""
         " GPano:CroppedAreaImageWidthPixels=\"" +
         w + "\" GPano:CroppedAreaImageHeightPixels=\"" + h +
         "\""
         " GPano:CroppedAreaLeftPixels=\"0\" GPano:CroppedAreaTopPixels=\"0\""
         " GPano:StitchingSoftware=\"Lumivora\"/>"
         "</rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
}

Outcome<Bytes> encode_rgb_jpeg(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                               int quality) {
  std::unique_ptr<void, CompressorDeleter> handle(tjInitCompress());
  if (!handle) return fail(tjGetErrorStr2(nullptr));
  // The encoder gets a bare pointer without a length, so a buffer that is too short must be
  // refused here.
  if (width == 0 || height == 0 || pixels.size() < std::size_t{width} * height * 3)
    return fail("The picture to encode is empty");
  // A null buffer makes TurboJPEG allocate the output itself, so it has to be released with tjFree
  // on both paths below.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const int status =
      tjCompress2(handle.get(), pixels.data(), static_cast<int>(width), static_cast<int>(width) * 3,
                  static_cast<int>(height), TJPF_RGB, &buffer, &size, TJSAMP_420, quality, TJFLAG_ACCURATEDCT);
  if (status != 0) {
    // Copied while the handle is still alive, since the library owns the text.
    std::string message = tjGetErrorStr2(handle.get());
    tjFree(buffer);
    return fail(message);
  }
  Bytes out(buffer, buffer + size);
  tjFree(buffer);
  return out;
}

Outcome<Bytes> encode_panorama_jpeg(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                                    int quality) {
  auto encoded = encode_rgb_jpeg(pixels, width, height, quality);
  if (!encoded) return encoded;
  return assemble_panorama_jpeg(*encoded, {}, width, height);
}

Bytes assemble_panorama_jpeg(std::span<const std::uint8_t> encoded, const JpegMetadataSegments& segments,
                             std::uint32_t width, std::uint32_t height) {
  const std::string packet = gpano_xmp_packet(width, height);
  const auto stream = stream_after_app0(encoded);
  Bytes out;
  out.reserve(encoded.size() + packet.size() + 65536);
  out.push_back(0xFF);
  out.push_back(0xD8);
  // The 8 is the 6-byte signature plus the 2-byte length. Exif above 65527 bytes can't fit one
  // segment and is left out; the panorama is still written.
  if (segments.exif && segments.exif->size() + 8 <= 65535)
    put_segment(out, 0xE1, std::string_view("Exif\0\0", 6), *segments.exif);
  // Here 31 is the 29-byte signature plus the length.
  if (packet.size() + 31 <= 65535)
    put_segment(out, 0xE1, kXmpSignature,
                std::span(reinterpret_cast<const std::uint8_t*>(packet.data()), packet.size()));
  // The payloads already begin with their own marker, hence the empty head. File order is kept
  // because a large profile can span several segments.
  for (const Bytes& icc : segments.icc_segments)
    if (icc.size() + 2 <= 65535) put_segment(out, 0xE2, {}, icc);
  out.insert(out.end(), stream.begin(), stream.end());
  return out;
}

}  // namespace lumivora::panorama_jpeg
