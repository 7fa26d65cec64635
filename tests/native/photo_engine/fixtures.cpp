/*
 * Makes the input files for the photo engine tests and reads the results back, with images held in
 * memory as 8-bit RGBA. Exif data is built in steps: the tag helpers encode single values,
 * tiff_block lays them out as directories, and the block goes into a JPEG through exif_segment or
 * straight to the PNG and HEIC writers. The byte order flag has to be the same for the tags and
 * the block that holds them. Loading this code also registers the row pool with the engine, before
 * any test runs.
 */
#include "fixtures.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

#include <jpeglib.h>
#include <lcms2.h>
#include <libheif/heif.h>
#include <png.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include "photo_engine/row_runner.h"
#include "row_workers/row_parallel.h"

namespace photo_engine_test {

// Renders in the tests split their rows over the pool, as in the program.
const bool kRowPoolHandedIn = (photo_engine_set_row_runner(&lumivora::row_workers::run_blocks_across_c), true);

Rgba solid(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  // Widening the width first makes the whole product size_t, so it does not wrap at 32 bits.
  Rgba image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    image.pixels[i] = r;
    image.pixels[i + 1] = g;
    image.pixels[i + 2] = b;
    image.pixels[i + 3] = a;
  }
  return image;
}

TempDir::TempDir() {
  std::random_device random;
  // The random suffix keeps test processes that run at the same time out of each other's
  // directories.
  path_ = std::filesystem::temp_directory_path() / ("lumivora-photo-engine-" + std::to_string(random()));
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  // With an error code remove_all reports failure without throwing; an exception leaving a
  // destructor would end the process.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

namespace {

// Appends in the block's byte order: 42 becomes 2A 00 when little-endian and 00 2A when
// big-endian.
void put16(std::vector<std::uint8_t>& out, bool le, std::uint16_t v) {
  if (le) {
    out.push_back(v & 0xFF);
    out.push_back(v >> 8);
  } else {
    out.push_back(v >> 8);
    out.push_back(v & 0xFF);
  }
}

void put32(std::vector<std::uint8_t>& out, bool le, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(le ? v >> (8 * i) : v >> (24 - 8 * i)));
}

// Overwrites four bytes that must already exist. It fills in offsets that become known only after
// the field was written.
void set32(std::vector<std::uint8_t>& out, std::size_t at, bool le, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(le ? v >> (8 * i) : v >> (24 - 8 * i));
}

// Writes one directory at the end; returns where each entry's value field is.
void write_directory(std::vector<std::uint8_t>& out, bool le, const std::vector<ExifTag>& tags,
                     std::vector<std::size_t>& value_fields) {
  put16(out, le, static_cast<std::uint16_t>(tags.size()));
  const std::size_t table = out.size();
  for (const ExifTag& tag : tags) {
    put16(out, le, tag.tag);
    put16(out, le, tag.type);
    put32(out, le, tag.count);
    // Placeholder for the value or its offset; the loop below fills it in once the table is
    // complete.
    put32(out, le, 0);
  }
  // A zero link to the next directory ends the chain. It comes before the long values because it
  // has to follow the last entry directly.
  put32(out, le, 0);
  for (std::size_t i = 0; i < tags.size(); ++i) {
    // An entry has 12 bytes and its value field starts at byte 8. In the first directory of a
    // block the table starts at 10, so the fields lie at 18, 30, 42 and so on.
    const std::size_t field = table + i * 12 + 8;
    value_fields.push_back(field);
    // TIFF keeps values of up to four bytes in the entry itself, aligned to the left; the unused
    // bytes stay zero.
    if (tags[i].value.size() <= 4) {
      std::copy(tags[i].value.begin(), tags[i].value.end(), out.begin() + static_cast<std::ptrdiff_t>(field));
    } else {
      // The current size serves as the offset because the buffer starts with the TIFF header, from
      // which offsets are counted.
      set32(out, field, le, static_cast<std::uint32_t>(out.size()));
      out.insert(out.end(), tags[i].value.begin(), tags[i].value.end());
      // TIFF wants values to begin at even offsets, so an odd length is padded. The entry's count
      // does not include the padding.
      if (out.size() % 2) out.push_back(0);
    }
  }
}

}  // namespace

