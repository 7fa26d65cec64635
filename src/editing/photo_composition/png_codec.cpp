/*
 * Reads and writes PNG by driving libpng through a PngSession that holds its handles, its data
 * source or sink and the error text. A libpng failure stores its message in the session and jumps
 * back to the setjmp in read_png or write_png, which then answer 0. Their callers own the session
 * and the buffers and turn that 0 into a Failure. A session serves one run only, so reading a
 * header and then decoding takes two sessions, each starting at the first byte.
 */
#include "models/failure.h"
#include "photo_composition/png_codec.h"
#include "platform/try.h"

#include <png.h>
#include <zlib.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <optional>
#include <memory>
#include <new>

namespace lumivora::photo_composition {

using models::fail;
namespace {

// libpng reports failures by longjmp: the functions that call setjmp hold no
// object with a destructor, only this plain state owned by their callers.
struct PngSession {
  png_structp png = nullptr;
  png_infop info = nullptr;
  // Selects the matching destroy call, so it must be set before the write struct is created.
  bool writing = false;
  char message[256] = {};
  std::FILE* file = nullptr;
  const std::uint8_t* memory = nullptr;
  std::size_t memory_size = 0;
  // Never exceeds memory_size, which keeps the subtraction in read_memory from wrapping.
  std::size_t memory_at = 0;
  std::vector<std::uint8_t>* output = nullptr;
  bool output_failed = false;

