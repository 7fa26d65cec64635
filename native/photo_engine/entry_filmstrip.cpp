// native_photo_render_filmstrip: five adjusted tiles of one photo in a JPEG.
#include "photo_engine/engine_messages.h"
#include "photo_engine/entry_boundary.h"
#include "photo_engine/filmstrip.h"
#include "photo_engine/image_io.h"
#include "photo_engine/photo_engine.h"

using namespace lumivora::photo_engine;

extern "C" int32_t native_photo_render_filmstrip(const char* source_path, const char* destination_path,
                                                 const PhotoEditAdjustments* records, uint64_t record_count,
                                                 uint32_t tile_width, uint32_t tile_height, uint32_t* out_width,
                                                 uint32_t* out_height, char* error, uint64_t error_length) {
  return run_entry_point(
      error, error_length, {messages::kFilmstripUnexpected, {}}, [&]() -> std::optional<std::string> {
        // The record count must match exactly, because the span built below takes its length from
        // kFilmstripFrames and not from record_count. The tile limits also bound the strip width,
        // which is computed in 32 bits.
        if (source_path == nullptr || destination_path == nullptr || records == nullptr || out_width == nullptr ||
            out_height == nullptr || record_count != kFilmstripFrames || tile_width == 0 || tile_height == 0 ||
            tile_width > kLargestFilmstripTile || tile_height > kLargestFilmstripTile) {
          return std::string(messages::kFilmstripInvalidArguments);
        }
        // The photo is decoded once, at the filmstrip's own edge setting, and that one image
        // serves every tile.
        auto source = decode_image_file(source_path, kFilmstripDecodeEdge);
        if (!source)
          return with_heif_hint(format_engine_error(messages::kFilmstripDecodeFailed, source.error()), source_path);
        auto strip = compose_filmstrip(*source, {records, kFilmstripFrames}, tile_width, tile_height);
        // The error holds the index of the rejected record, but the caller receives just the
        // general message.
        if (!strip) return std::string(messages::kFilmstripInvalidAdjustments);
        // Passing nullopt means no metadata source is named for the strip. The output sizes are
        // set after this succeeds, so they describe a strip that was encoded.
        auto written = encode_image_file(destination_path, std::nullopt, OutputFormat::Jpeg, *strip);
        if (!written) return format_engine_error(messages::kFilmstripEncodeFailed, written.error());
        *out_width = strip->width;
        *out_height = strip->height;
        return std::nullopt;
      });
}