// Entries keep the order in which the caller lists them, with the pointers to the Exif and GPS
// directories after the primary tags. An empty list gets neither a pointer nor a directory.
std::vector<std::uint8_t> tiff_block(bool le, const std::vector<ExifTag>& primary, const std::vector<ExifTag>& exif,
                                     const std::vector<ExifTag>& gps) {
  std::vector<std::uint8_t> out;
  out.push_back(le ? 'I' : 'M');
  out.push_back(le ? 'I' : 'M');
  put16(out, le, 42);
  // The first directory follows the 8-byte header directly.
  put32(out, le, 8);
  std::vector<ExifTag> ifd0 = primary;
  // The pointer is a 32-bit value of zero for now, since the position of the Exif directory is
  // known only after the primary one has been written.
  if (!exif.empty()) ifd0.push_back({34665, 4, 1, {0, 0, 0, 0}});
  if (!gps.empty()) ifd0.push_back({34853, 4, 1, {0, 0, 0, 0}});
  std::vector<std::size_t> fields;
  write_directory(out, le, ifd0, fields);
  // Index of the first pointer entry. With two primary tags the Exif pointer is entry 2 and GPS
  // entry 3, or GPS is entry 2 when there is no Exif list.
  std::size_t next = primary.size();
  if (!exif.empty()) {
    set32(out, fields[next++], le, static_cast<std::uint32_t>(out.size()));
    // The nested directories hold no pointers that need patching, so their field positions are
    // dropped.
    std::vector<std::size_t> ignored;
    write_directory(out, le, exif, ignored);
  }
  if (!gps.empty()) {
    set32(out, fields[next], le, static_cast<std::uint32_t>(out.size()));
    std::vector<std::size_t> ignored;
    write_directory(out, le, gps, ignored);
  }
  return out;
}

// Two bytes, stored within the entry. An orientation of 6 in big-endian order ends up as 00 06 00
// 00.
ExifTag short_tag(bool le, std::uint16_t tag, std::uint16_t value) {
  ExifTag t{tag, 3, 1, {}};
  put16(t.value, le, value);
  return t;
}

ExifTag ascii_tag(std::uint16_t tag, const std::string& text) {
  // The count includes the terminating null added below: "abc" counts 4 and still fits within the
  // entry, while "abcd" counts 5 and is stored behind the table.
  ExifTag t{tag, 2, static_cast<std::uint32_t>(text.size() + 1), {text.begin(), text.end()}};
  t.value.push_back(0);
  return t;
}

// Two 32-bit numbers make 8 bytes, so write_directory places the value behind the table and stores
// its offset.
ExifTag rational_tag(bool le, std::uint16_t tag, std::uint32_t numerator, std::uint32_t denominator) {
  ExifTag t{tag, 5, 1, {}};
  put32(t.value, le, numerator);
  put32(t.value, le, denominator);
  return t;
}

JpegSegment exif_segment(const std::vector<std::uint8_t>& tiff) {
  // The six-byte prefix is not part of the TIFF block; offsets inside the block count from the
  // byte after it.
  JpegSegment s{0xE1, {'E', 'x', 'i', 'f', 0, 0}};
  s.payload.insert(s.payload.end(), tiff.begin(), tiff.end());
  return s;
}

JpegSegment xmp_segment(const std::string& packet) {
  // The length of 29 takes in the null that ends the identifier; without it the string would stop
  // one byte short.
  const std::string header("http://ns.adobe.com/xap/1.0/\0", 29);
  JpegSegment s{0xE1, {}};
  s.payload.reserve(header.size() + packet.size());
  s.payload.insert(s.payload.end(), header.begin(), header.end());
  s.payload.insert(s.payload.end(), packet.begin(), packet.end());
  return s;
}

std::vector<JpegSegment> icc_segments(const std::vector<std::uint8_t>& profile) {
  const std::string header("ICC_PROFILE\0", 12);
  JpegSegment s{0xE2, std::vector<std::uint8_t>(header.begin(), header.end())};
  // Chunk number 1 of 1. The profile has to fit in a single segment: 65535 less 2 length bytes, 12
  // header bytes and these 2 leaves 65519 bytes.
  s.payload.push_back(1);
  s.payload.push_back(1);
  s.payload.insert(s.payload.end(), profile.begin(), profile.end());
  return {s};
}

