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
// After jpeglib.h: the warning a short file raises.
#include <jerror.h>

#include "photo_engine/codecs.h"
#include "photo_engine/written_file.h"
#include "photo_engine/color.h"
#include "photo_engine/exif.h"
#include "photo_engine/jpeg_markers.h"
#include "photo_engine/source_file.h"

namespace lumivora::photo_engine {

namespace {

// The manager has to stay the first member: libjpeg hands back a pointer to it, and on_jpeg_error
// casts that to the whole struct.
struct JpegError {
  jpeg_error_mgr manager{};
  std::jmp_buf jump{};
  char message[JMSG_LENGTH_MAX] = {};
};

// Replaces libjpeg's default handler, which ends the process. libjpeg does not expect this
// function to return, so it stores the text and jumps back to the setjmp in read_jpeg or
// write_jpeg, which then return 0.
void on_jpeg_error(j_common_ptr cinfo) {
  auto* error = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, error->message);
  std::longjmp(error->jump, 1);
}

// Keeps warnings off stderr. Damage that libjpeg can recover from does not stop a decode.
void ignore_jpeg_message(j_common_ptr, int) {}

// Feeds the decompressor from an open file in pieces, so a decode holds one
// small buffer instead of the whole file. 16 KiB keeps the entropy decoder on
// its fast path (it wants a few KiB ahead) and costs a fresh process four
// pages to fault in. The first member is libjpeg's, so its callbacks find
// the rest.
struct DescriptorSource {
  jpeg_source_mgr manager{};
  const SourceFile* file = nullptr;
  // The file position just behind the bytes in the buffer, where the next piece starts.
  std::size_t offset = 0;
  // Borrowed from the same JpegReader, so that a read failure can use its message and its jump.
  JpegError* error = nullptr;
  std::unique_ptr<JOCTET[]> buffer;
  static constexpr std::size_t kPiece = 16 * 1024;
};

// The end of the data, as libjpeg's own memory source marks it: a warning and
// an end-of-image marker, so a short JPEG decodes as far as it goes.
const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

// Nothing to prepare: the buffer count starts at 0, which makes libjpeg ask for the first piece.
void start_pieces(j_decompress_ptr) {}

// The next piece's length, or -1 with the failure's words in the error text.
long read_piece(DescriptorSource& source) {
  auto got = source.file->read_at(source.offset, {source.buffer.get(), DescriptorSource::kPiece});
  if (got) return static_cast<long>(*got);
  // The words are copied into a plain array, cut off if too long. The result object is gone once
  // this function returns, so the longjmp in fill_piece skips no destructor.
  std::snprintf(source.error->message, sizeof source.error->message, "%s", got.error().detail.c_str());
  return -1;
}

boolean fill_piece(j_decompress_ptr cinfo) {
  auto* source = reinterpret_cast<DescriptorSource*>(cinfo->src);
  const long got = read_piece(*source);
  if (got < 0) std::longjmp(source->error->jump, 1);
  if (got == 0) {
    WARNMS(cinfo, JWRN_JPEG_EOF);
    // The offset does not move at the end of the file, so a further request reads nothing again
    // and gets the same marker.
    source->manager.next_input_byte = kEndOfImage;
    source->manager.bytes_in_buffer = 2;
    return TRUE;
  }
  source->offset += static_cast<std::size_t>(got);
  source->manager.next_input_byte = source->buffer.get();
  source->manager.bytes_in_buffer = static_cast<std::size_t>(got);
  return TRUE;
}

void skip_pieces(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  auto* source = reinterpret_cast<DescriptorSource*>(cinfo->src);
  auto skip = static_cast<std::size_t>(count);
  // The skip ends inside the buffer, so no file access is needed.
  if (skip <= source->manager.bytes_in_buffer) {
    source->manager.next_input_byte += skip;
    source->manager.bytes_in_buffer -= skip;
    return;
  }
  // The offset already counts the buffered bytes, so only the rest is added. With 1000 bytes left,
  // an offset of 16384 and a skip of 5000, it moves by 4000 to 20384.
  skip -= source->manager.bytes_in_buffer;
  // A skip beyond the end stops at the file's size, where the next fill supplies the end marker.
  source->offset = std::min(source->file->size(), source->offset + skip);
  // An empty buffer makes libjpeg call fill_piece, which reads at the new offset.
  source->manager.bytes_in_buffer = 0;
}

// The file belongs to the caller, so there is nothing to close.
void end_pieces(j_decompress_ptr) {}

// Must run after jpeg_create_decompress, which clears the struct and with it cinfo.src. The
// decompressor keeps a pointer into source, so both need the same lifetime; JpegReader holds them
// together.
void use_descriptor_source(jpeg_decompress_struct& cinfo, DescriptorSource& source, const SourceFile& file,
                           JpegError& error) {
  source.file = &file;
  source.error = &error;
  source.buffer = std::make_unique_for_overwrite<JOCTET[]>(DescriptorSource::kPiece);
  source.manager.init_source = start_pieces;
  source.manager.fill_input_buffer = fill_piece;
  source.manager.skip_input_data = skip_pieces;
  source.manager.resync_to_restart = jpeg_resync_to_restart;
  source.manager.term_source = end_pieces;
  cinfo.src = &source.manager;
}

// Where a decode reads: bytes in memory, or an open file in pieces.
struct JpegInput {
  std::span<const std::uint8_t> bytes;
  // When set, the file is read and bytes is ignored.
  const SourceFile* file = nullptr;
};

// The decompressor and everything that longjmp must not skip live here, so
// the function that calls setjmp holds no object that changes afterwards.
struct JpegReader {
  JpegError error;
  jpeg_decompress_struct cinfo{};
  // Set once libjpeg has initialised cinfo; before that there is nothing for the destructor to
  // destroy.
  bool created = false;
  std::vector<JpegAppSegment> segments;
  SourceInfo info;
  bool cmyk = false;
  std::vector<std::uint8_t> row;
  std::vector<std::uint8_t> converted;
  std::optional<ColorConverter> cmyk_converter;
  bool adobe = false;
  DescriptorSource pieces;

