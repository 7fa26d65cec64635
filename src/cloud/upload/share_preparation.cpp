/*
 * Turns a photo id into a file ready to share, with its name, type, size, SHA-256 and an id
 * derived from them. The catalog supplies the photo and its active edit; resolve_share_file picks
 * an edited rendition or the source, measure_share describes that file, and finish computes the id
 * last. The work runs under a read hold on cache maintenance, taken by prepare_share_photo or by a
 * caller of prepare_share_photo_held. The thumbnail is rendered from the same prepared file.
 */
#include "upload/share_preparation.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/edit_state.h"
#include "catalog/stored_words.h"
#include "models/failure.h"
#include "platform/try.h"
#include "platform/uuid_text.h"
#include "catalog/lookups.h"
#include "library/derivative_generation.h"
#include "platform/file_digest.h"
#include "library/derivative_render.h"
#include "platform/text_encoding.h"
#include "photo_edit/edit_renditions.h"
#include "photo_edit/edited_export.h"
#include "platform/os_error.h"

namespace lumivora::upload {

using models::fail;

namespace {

// Most significant byte first, whatever the machine's own order, so that the id is the same
// everywhere: 258 is fed as six zero bytes, then 1 and 2.
void feed_u64(crypto_hash_sha256_state& h, std::uint64_t v) {
  unsigned char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(v >> (56 - 8 * i));
  crypto_hash_sha256_update(&h, bytes, 8);
}

void feed_u32(crypto_hash_sha256_state& h, std::uint32_t v) {
  unsigned char bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
  crypto_hash_sha256_update(&h, bytes, 4);
}

// The length goes first so that neighbouring texts cannot run together: "ab" and "c" hash
// differently from "a" and "bc".
void feed_text(crypto_hash_sha256_state& h, const std::string& text) {
  feed_u64(h, text.size());
  crypto_hash_sha256_update(&h, reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// The record's file name without its last extension, or "panorama".
std::string share_stem(const std::string& file_name) {
  // "tour.v2.jpg" gives "tour.v2" and "photo" stays "photo". ".jpg" has nothing before its dot, so
  // it becomes "panorama", as does a stem that is not valid UTF-8.
  const auto dot = file_name.rfind('.');
  std::string stem = dot == std::string::npos || dot == 0 ? file_name : file_name.substr(0, dot);
  if (dot == 0) stem.clear();
  if (stem.empty() || !platform::is_valid_utf8(stem)) return "panorama";
  return stem;
}

Outcome<std::uint64_t> file_size(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return fail("The photo to share could not be read: " + platform::os_error_text(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

// Has to run after all other fields are set, because the id is computed from them.
PreparedShare finish(PreparedShare share) {
  auto& a = share.asset;
  a.asset_id = compute_prepared_share_id(share.source_fingerprint, a.file_name, a.content_type, a.revision,
                                         a.file_size_bytes, a.width, a.height, a.sha256);
  return share;
}

Outcome<ShareFile> edited_share_file(app_state::NativeState& state, const models::PhotoRecord& photo,
                                     const catalog::PhotoEditRecord& edit, const photo_edit::CacheReadHeld& held) {
  // Checked before the rendition is asked for, so a photo over the limit costs no rendering.
  LUMIVORA_TRY(photo_edit::check_full_resolution_limit(photo.width, photo.height));
  // Only a PNG stays PNG; the edited versions of the other formats become JPEG, with the name's
  // ending to match.
  const bool png = photo.format == "png";
  auto rendition =
      LUMIVORA_TRY(photo_edit::ensure_edit_rendition(state, edit, "share", png ? "png" : "jpeg", 0, &held));
  return ShareFile{rendition.path, share_stem(photo.file_name) + (png ? "-edited.png" : "-edited.jpg"),
                   rendition.record};
}

// Size and type are the rendition's for an edited photo, the record's otherwise.
Outcome<PreparedShare> measure_share(const models::PhotoRecord& photo,
                                     const std::optional<catalog::PhotoEditRecord>& edit, ShareFile file) {
  PreparedShare share;
  share.path = std::move(file.path);
  auto& a = share.asset;
  a.photo_id = photo.id;
  a.file_name = std::move(file.file_name);
  if (file.rendition) {
    // `edit` is read without a test: resolve_share_file sets a rendition only when there is an
    // edit, so the two have to come from the same call.
    share.source_fingerprint = edit->source_fingerprint;
    a.revision = edit->revision;
    a.file_size_bytes = file.rendition->size_bytes;
    a.width = file.rendition->width;
    a.height = file.rendition->height;
    a.content_type = file.rendition->content_type;
  } else {
    // The revision stays unset here, which the id records as "no edit".
    share.source_fingerprint = photo.fingerprint;
    auto size = LUMIVORA_TRY(file_size(share.path));
    a.file_size_bytes = size;
    a.width = photo.width;
    a.height = photo.height;
    a.content_type = photo.content_type;
  }
  // The digest is taken from the file that will be shared, in both cases, and not from a record.
  auto digest = LUMIVORA_TRY(platform::hash_file_sha256(share.path));
  a.sha256 = std::move(digest);
  return finish(std::move(share));
}

}  // namespace

// The same inputs give the same id. The tag, the order of the fields and their widths are all part
// of the hash, so changing one gives every share a new id.
std::string compute_prepared_share_id(const std::string& source_fingerprint, const std::string& file_name,
                                      const std::string& content_type, std::optional<std::uint64_t> revision,
                                      std::uint64_t size, std::uint32_t width, std::uint32_t height,
                                      const std::string& sha256) {
  crypto_hash_sha256_state h;
  crypto_hash_sha256_init(&h);
  static constexpr unsigned char kTag[] = "lumivora-prepared-share-v1";  // its NUL ends the tag
  crypto_hash_sha256_update(&h, kTag, sizeof kTag);
  feed_text(h, source_fingerprint);
  feed_text(h, file_name);
  feed_text(h, content_type);
  // This byte keeps a missing revision apart from revision 0: the first feeds a single 0, the
  // second a 1 followed by eight zero bytes.
  const unsigned char present = revision ? 1 : 0;
  crypto_hash_sha256_update(&h, &present, 1);
  if (revision) feed_u64(h, *revision);
  feed_u64(h, size);
  feed_u32(h, width);
  feed_u32(h, height);
  feed_text(h, sha256);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&h, digest);
  return platform::hex_lower(digest);
}

Outcome<ShareFile> resolve_share_file(app_state::NativeState& state, const catalog::Catalog& catalog,
                                      const models::PhotoRecord& photo,
                                      const std::optional<catalog::PhotoEditRecord>& edit,
                                      const photo_edit::CacheReadHeld& held) {
  // An active edit wins over the source file. Without one, "room.insp" is shared as "room.jpg",
  // while other formats keep their recorded name.
  if (edit) return edited_share_file(state, photo, *edit, held);
  auto source = LUMIVORA_TRY(library::resolve_render_source(state, catalog, photo.id));
  return ShareFile{source, photo.format == "insp" ? share_stem(photo.file_name) + ".jpg" : photo.file_name,
                   std::nullopt};
}

Outcome<PreparedShare> prepare_share_photo(app_state::NativeState& state, const std::string& photo_id) {
  // The hold lasts until this function returns. A caller that goes on to read the prepared file
  // under the hold takes it itself and calls the _held form, as render_share_thumbnail does.
  auto read = LUMIVORA_TRY(state.cache_maintenance.read());
  return prepare_share_photo_held(state, photo_id);
}

Outcome<PreparedShare> prepare_share_photo_held(app_state::NativeState& state, const std::string& photo_id) {
  // The id's form is checked before the catalog is opened.
  if (!platform::is_uuid(photo_id)) return fail("Photo ID must be a UUID");
  auto catalog = LUMIVORA_TRY(app_state::catalog_handle(state));
  auto photo = LUMIVORA_TRY(catalog::get_photo(*catalog, photo_id));
  if (photo.kind != models::PhotoKind::sphere360 ||
      (photo.format != "jpeg" && photo.format != "png" && photo.format != "insp"))
    return fail(kShareUnsupported);
  auto edit = LUMIVORA_TRY(catalog::load_active_photo_edit(*catalog, photo.id));
  // taken_by_caller() states that the read hold exists already; this function takes none, so
  // calling it without one breaks that promise.
  auto file =
      LUMIVORA_TRY(resolve_share_file(state, *catalog, photo, edit, photo_edit::CacheReadHeld::taken_by_caller()));
  return measure_share(photo, edit, std::move(file));
}

Outcome<std::string> render_share_thumbnail(app_state::NativeState& state, const std::string& photo_id) {
  // Held to the end, so that it also covers the rendering, which reads share.path.
  auto read = LUMIVORA_TRY(state.cache_maintenance.read());
  auto share = LUMIVORA_TRY(prepare_share_photo_held(state, photo_id));
  // A folder made exclusively with mode 0700: nobody else can put a link
  // or a file where the thumbnail is written or read.
  std::string folder = (std::filesystem::temp_directory_path() / "lumivora-share-thumbnail-XXXXXX").string();
  // mkdtemp replaces the X's in place, so `folder` holds the real name only after this call, and
  // `target` has to be built from it afterwards.
  if (!::mkdtemp(folder.data()))
    return fail("A folder for the share thumbnail could not be made: " + platform::os_error_text(errno));
  const std::string target = folder + "/thumbnail.jpg";
  // Each return below comes after this cleanup. Errors in removing the folder are dropped, so they
  // cannot replace the thumbnail or the real failure.
  auto cleanup = [&] {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  };
  auto rendered = library::render_with_photo_engine(share.path, target, kShareThumbnailEdge);
  if (!rendered) {
    cleanup();
    return std::unexpected(std::move(rendered).error());
  }
  std::ifstream in(target, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const bool read_ok = in.good() || in.eof();
  // Saved before cleanup(), whose own file calls may change errno.
  const int read_error = errno;
  cleanup();
  if (!read_ok) return fail("The share thumbnail could not be read: " + platform::os_error_text(read_error));
  return bytes;
}

}  // namespace lumivora::upload