void write_jpeg(const std::filesystem::path& path, const Rgba& image, const std::vector<JpegSegment>& segments,
                int quality) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error("cannot write " + path.string());
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr error{};
  cinfo.err = jpeg_std_error(&error);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, file);
  cinfo.image_width = image.width;
  cinfo.image_height = image.height;
  cinfo.input_components = 4;
  // Lets libjpeg-turbo read the RGBA rows as they are; JPEG has no alpha, so the fourth byte is
  // ignored.
  cinfo.in_color_space = JCS_EXT_RGBA;
  // Derives its settings from the input colour space, so it must follow that line, and it resets
  // the quality and sampling factors, so those must come after it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  // Full chroma so colour tests see exact blocks.
  for (int i = 0; i < cinfo.num_components; ++i)
    cinfo.comp_info[i].h_samp_factor = cinfo.comp_info[i].v_samp_factor = 1;
  jpeg_start_compress(&cinfo, TRUE);
  // libjpeg accepts extra markers only between the start of compression and the first scanline.
  for (const JpegSegment& s : segments) {
    jpeg_write_marker(&cinfo, s.marker, s.payload.data(), static_cast<unsigned>(s.payload.size()));
  }
  while (cinfo.next_scanline < cinfo.image_height) {
    // The cast is needed because libjpeg takes rows as non-const, though it only reads them here.
    JSAMPROW row = const_cast<std::uint8_t*>(image.at(0, cinfo.next_scanline));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  // Flushes the remaining output, so it has to run before the file is closed.
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::fclose(file);
}

Rgba read_jpeg(const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) throw std::runtime_error("cannot read " + path.string());
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr error{};
  cinfo.err = jpeg_std_error(&error);
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, file);
  jpeg_read_header(&cinfo, TRUE);
  // Must be set between reading the header, which picks a default, and starting the decompression.
  // The output size is read only after the start.
  cinfo.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  Rgba image{cinfo.output_width, cinfo.output_height,
             std::vector<std::uint8_t>(std::size_t{cinfo.output_width} * cinfo.output_height * 4)};
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = image.pixels.data() + std::size_t{cinfo.output_scanline} * image.width * 4;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  std::fclose(file);
  return image;
}

// Walks the markers up to the scan and returns the application segments, with payloads that
// exclude marker and length.
std::vector<JpegSegment> read_jpeg_segments(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<JpegSegment> out;
  // Skips the two-byte start-of-image marker, which has no length field.
  std::size_t at = 2;
  while (at + 4 <= bytes.size() && bytes[at] == 0xFF) {
    const std::uint8_t marker = bytes[at + 1];
    // Compressed data follows the start of scan, and it cannot be walked by segment lengths.
    if (marker == 0xDA) break;
    // The stored length is big-endian and counts its own two bytes but not the marker: a length of
    // 16 means 14 payload bytes, from at + 4 to at + 18.
    const std::size_t length = bytes[at + 2] << 8 | bytes[at + 3];
    if (marker >= 0xE0 && marker <= 0xEF) {
      out.push_back({marker, std::vector<std::uint8_t>(bytes.begin() + at + 4, bytes.begin() + at + 2 + length)});
    }
    at += 2 + length;
  }
  return out;
}

void write_png(const std::filesystem::path& path, const Rgba& image, const std::vector<std::uint8_t>& icc,
               const std::vector<std::uint8_t>& exif) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Profile and Exif must be set before png_write_info, which writes the chunks that precede the
  // pixels.
  if (!icc.empty()) png_set_iCCP(png, info, "test", 0, icc.data(), static_cast<png_uint_32>(icc.size()));
  if (!exif.empty())
    png_set_eXIf_1(png, info, static_cast<png_uint_32>(exif.size()), const_cast<png_bytep>(exif.data()));
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < image.height; ++y) png_write_row(png, image.at(0, y));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

Rgba read_png(const std::filesystem::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) throw std::runtime_error("bad png");
  image.format = PNG_FORMAT_RGBA;
  // PNG_IMAGE_SIZE depends on the format, so RGBA has to be chosen first for the buffer to hold
  // four bytes per pixel.
  Rgba out{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr);
  return out;
}

PngChunks read_png_chunks(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  PngChunks chunks;
  // Skips the 8-byte PNG signature.
  std::size_t at = 8;
  // A chunk has 12 bytes besides its data: length, type and checksum. The closing IEND chunk is
  // just those 12, so it still passes this test.
  while (at + 12 <= bytes.size()) {
    const std::size_t length = std::size_t{bytes[at]} << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3];
    const std::string type(bytes.begin() + at + 4, bytes.begin() + at + 8);
    const auto data = bytes.begin() + static_cast<std::ptrdiff_t>(at + 8);
    // Byte 9 of the header is the colour type, and 6 is RGB with alpha. Other ways of storing
    // transparency do not count here.
    if (type == "IHDR") chunks.has_alpha = data[9] == 6;
    if (type == "eXIf") chunks.has_exif = true;
    if (type == "iTXt" || type == "tEXt" || type == "zTXt") chunks.has_text = true;
    at += 12 + length;
  }
  // The profile itself through libpng.
  std::FILE* file = std::fopen(path.c_str(), "rb");
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_read_info(png, info);
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 length = 0;
  if (png_get_iCCP(png, info, &name, &compression, &profile, &length) != 0)
    chunks.icc.assign(profile, profile + length);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return chunks;
}

