/*
 * Turns a photo file into an upright sRGB image in memory and writes such images out as JPEG or
 * PNG. The leading bytes choose the codec; a JPEG is read in pieces, the other formats as a whole.
 * During a decode the codec drives one DecodeSink: the planner gets the header and sets the target
 * size, begin sets up conversion and reduction, row takes the lines, and finish hands over the
 * image after the codec has succeeded. Pixels are held as sRGB while an RGB source profile travels
 * beside them, so that encoding can convert back into it.
 */
#include "photo_engine/image_io.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "photo_engine/area_resampler.h"
#include "photo_engine/color.h"
#include "photo_engine/exif.h"
#include "photo_engine/source_file.h"
#include "photo_engine/orientation.h"
#include "photo_engine/xmp.h"

namespace lumivora::photo_engine {

namespace {

using Decoder = EngineResult<void> (*)(std::span<const std::uint8_t>, const TargetPlanner&, RowSink&);
using Prober = EngineResult<SourceInfo> (*)(std::span<const std::uint8_t>);

struct Codec {
  Prober probe;
  Decoder decode;
};

EngineResult<Codec> codec_for(std::span<const std::uint8_t> bytes) {
  switch (sniff_format(bytes)) {
    case FileFormat::Jpeg:
      return Codec{probe_jpeg, decode_jpeg};
    case FileFormat::Png:
      return Codec{probe_png, decode_png};
    case FileFormat::Webp:
      return Codec{probe_webp, decode_webp};
    case FileFormat::Heif:
      return Codec{probe_heif, decode_heif};
    case FileFormat::Unknown:
      break;
  }
  return engine_failure("The file is not a JPEG, PNG, WebP or HEIF image");
}

// A JPEG is read from the open file in pieces (a probe reads only its header
// segments); the other formats' decoders take the whole file.
EngineResult<SourceInfo> probe_file(SourceFile& file) {
  if (sniff_format(file.head()) == FileFormat::Jpeg) return probe_jpeg_file(file);
  auto bytes = file.whole();
  if (!bytes) return std::unexpected(bytes.error());
  auto codec = codec_for(*bytes);
  if (!codec) return std::unexpected(codec.error());
  return codec->probe(*bytes);
}

EngineResult<void> decode_file(SourceFile& file, const TargetPlanner& planner, RowSink& sink) {
  if (sniff_format(file.head()) == FileFormat::Jpeg) return decode_jpeg_file(file, planner, sink);
  auto bytes = file.whole();
  if (!bytes) return std::unexpected(bytes.error());
  auto codec = codec_for(*bytes);
  if (!codec) return std::unexpected(codec.error());
  return codec->decode(*bytes, planner, sink);
}

// Collects the decoded rows: converts them to sRGB and reduces them to the
// planned size in stored orientation.
class DecodeSink final : public RowSink {
 public:
  // The limit applies to the upright image, but rows arrive in stored orientation, so the sides
  // are swapped back for the target. A stored 4000 x 3000 photo with a quarter turn is 3000 x 4000
  // upright; an edge of 1000 fits it to 750 x 1000, and the target becomes 1000 x 750.
  DecodeTarget plan(const SourceInfo& info, std::uint32_t max_edge) {
    const OrientedSize size = fit_within_edge(info.oriented_width(), info.oriented_height(), max_edge);
    target_ = info.swaps_sides() ? DecodeTarget{size.height, size.width} : DecodeTarget{size.width, size.height};
    return target_;
  }

  // Needs plan to have run, as it reads target_. The row size is what the codec really delivers,
  // which may already be smaller than the size in info.
  void begin(const SourceInfo& info, std::uint32_t row_width, std::uint32_t row_count, bool has_alpha) override {
    orientation_ = info.effective_orientation();
    // The smaller of both sides is taken, so the resampler only ever reduces or keeps the size.
    const std::uint32_t out_w = std::min(target_.width, row_width);
    const std::uint32_t out_h = std::min(target_.height, row_count);
    resampler_.emplace(row_width, row_count, out_w, out_h, has_alpha);
    out_width_ = out_w;
    out_height_ = out_h;
    if (info.metadata.icc && profiles_equal(info.metadata.icc.get(), &srgb_profile())) {
      // Our own sRGB profile: its transform to sRGB gives every RGBA value back
      // unchanged (tested on all of them), and building it costs more than a
      // thumbnail's whole resize.
      profile_ = info.metadata.icc;
    } else if (info.metadata.icc) {
      // Profiles of any other colour space are passed over, and the pixels are then taken as they
      // come.
      const ProfileSpace space = profile_space(*info.metadata.icc);
      if (space == ProfileSpace::Rgb || space == ProfileSpace::Gray) {
        // The result may be empty when no transform can be built. Then profile_ stays null too, so
        // the pixels count as sRGB both here and when they are written.
        converter_ = ColorConverter::to_srgb(*info.metadata.icc, ColorConverter::Input::Rgba);
      }
      // Only an RGB profile can take the pixels back when they are written.
      if (converter_ && space == ProfileSpace::Rgb) profile_ = info.metadata.icc;
    }
    if (converter_) converted_.resize(std::size_t{row_width} * 4);
    row_width_ = row_width;
  }

