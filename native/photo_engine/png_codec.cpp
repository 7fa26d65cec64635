// PNG through libpng: 8-bit RGBA rows (palettes, grey, 16-bit and tRNS
// expanded), with the iCCP profile, the eXIf block and the XMP text read for
// our own code.
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "photo_engine/codecs.h"
#include "photo_engine/written_file.h"
#include "photo_engine/exif.h"

namespace lumivora::photo_engine {

namespace {

struct PngMemory {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
};

struct PngState {
  std::string message;
};

// libpng requires an error handler that does not return. The message is stored first, then the
// jump lands at the setjmp in read_png or write_png, whose 0 makes the caller turn that message
// into an engine failure.
void on_png_error(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngState*>(png_get_error_ptr(png));
  state->message = message != nullptr ? message : "PNG error";
  png_longjmp(png, 1);
}

void ignore_png_warning(png_structp, png_const_charp) {}

void read_from_memory(png_structp png, png_bytep out, png_size_t length) {
  auto* memory = static_cast<PngMemory*>(png_get_io_ptr(png));
  // libpng expects exactly `length` bytes, so a shorter rest is an error and nothing is copied.
  // With 100 bytes and `at` at 96, a request for 8 finds 4 left and fails.
  if (memory->bytes.size() - memory->at < length) png_error(png, "The PNG file is truncated");
  std::memcpy(out, memory->bytes.data() + memory->at, length);
  memory->at += length;
}

// Buffers and handles live here, not as locals of read_png, because a longjmp out of libpng skips
// that frame's destructors. run_png owns the object, so it is freed on success and failure alike.
struct PngReader {
  PngState state;
  PngMemory memory;
  png_structp png = nullptr;
  png_infop info_ptr = nullptr;
  SourceInfo info;
  bool has_alpha = false;
  std::vector<std::uint8_t> row;
  std::vector<std::uint8_t> whole;  // interlaced images need every pass
  ~PngReader() { png_destroy_read_struct(&png, info_ptr != nullptr ? &info_ptr : nullptr, nullptr); }
};

// Runs after png_read_info and before any row is read. The pointers libpng hands out belong to its
// own structs, which die with the reader, so each block is copied.
void collect_png_metadata(PngReader& reader) {
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 profile_length = 0;
  if (png_get_iCCP(reader.png, reader.info_ptr, &name, &compression, &profile, &profile_length) != 0 &&
      profile_length > 0) {
    reader.info.metadata.icc = std::make_shared<IccProfile>(profile, profile + profile_length);
  }
  png_uint_32 exif_length = 0;
  png_bytep exif = nullptr;
  if (png_get_eXIf_1(reader.png, reader.info_ptr, &exif_length, &exif) != 0 && exif_length > 0) {
    reader.info.metadata.exif_blocks.emplace_back(exif, exif + exif_length);
    reader.info.orientation = exif_orientation(reader.info.metadata.exif_blocks.back());
  }
  png_textp texts = nullptr;
  int text_count = 0;
  if (png_get_text(reader.png, reader.info_ptr, &texts, &text_count) > 0) {
    for (int i = 0; i < text_count; ++i) {
      if (std::strcmp(texts[i].key, "XML:com.adobe.xmp") == 0 && texts[i].text != nullptr) {
        // iTXt entries have compression 1 or 2 and keep their length in itxt_length, with
        // text_length 0; tEXt and zTXt entries have -1 or 0 and use text_length.
        const std::size_t length = texts[i].compression >= 1 ? texts[i].itxt_length : texts[i].text_length;
        reader.info.metadata.xmp_packets.emplace_back(texts[i].text, length);
      }
    }
  }
}

void set_rgba_transforms(PngReader& reader) {
  const int colour = png_get_color_type(reader.png, reader.info_ptr);
  // Taken before png_read_update_info, after which the info describes the RGBA output and would
  // report alpha for opaque pictures too.
  reader.has_alpha =
      (colour & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(reader.png, reader.info_ptr, PNG_INFO_tRNS) != 0;
  png_set_expand(reader.png);
  png_set_scale_16(reader.png);
  // Palette images carry the colour bit and become RGB through png_set_expand, so only grey needs
  // this. The 0xFF alpha below is added only where the expanded row has none, giving four bytes
  // per pixel.
  if ((colour & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(reader.png);
  png_set_add_alpha(reader.png, 0xFF, PNG_FILLER_AFTER);
}

// Returns 1 on success, or 0 with state.message set. A null plan stops after the header, and only
// then may `sink` be null.
int read_png(PngReader& reader, const TargetPlanner* plan, RowSink* sink) {
  reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader.state, on_png_error, ignore_png_warning);
  if (reader.png == nullptr) {
    reader.state.message = "libpng could not start";
    return 0;
  }
  reader.info_ptr = png_create_info_struct(reader.png);
  if (reader.info_ptr == nullptr) {
    reader.state.message = "libpng could not start";
    return 0;
  }
  // Must follow the creation of the structs and precede the first read, so that every later libpng
  // error has a live frame to return to.
  if (setjmp(png_jmpbuf(reader.png)) != 0) return 0;
  png_set_read_fn(reader.png, &reader.memory, read_from_memory);
  // Raises libpng's default limit of one million pixels per side to the largest side PNG allows,
  // 2^31 - 1.
  png_set_user_limits(reader.png, 0x7FFFFFFF, 0x7FFFFFFF);
  png_read_info(reader.png, reader.info_ptr);
  reader.info.width = png_get_image_width(reader.png, reader.info_ptr);
  reader.info.height = png_get_image_height(reader.png, reader.info_ptr);
  collect_png_metadata(reader);
  if (plan == nullptr) return 1;

  (void)(*plan)(reader.info);  // PNG rows come at full size; the sink reduces them.
  set_rgba_transforms(reader);
  // Gives 7 for Adam7 images and 1 otherwise. It has to be set before png_read_update_info fixes
  // the row layout.
  const int passes = png_set_interlace_handling(reader.png);
  png_read_update_info(reader.png, reader.info_ptr);
  const std::size_t stride = std::size_t{reader.info.width} * 4;
  sink->begin(reader.info, reader.info.width, reader.info.height, reader.has_alpha);
  if (passes > 1) {
    // Each pass adds only some pixels to what the buffer already holds, so every pass must get the
    // same rows and none goes to the sink before the last pass. A 4000 x 3000 image needs 16000 *
    // 3000 = 48,000,000 bytes here.
    reader.whole.resize(stride * reader.info.height);
    for (int pass = 0; pass < passes; ++pass) {
      for (std::uint32_t y = 0; y < reader.info.height; ++y)
        png_read_row(reader.png, reader.whole.data() + y * stride, nullptr);
    }
    for (std::uint32_t y = 0; y < reader.info.height; ++y) sink->row(reader.whole.data() + y * stride);
  } else {
    // One buffer serves all rows, so the sink must finish with a row before it returns.
    reader.row.resize(stride);
    for (std::uint32_t y = 0; y < reader.info.height; ++y) {
      png_read_row(reader.png, reader.row.data(), nullptr);
      sink->row(reader.row.data());
    }
  }
  return 1;
}

EngineResult<std::unique_ptr<PngReader>> run_png(std::span<const std::uint8_t> bytes, const TargetPlanner* plan,
                                                 RowSink* sink) {
  auto reader = std::make_unique<PngReader>();
  reader->memory.bytes = bytes;
  if (read_png(*reader, plan, sink) == 0) return engine_failure(reader->state.message);
  if (reader->info.width == 0 || reader->info.height == 0) return engine_failure("The PNG image has no pixels");
  return reader;
}

struct PngWriter {
  PngState state;
  std::FILE* file = nullptr;
  png_structp png = nullptr;
  png_infop info_ptr = nullptr;
  ~PngWriter() {
    png_destroy_write_struct(&png, info_ptr != nullptr ? &info_ptr : nullptr);
    if (file != nullptr) std::fclose(file);
  }
};

// `rgba` must hold width * height * 4 bytes with no padding between rows, and writer.file must
// already be open.
int write_png(PngWriter& writer, const EngineImage& image, std::span<const std::uint8_t> rgba, const IccProfile& icc) {
  writer.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &writer.state, on_png_error, ignore_png_warning);
  if (writer.png == nullptr) {
    writer.state.message = "libpng could not start";
    return 0;
  }
  writer.info_ptr = png_create_info_struct(writer.png);
  if (writer.info_ptr == nullptr) {
    writer.state.message = "libpng could not start";
    return 0;
  }
  if (setjmp(png_jmpbuf(writer.png)) != 0) return 0;
  png_init_io(writer.png, writer.file);
  png_set_IHDR(writer.png, writer.info_ptr, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Profiles that libpng finds questionable are still the source's own.
  png_set_benign_errors(writer.png, 1);
  // The call above turns such complaints into warnings, which ignore_png_warning drops; this
  // option also skips libpng's comparison with known sRGB profiles.
  png_set_option(writer.png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
  png_set_iCCP(writer.png, writer.info_ptr, "ICC profile", PNG_COMPRESSION_TYPE_BASE, icc.data(),
               static_cast<png_uint_32>(icc.size()));
  // 3780 pixels per metre is 3780 * 0.0254, about 96 pixels per inch.
  png_set_pHYs(writer.png, writer.info_ptr, 3780, 3780, PNG_RESOLUTION_METER);
  png_write_info(writer.png, writer.info_ptr);
  const std::size_t stride = std::size_t{image.width} * 4;
  for (std::uint32_t y = 0; y < image.height; ++y) png_write_row(writer.png, rgba.data() + y * stride);
  png_write_end(writer.png, nullptr);
  return 1;
}

}  // namespace

EngineResult<SourceInfo> probe_png(std::span<const std::uint8_t> bytes) {
  auto reader = run_png(bytes, nullptr, nullptr);
  if (!reader) return std::unexpected(reader.error());
  return std::move((*reader)->info);
}

EngineResult<void> decode_png(std::span<const std::uint8_t> bytes, const TargetPlanner& plan, RowSink& sink) {
  auto reader = run_png(bytes, &plan, &sink);
  if (!reader) return std::unexpected(reader.error());
  return {};
}

EngineResult<void> encode_png(const std::string& path, const EngineImage& image, std::span<const std::uint8_t> rgba,
                              const IccProfile& icc) {
  auto writer = std::make_unique<PngWriter>();
  auto file = open_for_writing(path);
  if (!file) return std::unexpected(file.error());
  writer->file = *file;
  if (write_png(*writer, image, rgba, icc) == 0) return engine_failure(writer->state.message);
  // Ownership leaves the writer before the call, otherwise its destructor would close the same
  // FILE a second time. On a failed write above, that destructor does the closing.
  return close_written_file(std::exchange(writer->file, nullptr));
}

}  // namespace lumivora::photo_engine
