/*
 * Stores a JPEG sent by the page as the thumbnail of a library video. The picture is decoded from
 * base64 and measured from its header alone, then matched against the catalog's entry, written
 * into the derivative cache and noted in the catalog. The checks run from cheap to costly, and
 * nothing is written until all have passed.
 */
#include "commands/video_posters.h"

#include <sys/stat.h>
#include <turbojpeg.h>

#include "catalog/stored_words.h"
#include "catalog/catalog_paths.h"
#include "catalog/lookups.h"
#include "catalog/photo_record.h"
#include "catalog/scan_bookkeeping.h"
#include "commands/snapshot_data.h"
#include "library/derivative_cache.h"
#include "library_video/video_preview.h"
#include "platform/try.h"
#include "models/failure.h"

namespace lumivora::commands {

using models::fail;
namespace {

constexpr std::string_view kNotJpeg = "The thumbnail is not a JPEG picture";

struct PosterSize {
  int width = 0;
  int height = 0;
};

// Reads the size without decoding the pixels. The three leading bytes are tested first, so other
// formats and oversized input never reach the JPEG library.
Outcome<PosterSize> read_jpeg_size(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() < 3 || bytes.size() > kMaxPosterBytes || bytes[0] != 0xFF || bytes[1] != 0xD8 || bytes[2] != 0xFF)
    return fail(kNotJpeg);
  tjhandle reader = tjInitDecompress();
  if (!reader) return fail(kNotJpeg);
  PosterSize size;
  int subsampling = 0, colorspace = 0;
  const int read = tjDecompressHeader3(reader, bytes.data(), static_cast<unsigned long>(bytes.size()), &size.width,
                                       &size.height, &subsampling, &colorspace);
  // Released before the result is judged, so a failed read does not leak the handle.
  tjDestroy(reader);
  // A header cut short can "read" with no size: that is no picture either.
  if (read != 0 || size.width <= 0 || size.height <= 0) return fail(kNotJpeg);
  return size;
}

Outcome<std::string> save_poster(const StatePtr& state, const std::string& photo_text, const std::string& fingerprint,
                                 const std::string& jpeg_base64) {
  auto photo_id = parse_uuid(photo_text, "Photo ID");
  if (!photo_id) return fail("The video is unavailable");
  auto bytes = decode_canonical_base64(jpeg_base64);
  if (!bytes) return fail(kNotJpeg);
  auto size = LUMIVORA_TRY(read_jpeg_size(*bytes));
  // The edge limit itself is allowed: 2048 x 1024 passes, 2049 x 10 does not.
  if (size.width > static_cast<int>(kMaxPosterEdge) || size.height > static_cast<int>(kMaxPosterEdge))
    return fail("The thumbnail is too large");

  auto catalog = app_state::catalog_handle(*state);
  if (!catalog) return std::unexpected(std::move(catalog).error());
  auto item = LUMIVORA_TRY(catalog::get_photo(**catalog, *photo_id));
  if (item.media_kind != models::MediaKind::video) return fail("This item is not a video");
  // A poster drawn from earlier content must not be stored under the present fingerprint.
  if (item.fingerprint != fingerprint) return fail("The video changed since its thumbnail was taken");
  // The key depends on the photo, the fingerprint and the variant, so changed content gets its own
  // file name.
  const std::string key = library::derivative_cache_key(*photo_id, fingerprint, "thumbnail");
  const std::string path = (*catalog)->cache_dir + "/" + key;
  // A regular file already at this path is kept and the new bytes are not written.
  if (!catalog::is_regular_file_not_link(path)) LUMIVORA_TRY(library_video::write_file_atomically(path, *bytes));
  // The file comes first: if writing it fails, the catalog never points to a missing thumbnail.
  LUMIVORA_TRY(catalog::set_photo_thumbnail_key(**catalog, *photo_id, key));
  return catalog::photo_thumbnail_url(*photo_id, fingerprint);
}

}  // namespace

Answer<std::string> library_video_thumbnail_save(const app_state::TaskHost& host, const StatePtr& state,
                                                 const std::string& photo_id, const std::string& fingerprint,
                                                 const std::string& jpeg_base64) {
  auto permit = LUMIVORA_TRY(app_state::acquire_work_permit(*state));
  // Capturing by reference works because run_blocking waits; the permit is held until the poster
  // is stored.
  auto url = run_blocking<std::string>(host, [&] { return save_poster(state, photo_id, fingerprint, jpeg_base64); });
  return answer_of(url);
}

}  // namespace lumivora::commands
