// JPEG through libjpeg-turbo's libjpeg API: scanline decoding with DCT-domain
// scaling, markers saved for our own Exif/XMP/ICC code, and encoding with
// our segments written after the JFIF header.
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include "photo_engine/codecs.h"
#include "photo_engine/written_file.h"
#include "photo_engine/color.h"
#include "photo_engine/exif.h"
#include "photo_engine/jpeg_markers.h"

namespace lumivora::photo_engine {

namespace {

struct JpegError {
  jpeg_error_mgr manager{};
  std::jmp_buf jump{};
  char message[JMSG_LENGTH_MAX] = {};
};

void on_jpeg_error(j_common_ptr cinfo) {
  auto* error = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, error->message);
  std::longjmp(error->jump, 1);
}

void ignore_jpeg_message(j_common_ptr, int) {}

// The decompressor and everything that longjmp must not skip live here, so
// the function that calls setjmp holds no object that changes afterwards.
struct JpegReader {
  JpegError error;
  jpeg_decompress_struct cinfo{};
  bool created = false;
  std::vector<JpegAppSegment> segments;
  SourceInfo info;
  bool cmyk = false;
  std::vector<std::uint8_t> row;
  std::vector<std::uint8_t> converted;
  std::optional<ColorConverter> cmyk_converter;
  bool adobe = false;