void write_webp(const std::filesystem::path& path, const Rgba& image, const std::vector<std::uint8_t>& icc) {
  std::uint8_t* encoded = nullptr;
  const std::size_t size =
      WebPEncodeLosslessRGBA(image.pixels.data(), static_cast<int>(image.width), static_cast<int>(image.height),
                             static_cast<int>(image.width * 4), &encoded);
  WebPData data{encoded, size};
  WebPData assembled{};
  // The simple encoder writes a bare image; a profile needs the container that the muxer assembles
  // around it.
  if (!icc.empty()) {
    WebPMux* mux = WebPMuxCreate(&data, 1);
    const WebPData profile{icc.data(), icc.size()};
    WebPMuxSetChunk(mux, "ICCP", &profile, 1);
    WebPMuxAssemble(mux, &assembled);
    WebPMuxDelete(mux);
  }
  const WebPData& out = icc.empty() ? data : assembled;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(out.bytes), static_cast<std::streamsize>(out.size));
  // The assembled file and the encoded image are separate allocations. Without a profile the first
  // is still zeroed and clearing it does nothing; data merely points at the encoded bytes and must
  // not be cleared as well.
  WebPDataClear(&assembled);
  WebPFree(encoded);
}

void write_heic(const std::filesystem::path& path, const Rgba& image, const std::vector<std::uint8_t>& icc,
                int orientation, const std::vector<std::uint8_t>& exif) {
  heif_context* context = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code != heif_error_Ok) {
    throw std::runtime_error("no HEVC encoder");
  }
  heif_encoder_set_lossy_quality(encoder, 100);
  // Full chroma resolution, as in write_jpeg, so colours do not bleed between neighbouring pixels.
  heif_encoder_set_parameter(encoder, "chroma", "444");
  heif_image* picture = nullptr;
  heif_image_create(static_cast<int>(image.width), static_cast<int>(image.height), heif_colorspace_RGB,
                    heif_chroma_interleaved_RGB, &picture);
  heif_image_add_plane(picture, heif_channel_interleaved, static_cast<int>(image.width), static_cast<int>(image.height),
                       8);
  int stride = 0;
  std::uint8_t* plane = heif_image_get_plane(picture, heif_channel_interleaved, &stride);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    // Rows are addressed by the stride, which libheif may make wider than width x 3. Copying three
    // bytes drops the alpha.
    for (std::uint32_t x = 0; x < image.width; ++x) std::memcpy(plane + y * stride + x * 3, image.at(x, y), 3);
  }
  if (!icc.empty()) heif_image_set_raw_color_profile(picture, "prof", icc.data(), icc.size());
  heif_encoding_options* options = heif_encoding_options_alloc();
  options->image_orientation = static_cast<heif_orientation>(orientation);
  heif_image_handle* handle = nullptr;
  heif_context_encode_image(context, picture, encoder, options, &handle);
  heif_encoding_options_free(options);
  // Exif from the caller is stored as given, even if its orientation differs from the argument.
  // Otherwise a turned image gets a minimal block with just tag 274, so container and Exif agree;
  // orientation 1 gets no Exif.
  if (!exif.empty()) {
    heif_context_add_exif_metadata(context, handle, exif.data(), static_cast<int>(exif.size()));
  } else if (orientation != 1) {
    const auto tiff = tiff_block(false, {short_tag(false, 274, static_cast<std::uint16_t>(orientation))});
    heif_context_add_exif_metadata(context, handle, tiff.data(), static_cast<int>(tiff.size()));
  }
  heif_image_handle_release(handle);
  // Comes last, after image and metadata have been added to the context.
  heif_context_write_to_file(context, path.c_str());
  heif_image_release(picture);
  heif_encoder_release(encoder);
  heif_context_free(context);
}

std::vector<std::uint8_t> wide_gamut_profile() {
  const cmsCIExyY white{0.3127, 0.3290, 1.0};
  // The green primary at (0.21, 0.71) lies outside that of sRGB at (0.30, 0.60), so saturated
  // greens change visibly when the profile is converted or ignored.
  const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
  // The three channels share one curve, which is why it is freed once.
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsUInt32Number size = 0;
  // With no buffer, Little CMS reports just the size needed; the second call fills the bytes.
  cmsSaveProfileToMem(profile, nullptr, &size);
  std::vector<std::uint8_t> bytes(size);
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  cmsFreeToneCurve(gamma);
  return bytes;
}

}  // namespace photo_engine_test

// x265 keeps a few buffers of its encoder until the process ends; that is the
// encoder library's own business, not a leak of the code under test.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