  // Converts before reducing, so the resampler averages sRGB values. The caller's row is left
  // unchanged, as the result goes to converted_.
  void row(const std::uint8_t* rgba) override {
    if (converter_) {
      converter_->convert(rgba, converted_.data(), row_width_);
      rgba = converted_.data();
    }
    resampler_->push_row(rgba);
  }

  EngineResult<EngineImage> finish() {
    // An empty resampler means that begin was never called.
    if (!resampler_) return engine_failure("The decoder delivered no pixels");
    EngineImage image;
    image.width = out_width_;
    image.height = out_height_;
    // Moves the pixels out of the resampler, so finish can be called once per decode.
    image.pixels = std::move(resampler_->result());
    image.source_profile = profile_;
    // Turning comes last because rows were reduced in stored order, and it then has only the
    // reduced pixels to move.
    apply_orientation(image, orientation_);
    return image;
  }

 private:
  DecodeTarget target_;
  std::optional<AreaResampler> resampler_;
  std::optional<ColorConverter> converter_;
  // Null when the image is to be written as sRGB.
  std::shared_ptr<const IccProfile> profile_;
  // Scratch space for one row; stays empty without a converter.
  std::vector<std::uint8_t> converted_;
  std::uint32_t row_width_ = 0, out_width_ = 0, out_height_ = 0;
  std::uint16_t orientation_ = 1;
};

// The pixels converted back into the image's source profile; empty when the
// image's own pixels are to be written.
std::vector<std::uint8_t> pixels_for_profile(const EngineImage& image) {
  std::vector<std::uint8_t> out;
  if (!image.source_profile || profiles_equal(image.source_profile.get(), &srgb_profile())) return out;
  if (auto converter = ColorConverter::from_srgb(*image.source_profile)) {
    out.resize(image.pixels.size());
    // Widened first, so that a large width times 4 does not overflow 32 bits.
    const std::size_t stride = std::size_t{image.width} * 4;
    for (std::uint32_t y = 0; y < image.height; ++y) {
      converter->convert(image.pixels.data() + y * stride, out.data() + y * stride, image.width);
    }
  }
  return out;
}

EngineResult<OutputMetadata> jpeg_metadata(const SourceInfo& source, const EngineImage& image, bool counts_as_srgb) {
  OutputMetadata metadata;
  // Both sizes are upright ones: the source's after its orientation, and the image's as it will be
  // written.
  const XmpResize resize{source.oriented_width(), source.oriented_height(), image.width, image.height};
  for (const std::string& packet : source.metadata.xmp_packets) {
    metadata.xmp_packets.push_back(rewrite_xmp_packet(packet, resize));
  }
  std::optional<ExifDirectories> exif;
  // Only the first Exif block is copied from.
  if (!source.metadata.exif_blocks.empty()) exif = parse_exif(source.metadata.exif_blocks.front());
  // A source without usable Exif passes null and still gets the fresh tags. The limit follows from
  // the JPEG segment: its length field reaches 65535 and counts its own 2 bytes, and the 6-byte
  // Exif identifier leaves 65527.
  auto tiff = build_output_exif(exif ? &*exif : nullptr, {image.width, image.height, counts_as_srgb}, 65527);
  if (!tiff) return engine_failure("The copied Exif tags do not fit in a JPEG segment");
  metadata.exif_tiff = std::move(*tiff);
  return metadata;
}

}  // namespace

FileFormat sniff_format(std::span<const std::uint8_t> bytes) {
  // The length is checked before the comparison, so a file shorter than a signature simply does
  // not match.
  auto at = [&](std::size_t offset, std::string_view text) {
    return bytes.size() >= offset + text.size() && std::memcmp(bytes.data() + offset, text.data(), text.size()) == 0;
  };
  if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) return FileFormat::Jpeg;
  if (at(0, "\x89PNG\r\n\x1a\n")) return FileFormat::Png;
  // Bytes 4 to 7 hold the RIFF size, which differs from file to file and is not compared.
  if (at(0, "RIFF") && at(8, "WEBP")) return FileFormat::Webp;
  // The first box's type follows its 4-byte size. Other files of the same container family, such
  // as MP4, start this way too; the HEIF codec has to turn those down.
  if (at(4, "ftyp")) return FileFormat::Heif;
  return FileFormat::Unknown;
}