  ~JpegReader() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

void collect_header(JpegReader& reader) {
  for (jpeg_saved_marker_ptr m = reader.cinfo.marker_list; m != nullptr; m = m->next) {
    reader.segments.push_back({static_cast<std::uint8_t>(m->marker), {m->data, m->data_length}});
  }
  reader.info.width = reader.cinfo.image_width;
  reader.info.height = reader.cinfo.image_height;
  reader.info.metadata = read_jpeg_metadata(reader.segments);
  std::vector<std::span<const std::uint8_t>> blocks(reader.info.metadata.exif_blocks.begin(),
                                                    reader.info.metadata.exif_blocks.end());
  reader.info.orientation = exif_orientation(blocks);
  reader.adobe = jpeg_has_adobe_marker(reader.segments);
}

// The strongest DCT-domain reduction (1/8, 1/4, 1/2) that still delivers at
// least the target; the area reducer does the rest.
void choose_scale(JpegReader& reader, const DecodeTarget& target) {
  for (unsigned denominator : {8u, 4u, 2u, 1u}) {
    reader.cinfo.scale_num = 1;
    reader.cinfo.scale_denom = denominator;
    jpeg_calc_output_dimensions(&reader.cinfo);
    if (reader.cinfo.output_width >= target.width && reader.cinfo.output_height >= target.height) return;
  }
}

void prepare_colour(JpegReader& reader) {
  const J_COLOR_SPACE space = reader.cinfo.jpeg_color_space;
  reader.cmyk = space == JCS_CMYK || space == JCS_YCCK;
  reader.cinfo.out_color_space = reader.cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  if (!reader.cmyk) return;
  // CMYK is turned into sRGB here; its profile has then served its purpose.
  if (reader.info.metadata.icc) {
    reader.cmyk_converter = ColorConverter::to_srgb(
        *reader.info.metadata.icc, reader.adobe ? ColorConverter::Input::InvertedCmyk : ColorConverter::Input::Cmyk);
  }
  reader.info.metadata.icc.reset();
}

const std::uint8_t* deliver_row(JpegReader& reader) {
  if (!reader.cmyk) return reader.row.data();
  const std::uint32_t width = reader.cinfo.output_width;
  if (reader.cmyk_converter) reader.cmyk_converter->convert(reader.row.data(), reader.converted.data(), width);
  else naive_cmyk_to_rgba(reader.row.data(), reader.converted.data(), width, reader.adobe);
  return reader.converted.data();
}

int read_jpeg(JpegReader& reader, std::span<const std::uint8_t> bytes, const TargetPlanner* plan, RowSink* sink) {
  reader.cinfo.err = jpeg_std_error(&reader.error.manager);
  reader.error.manager.error_exit = on_jpeg_error;
  reader.error.manager.emit_message = ignore_jpeg_message;
  if (setjmp(reader.error.jump) != 0) return 0;
  jpeg_create_decompress(&reader.cinfo);
  reader.created = true;
  jpeg_mem_src(&reader.cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_save_markers(&reader.cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_save_markers(&reader.cinfo, JPEG_APP0 + 2, 0xFFFF);
  jpeg_save_markers(&reader.cinfo, JPEG_APP0 + 14, 0xFFFF);
  jpeg_read_header(&reader.cinfo, TRUE);
  collect_header(reader);
  if (plan == nullptr) return 1;

  prepare_colour(reader);
  choose_scale(reader, (*plan)(reader.info));
  jpeg_start_decompress(&reader.cinfo);
  const std::uint32_t width = reader.cinfo.output_width;
  reader.row.resize(std::size_t{width} * 4);
  reader.converted.resize(std::size_t{width} * 4);
  sink->begin(reader.info, width, reader.cinfo.output_height, false);
  while (reader.cinfo.output_scanline < reader.cinfo.output_height) {
    JSAMPROW rows[1] = {reader.row.data()};
    if (jpeg_read_scanlines(&reader.cinfo, rows, 1) != 1) break;
    sink->row(deliver_row(reader));
  }
  jpeg_finish_decompress(&reader.cinfo);
  return 1;
}

EngineResult<std::unique_ptr<JpegReader>> run_reader(std::span<const std::uint8_t> bytes, const TargetPlanner* plan,
                                                     RowSink* sink) {
  auto reader = std::make_unique<JpegReader>();
  if (read_jpeg(*reader, bytes, plan, sink) == 0) return engine_failure(reader->error.message);
  if (reader->info.width == 0 || reader->info.height == 0) return engine_failure("The JPEG image has no pixels");
  return reader;
}

struct JpegWriter {
  JpegError error;
  jpeg_compress_struct cinfo{};
  bool created = false;
  std::FILE* file = nullptr;
  std::vector<std::uint8_t> row;
  ~JpegWriter() {
    if (created) jpeg_destroy_compress(&cinfo);
    if (file != nullptr) std::fclose(file);
  }
};

int write_jpeg(JpegWriter& writer, const EngineImage& image, std::span<const std::uint8_t> rgba,
               const std::vector<JpegSegmentPayload>& segments) {
  writer.cinfo.err = jpeg_std_error(&writer.error.manager);
  writer.error.manager.error_exit = on_jpeg_error;
  writer.error.manager.emit_message = ignore_jpeg_message;
  if (setjmp(writer.error.jump) != 0) return 0;
  jpeg_create_compress(&writer.cinfo);
  writer.created = true;
  jpeg_stdio_dest(&writer.cinfo, writer.file);
  writer.cinfo.image_width = image.width;
  writer.cinfo.image_height = image.height;
  writer.cinfo.input_components = 4;
  writer.cinfo.in_color_space = JCS_EXT_RGBA;
  jpeg_set_defaults(&writer.cinfo);
  jpeg_set_quality(&writer.cinfo, 92, TRUE);
  writer.cinfo.density_unit = 1;
  writer.cinfo.X_density = 96;
  writer.cinfo.Y_density = 96;
  writer.cinfo.write_JFIF_header = TRUE;
  jpeg_start_compress(&writer.cinfo, TRUE);
  for (const JpegSegmentPayload& segment : segments) {
    jpeg_write_marker(&writer.cinfo, segment.marker, segment.payload.data(),
                      static_cast<unsigned int>(segment.payload.size()));
  }
  const std::size_t stride = std::size_t{image.width} * 4;
  while (writer.cinfo.next_scanline < writer.cinfo.image_height) {
    JSAMPROW rows[1] = {const_cast<std::uint8_t*>(rgba.data() + writer.cinfo.next_scanline * stride)};
    jpeg_write_scanlines(&writer.cinfo, rows, 1);
  }
  jpeg_finish_compress(&writer.cinfo);
  return 1;
}

}  // namespace

EngineResult<SourceInfo> probe_jpeg(std::span<const std::uint8_t> bytes) {
  auto reader = run_reader(bytes, nullptr, nullptr);
  if (!reader) return std::unexpected(reader.error());
  return std::move((*reader)->info);
}

EngineResult<void> decode_jpeg(std::span<const std::uint8_t> bytes, const TargetPlanner& plan, RowSink& sink) {
  auto reader = run_reader(bytes, &plan, &sink);
  if (!reader) return std::unexpected(reader.error());
  return {};
}

EngineResult<void> encode_jpeg(const std::string& path, const EngineImage& image, std::span<const std::uint8_t> rgba,
                               const OutputMetadata& metadata) {
  std::vector<JpegSegmentPayload> segments;
  if (!metadata.exif_tiff.empty()) {
    auto exif = exif_segment(metadata.exif_tiff);
    if (exif.empty()) return engine_failure("The Exif block is too large for a JPEG segment");
    segments.insert(segments.end(), exif.begin(), exif.end());
  }
  for (const std::string& packet : metadata.xmp_packets) {
    auto xmp = xmp_segment(packet);
    if (xmp.empty()) return engine_failure("An XMP block is too large for a JPEG segment");
    segments.insert(segments.end(), xmp.begin(), xmp.end());
  }
  if (metadata.icc != nullptr) {
    auto icc = icc_segments(*metadata.icc);
    if (icc.empty()) return engine_failure("The colour profile is too large for a JPEG file");
    segments.insert(segments.end(), icc.begin(), icc.end());
  }
  auto writer = std::make_unique<JpegWriter>();
  auto file = open_for_writing(path);
  if (!file) return std::unexpected(file.error());
  writer->file = *file;
  if (write_jpeg(*writer, image, rgba, segments) == 0) return engine_failure(writer->error.message);
  return close_written_file(std::exchange(writer->file, nullptr));
}

}  // namespace lumivora::photo_engine