  ~PngSession() {
    if (writing) png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    else png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
  }
};

void on_error(png_structp png, png_const_charp text) {
  auto* session = static_cast<PngSession*>(png_get_error_ptr(png));
  // The text is copied because it may not outlive the jump; anything beyond 255 characters is cut.
  std::snprintf(session->message, sizeof session->message, "%s", text != nullptr ? text : "PNG error");
  png_longjmp(png, 1);
}

void ignore_warning(png_structp, png_const_charp) {}

void read_memory(png_structp png, png_bytep out, png_size_t length) {
  auto* session = static_cast<PngSession*>(png_get_io_ptr(png));
  // With 100 bytes of data and 90 consumed, a request for 20 is refused, since only 10 remain.
  if (session->memory_size - session->memory_at < length) png_error(png, "the PNG data is truncated");
  std::memcpy(out, session->memory + session->memory_at, length);
  session->memory_at += length;
}

void write_memory(png_structp png, png_bytep data, png_size_t length) {
  auto* session = static_cast<PngSession*>(png_get_io_ptr(png));
  try {
    session->output->insert(session->output->end(), data, data + length);
  } catch (const std::bad_alloc&) {
    // A C++ exception must not travel through libpng's C frames. The failure is only noted here
    // and raised below, because jumping out of the handler would leave the exception unfinished.
    session->output_failed = true;
  }
  if (session->output_failed) png_error(png, "out of memory while encoding the PNG");
}

void flush_nothing(png_structp) {}

bool start_reading(PngSession& s) {
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, on_error, ignore_warning);
  if (s.png != nullptr) s.info = png_create_info_struct(s.png);
  if (s.info == nullptr) std::snprintf(s.message, sizeof s.message, "libpng could not start");
  return s.info != nullptr;
}

// Reads the header and, when `rgba` is given, every row as 8-bit RGBA into
// it (width * height * 4 bytes, already allocated for `expected`).
int read_png(PngSession& s, PngHeader* header, std::uint8_t* rgba, const PngHeader* expected) {
  if (!start_reading(s)) return 0;
  // Any png_error from here on lands in this branch. The jump runs no destructors, so nothing that
  // owns memory may be created in this function.
  if (setjmp(png_jmpbuf(s.png)) != 0) return 0;
  if (s.file != nullptr) png_init_io(s.png, s.file);
  else png_set_read_fn(s.png, &s, read_memory);
  png_set_chunk_malloc_max(s.png, kPngChunkMemoryLimit);
  png_read_info(s.png, s.info);
  header->width = png_get_image_width(s.png, s.info);
  header->height = png_get_image_height(s.png, s.info);
  if (rgba == nullptr) return 1;
  // The rows go into a buffer sized for `expected`; a larger picture would be written past its
  // end.
  if (header->width != expected->width || header->height != expected->height)
    png_error(s.png, "the image changed while it was being read");
  const int colour = png_get_color_type(s.png, s.info);
  // These transformations bring every PNG colour type to four 8-bit channels: palettes and low bit
  // depths are expanded, transparency entries become alpha, 16-bit samples are scaled down, grey
  // is spread over R, G and B, and pictures without alpha get an opaque one.
  png_set_expand(s.png);
  png_set_scale_16(s.png);
  if ((colour & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(s.png);
  png_set_add_alpha(s.png, 0xFF, PNG_FILLER_AFTER);
  // An interlaced picture takes 7 passes over the same rows, each adding pixels to those already
  // in the buffer; others take one.
  const int passes = png_set_interlace_handling(s.png);
  png_read_update_info(s.png, s.info);
  const std::size_t stride = std::size_t{header->width} * 4;
  // libpng writes whole rows of its own computed length, so it must equal the stride: 400 bytes
  // for a width of 100.
  if (png_get_rowbytes(s.png, s.info) != stride) png_error(s.png, "unexpected PNG row layout");
  for (int pass = 0; pass < passes; ++pass)
    for (std::uint32_t y = 0; y < header->height; ++y) png_read_row(s.png, rgba + y * stride, nullptr);
  // Reads on to the end chunk, so a file cut off after its last row still fails.
  png_read_end(s.png, nullptr);
  return 1;
}

int write_png(PngSession& s, const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, int colour,
              std::size_t stride) {
  s.writing = true;
  s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s, on_error, ignore_warning);
  if (s.png != nullptr) s.info = png_create_info_struct(s.png);
  if (s.info == nullptr) {
    std::snprintf(s.message, sizeof s.message, "libpng could not start");
    return 0;
  }
  if (setjmp(png_jmpbuf(s.png)) != 0) return 0;
  png_set_write_fn(s.png, &s, write_memory, flush_nothing);
  // Level 1 is zlib's fastest compression; allowing all filters lets libpng pick one for each row.
  png_set_compression_level(s.png, 1);
  png_set_filter(s.png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_set_IHDR(s.png, s.info, width, height, 8, colour, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(s.png, s.info);
  for (std::uint32_t y = 0; y < height; ++y) png_write_row(s.png, pixels + y * stride);
  png_write_end(s.png, nullptr);
  return 1;
}

Outcome<PngHeader> header_of(PngSession& session) {
  PngHeader header;
  if (read_png(session, &header, nullptr, nullptr) == 0) return fail(session.message);
  return header;
}

Outcome<RgbaImage> pixels_of(PngSession& session, PngHeader expected) {
  // The limit is checked before allocating and equals 134,217,728 pixels, so 16384 x 8192 just
  // fits.
  if (std::uint64_t{expected.width} * expected.height * 4 > kPngDecodeMemoryLimit)
    return fail("the image needs more memory than the PNG decoder may use");
  RgbaImage image{expected.width, expected.height, {}};
  // The vector belongs to this function, not to read_png, so it is released normally when decoding
  // fails by a jump.
  image.pixels.resize(std::size_t{expected.width} * expected.height * 4);
  PngHeader header;
  if (read_png(session, &header, image.pixels.data(), &expected) == 0) return fail(session.message);
  return image;
}

Outcome<std::vector<std::uint8_t>> encode(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                                          int colour, std::size_t channels) {
  std::vector<std::uint8_t> out;
  PngSession session;
  session.output = &out;
  if (write_png(session, pixels, width, height, colour, std::size_t{width} * channels) == 0)
    return fail(session.message);
  return out;
}

std::uint32_t big_endian_32(const std::uint8_t* p) {
  // The bytes 00 00 01 00 give 256.
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// libpng refuses a zero width or height as invalid header data. An intact
// header chunk that declares one is read here as the empty picture it
// describes, so that callers can say the picture is empty.
constexpr std::size_t kHeaderChunkEnd = 33;  // signature, length, "IHDR", 13 bytes of data, CRC
std::optional<PngHeader> declared_empty_size(std::span<const std::uint8_t> first_bytes) {
  if (first_bytes.size() < kHeaderChunkEnd || !has_png_signature(first_bytes)) return std::nullopt;
  const std::uint8_t* chunk = first_bytes.data() + 8;
  if (big_endian_32(chunk) != 13 || std::memcmp(chunk + 4, "IHDR", 4) != 0) return std::nullopt;
  // The checksum covers the 4 type bytes and 13 data bytes, 17 in all, and is stored right after
  // them, at 4 + 17 = 21 from the chunk's start. A damaged header is left for libpng to report.
  if (::crc32(::crc32(0, nullptr, 0), chunk + 4, 17) != big_endian_32(chunk + 21)) return std::nullopt;
  const PngHeader header{big_endian_32(chunk + 8), big_endian_32(chunk + 12)};
  // A picture with real dimensions is not handled here; the callers go on to libpng with it.
  if (header.width != 0 && header.height != 0) return std::nullopt;
  return header;
}

}  // namespace

bool has_png_signature(std::span<const std::uint8_t> first_bytes) {
  return first_bytes.size() >= 8 && png_sig_cmp(first_bytes.data(), 0, 8) == 0;
}

Outcome<PngHeader> read_png_header(std::span<const std::uint8_t> bytes) {
  if (auto empty = declared_empty_size(bytes)) return *empty;
  PngSession session;
  session.memory = bytes.data();
  session.memory_size = bytes.size();
  return header_of(session);
}

Outcome<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> bytes) {
  auto header = LUMIVORA_TRY(read_png_header(bytes));
  PngSession session;
  session.memory = bytes.data();
  session.memory_size = bytes.size();
  return pixels_of(session, header);
}

Outcome<PngHeader> read_png_header(std::FILE* file) {
  std::uint8_t first[kHeaderChunkEnd];
  const long start = std::ftell(file);
  const std::size_t got = std::fread(first, 1, sizeof first, file);
  // The peeked bytes are given back so that libpng sees the signature again. A short read is no
  // error here: fewer than 33 bytes simply skip the empty-picture case.
  if (start < 0 || std::fseek(file, start, SEEK_SET) != 0) return fail(std::strerror(errno));
  if (auto empty = declared_empty_size(std::span(first, got))) return *empty;
  PngSession session;
  session.file = file;
  return header_of(session);
}

Outcome<RgbaImage> decode_png_rgba(std::FILE* file, PngHeader expected) {
  PngSession session;
  session.file = file;
  return pixels_of(session, expected);
}

Outcome<std::vector<std::uint8_t>> encode_rgba_png(const RgbaImage& image) {
  // write_png steps through the buffer by stride without checking its length, so the size must
  // match exactly.
  if (image.pixels.size() != std::size_t{image.width} * image.height * 4 || image.width == 0 || image.height == 0)
    return fail("The PNG encoder received an image of invalid dimensions");
  return encode(image.pixels.data(), image.width, image.height, PNG_COLOR_TYPE_RGBA, 4);
}

Outcome<std::vector<std::uint8_t>> encode_grey_png(const GreyImage& image) {
  if (image.pixels.size() != std::size_t{image.width} * image.height || image.width == 0 || image.height == 0)
    return fail("The PNG encoder received an image of invalid dimensions");
  return encode(image.pixels.data(), image.width, image.height, PNG_COLOR_TYPE_GRAY, 1);
}

}  // namespace lumivora::photo_composition