OrientedSize fit_within_edge(std::uint32_t width, std::uint32_t height, std::uint32_t max_edge) {
  const std::uint32_t limit = (max_edge == 0 || max_edge > kLargestDecodedEdge) ? kLargestDecodedEdge : max_edge;
  // Returning here is what prevents enlarging: below this line at least one side is over the limit
  // and the scale is under 1.
  if (width <= limit && height <= limit) return {width, height};
  // The tighter side decides. For 6000 x 4000 and a limit of 1000 the scale is 1/6, giving 1000 x
  // 667. For 10000 x 3 and a limit of 100 the height would round to 0 and is raised to 1.
  const double scale = std::min(static_cast<double>(limit) / height, static_cast<double>(limit) / width);
  return {static_cast<std::uint32_t>(std::max<long long>(1, std::llround(scale * width))),
          static_cast<std::uint32_t>(std::max<long long>(1, std::llround(scale * height)))};
}

void round_trip_through_source_profile(EngineImage& image) {
  if (!image.source_profile || profiles_equal(image.source_profile.get(), &srgb_profile())) return;
  // As the encoder converts into the profile and a decode of the file converts back, each only where it can.
  const auto into = ColorConverter::from_srgb(*image.source_profile);
  const auto back = ColorConverter::to_srgb(*image.source_profile, ColorConverter::Input::Rgba);
  // One row in the profile's 8-bit values. Passing through it brings in the same rounding and lost
  // colours as a written file would.
  std::vector<std::uint8_t> row(std::size_t{image.width} * 4);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    std::uint8_t* pixels = image.pixels.data() + std::size_t{y} * row.size();
    if (into) into->convert(pixels, row.data(), image.width);
    else std::memcpy(row.data(), pixels, row.size());
    if (back) back->convert(row.data(), pixels, image.width);
    else std::memcpy(pixels, row.data(), row.size());
  }
}

EngineResult<SourceInfo> read_source_info(const std::string& path) {
  auto file = SourceFile::open(path);
  if (!file) return std::unexpected(file.error());
  auto info = probe_file(*file);
  // Covers every format in one place, whether or not its prober checks the size itself.
  if (info && (info->width == 0 || info->height == 0)) return engine_failure("The image has no pixels");
  return info;
}

EngineResult<EngineImage> decode_image_file(const std::string& path, std::uint32_t max_edge) {
  auto file = SourceFile::open(path);
  if (!file) return std::unexpected(file.error());
  DecodeSink sink;
  // The planner refers to the sink and max_edge on this stack frame, so it must not be kept beyond
  // the decode.
  const TargetPlanner planner = [&](const SourceInfo& info) { return sink.plan(info, max_edge); };
  // On failure the rows collected so far are dropped with the sink; no partial image is returned.
  if (auto decoded = decode_file(*file, planner, sink); !decoded) return std::unexpected(decoded.error());
  return sink.finish();
}

EngineResult<void> encode_image_file(const std::string& destination, const std::optional<std::string>& metadata_source,
                                     OutputFormat format, const EngineImage& image) {
  // The pixel count must match the size exactly, because the encoders step through the rows by
  // width and height alone.
  if (destination.empty() || image.width == 0 || image.height == 0 || image.pixels.size() != image.byte_count()) {
    return engine_failure("The image to encode is invalid");
  }
  std::optional<SourceInfo> source;
  if (metadata_source) {
    auto info = read_source_info(*metadata_source);
    if (!info) return engine_failure("The metadata source could not be read: " + info.error().detail);
    source = std::move(*info);
  }
  const IccProfile& embed = image.source_profile ? *image.source_profile : srgb_profile();
  if (embed.empty()) return engine_failure("No sRGB colour profile is available");
  const bool counts_as_srgb = !image.source_profile || profiles_equal(image.source_profile.get(), &srgb_profile());
  const std::vector<std::uint8_t> converted = pixels_for_profile(image);
  // A view of one of two buffers, both of which have to live until the encoder returns.
  const std::span<const std::uint8_t> pixels =
      converted.empty() ? std::span<const std::uint8_t>(image.pixels) : converted;
  if (format == OutputFormat::Png) return encode_png(destination, image, pixels, embed);

  OutputMetadata metadata;
  if (source) {
    auto built = jpeg_metadata(*source, image, counts_as_srgb);
    if (!built) return std::unexpected(built.error());
    metadata = std::move(*built);
  }
  // Set after the assignment above, which would otherwise overwrite it. The pointer is borrowed
  // from the image or from the shared sRGB profile.
  metadata.icc = &embed;
  return encode_jpeg(destination, image, pixels, metadata);
}

}  // namespace lumivora::photo_engine