  ~JpegReader() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

// Runs after the header is read. The segments are gathered first, since the metadata and the Adobe
// check are both taken from them.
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
  // Both sides must reach the target. For 4000 x 3000 and a target of 900 x 675, 1/8 gives 500 x
  // 375, which is too small, and 1/4 gives 1000 x 750, which is taken. If nothing fits, the loop
  // ends with full size set.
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
  // libjpeg turns YCCK into CMYK itself but cannot produce RGBA from either, so those rows are
  // converted in deliver_row.
  reader.cinfo.out_color_space = reader.cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  if (!reader.cmyk) return;
  // CMYK is turned into sRGB here; its profile has then served its purpose.
  if (reader.info.metadata.icc) {
    // Files with an Adobe marker store CMYK inverted. Without a profile, or if no converter can be
    // built, deliver_row falls back to the plain formula.
    reader.cmyk_converter = ColorConverter::to_srgb(
        *reader.info.metadata.icc, reader.adobe ? ColorConverter::Input::InvertedCmyk : ColorConverter::Input::Cmyk);
  }
  // Without this the sink would apply a CMYK profile's handling to pixels that are already sRGB.
  reader.info.metadata.icc.reset();
}

// The pointer refers to one of the reader's row buffers and is valid until the next scanline
// overwrites it.
const std::uint8_t* deliver_row(JpegReader& reader) {
  if (!reader.cmyk) return reader.row.data();
  const std::uint32_t width = reader.cinfo.output_width;
  if (reader.cmyk_converter) reader.cmyk_converter->convert(reader.row.data(), reader.converted.data(), width);
  else naive_cmyk_to_rgba(reader.row.data(), reader.converted.data(), width, reader.adobe);
  return reader.converted.data();
}

// Returns 1 on success and 0 after a libjpeg error, with the text in reader.error. A null plan
// means a probe, and sink is then not used.
int read_jpeg(JpegReader& reader, const JpegInput& input, const TargetPlanner* plan, RowSink* sink) {
  reader.cinfo.err = jpeg_std_error(&reader.error.manager);
  // These overrides follow jpeg_std_error, which fills in all the default handlers.
  reader.error.manager.error_exit = on_jpeg_error;
  reader.error.manager.emit_message = ignore_jpeg_message;
  // Has to come before the first libjpeg call that can raise an error, otherwise on_jpeg_error
  // would jump to a place never set.
  if (setjmp(reader.error.jump) != 0) return 0;
  jpeg_create_decompress(&reader.cinfo);
  reader.created = true;
  if (input.file != nullptr) use_descriptor_source(reader.cinfo, reader.pieces, *input.file, reader.error);
  else jpeg_mem_src(&reader.cinfo, input.bytes.data(), static_cast<unsigned long>(input.bytes.size()));
  // APP1 holds Exif and XMP, APP2 the ICC profile and APP14 the Adobe marker. libjpeg only keeps
  // them if asked before the header is read; 0xFFFF keeps segments of any length whole.
  jpeg_save_markers(&reader.cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_save_markers(&reader.cinfo, JPEG_APP0 + 2, 0xFFFF);
  jpeg_save_markers(&reader.cinfo, JPEG_APP0 + 14, 0xFFFF);
  jpeg_read_header(&reader.cinfo, TRUE);
  collect_header(reader);
  if (plan == nullptr) return 1;

  // Comes before the planner and the sink see the info, because it may remove the profile from it.
  prepare_colour(reader);
  choose_scale(reader, (*plan)(reader.info));
  jpeg_start_decompress(&reader.cinfo);
  const std::uint32_t width = reader.cinfo.output_width;
  // Four bytes per pixel fit both RGBA and CMYK rows.
  reader.row.resize(std::size_t{width} * 4);
  reader.converted.resize(std::size_t{width} * 4);
  sink->begin(reader.info, width, reader.cinfo.output_height, false);
  while (reader.cinfo.output_scanline < reader.cinfo.output_height) {
    JSAMPROW rows[1] = {reader.row.data()};
    if (jpeg_read_scanlines(&reader.cinfo, rows, 1) != 1) break;
    sink->row(deliver_row(reader));
  }
  // After an early break libjpeg raises an error here for the missing lines, so the decode ends as
  // a failure.
  jpeg_finish_decompress(&reader.cinfo);
  return 1;
}

EngineResult<std::unique_ptr<JpegReader>> run_reader(const JpegInput& input, const TargetPlanner* plan, RowSink* sink) {
  // On the heap and outside read_jpeg, so its destructor runs normally after a longjmp.
  auto reader = std::make_unique<JpegReader>();
  if (read_jpeg(*reader, input, plan, sink) == 0) return engine_failure(reader->error.message);
  if (reader->info.width == 0 || reader->info.height == 0) return engine_failure("The JPEG image has no pixels");
  return reader;
}

struct JpegWriter {
  JpegError error;
  jpeg_compress_struct cinfo{};
  bool created = false;
  // Still set in the destructor only when writing failed; on success encode_jpeg has taken it out.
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
  // libjpeg reads four bytes per pixel and ignores the alpha. The colour space has to be set
  // before jpeg_set_defaults, which derives the file's own colour space from it.
  writer.cinfo.input_components = 4;
  writer.cinfo.in_color_space = JCS_EXT_RGBA;
  jpeg_set_defaults(&writer.cinfo);
  // TRUE keeps the quantisation tables within the baseline range, so that any decoder can read
  // them.
  jpeg_set_quality(&writer.cinfo, 92, TRUE);
  // Unit 1 means dots per inch.
  writer.cinfo.density_unit = 1;
  writer.cinfo.X_density = 96;
  writer.cinfo.Y_density = 96;
  writer.cinfo.write_JFIF_header = TRUE;
  jpeg_start_compress(&writer.cinfo, TRUE);
  // Extra markers are only allowed between jpeg_start_compress and the first scanline.
  for (const JpegSegmentPayload& segment : segments) {
    jpeg_write_marker(&writer.cinfo, segment.marker, segment.payload.data(),
                      static_cast<unsigned int>(segment.payload.size()));
  }
  const std::size_t stride = std::size_t{image.width} * 4;
  while (writer.cinfo.next_scanline < writer.cinfo.image_height) {
    // libjpeg's interface takes non-const rows but does not write to them. next_scanline advances
    // with each call and so selects the row.
    JSAMPROW rows[1] = {const_cast<std::uint8_t*>(rgba.data() + writer.cinfo.next_scanline * stride)};
    jpeg_write_scanlines(&writer.cinfo, rows, 1);
  }
  jpeg_finish_compress(&writer.cinfo);
  return 1;
}

}  // namespace

EngineResult<SourceInfo> probe_jpeg(std::span<const std::uint8_t> bytes) {
  auto reader = run_reader({bytes}, nullptr, nullptr);
  if (!reader) return std::unexpected(reader.error());
  // Moved out because the reader is destroyed on return.
  return std::move((*reader)->info);
}

EngineResult<void> decode_jpeg(std::span<const std::uint8_t> bytes, const TargetPlanner& plan, RowSink& sink) {
  auto reader = run_reader({bytes}, &plan, &sink);
  if (!reader) return std::unexpected(reader.error());
  return {};
}

EngineResult<SourceInfo> probe_jpeg_file(const SourceFile& file) {
  auto reader = run_reader({{}, &file}, nullptr, nullptr);
  if (!reader) return std::unexpected(reader.error());
  return std::move((*reader)->info);
}

EngineResult<void> decode_jpeg_file(const SourceFile& file, const TargetPlanner& plan, RowSink& sink) {
  auto reader = run_reader({{}, &file}, &plan, &sink);
  if (!reader) return std::unexpected(reader.error());
  return {};
}

EngineResult<void> encode_jpeg(const std::string& path, const EngineImage& image, std::span<const std::uint8_t> rgba,
                               const OutputMetadata& metadata) {
  // All segments are built and checked for size before the destination is opened, so an oversized
  // block leaves an existing file untouched.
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
  // From here the writer closes the file if encoding fails.
  writer->file = *file;
  if (write_jpeg(*writer, image, rgba, segments) == 0) return engine_failure(writer->error.message);
  // Taking the file out of the writer keeps its destructor from closing it a second time. The
  // result of closing is returned, as buffered data may fail to reach the disk only then.
  return close_written_file(std::exchange(writer->file, nullptr));
}

}  // namespace lumivora::photo_engine
