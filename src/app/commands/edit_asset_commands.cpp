/*
 * Saves pictures into an edit session as assets: one handed over ready-made, or an image file the
 * user picks. A picked file follows a fixed path: session check, dialog, file check, a render to a
 * temporary PNG in the catalog's asset folder, a read into memory that deletes the temporary, then
 * the save. Both commands take a work permit first and hold it until they return. A dismissed
 * dialog answers null and leaves nothing on disk.
 */
#include "commands/edit_asset_commands.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "catalog/catalog.h"
#include "models/failure.h"
#include "platform/text_encoding.h"
#include "platform/uuid_text.h"
#include "photo_edit_assets/edit_assets.h"
#include "photo_engine/engine.h"
#include "platform/try.h"

namespace lumivora::commands {
namespace {

using models::fail;

shell::DialogRequest markup_image_dialog() {
  shell::DialogRequest request;
  request.kind = shell::DialogRequest::Kind::OpenFile;
  request.title = "Choose an image for the panorama";
  request.filters.push_back({"Images", {"png", "jpg", "jpeg", "webp", "heic", "heif"}});
  return request;
}

Outcome<void> check_picked_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(std::strerror(errno));
  // stat follows links, so a link to a regular file passes. The limit is inclusive: 134,217,728
  // bytes is accepted and one byte more is refused. The sign is tested before the cast to
  // unsigned.
  if (!S_ISREG(st.st_mode) || st.st_size <= 0 || static_cast<std::uint64_t>(st.st_size) > kMaxMarkupImageFileBytes)
    return fail("Choose a non-empty image no larger than 128 MB");
  return {};
}

// The picture through the photo engine with neutral adjustments: a PNG whose
// longer edge is at most 4096 pixels.
Outcome<void> normalize_markup_image(const std::string& picked, const std::string& destination) {
  LUMIVORA_TRY(photo_engine::photo_engine_render(picked, std::nullopt, destination, "png", kMarkupImageEdge,
                                                 std::nullopt, ::PhotoEditAdjustments{}));
  return {};
}

// The file is deleted whether or not the read worked, so the caller has nothing to clean up after
// this call. A file that can't be opened leaves failbit set and eofbit clear, which makes `read`
// false.
Outcome<std::vector<std::uint8_t>> read_and_remove(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes;
  if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  const bool read = in.good() || in.eof();
  // Taken before close and remove, since either can overwrite errno.
  const std::string error = std::strerror(errno);
  in.close();
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  if (!read) return fail(error);
  return bytes;
}

}  // namespace

// Only the last extension is replaced: "/home/a/tour.final.jpg" gives "tour.final.png". The new
// ending matches the normalized bytes, whatever format was picked.
std::string markup_image_file_name(const std::string& path) {
  const std::string stem = std::filesystem::path(path).stem().string();
  if (stem.empty() || !platform::is_valid_utf8(stem)) return "Markup image.png";
  return stem + ".png";
}

Answer<models::PhotoEditAsset> photo_edit_save_generated_asset(const StatePtr& state, const std::string& session_id,
                                                               const models::PhotoEditGeneratedAssetInput& input) {
  auto permit = LUMIVORA_TRY(app_state::acquire_work_permit(*state));
  auto asset = LUMIVORA_TRY(photo_edit_assets::save_generated_edit_asset(*state, session_id, input));
  return json_answer(asset);
}

Answer<std::optional<models::PhotoEditAsset>> photo_edit_import_markup_image(const app_state::TaskHost& host,
                                                                             shell::Dialogs& dialogs,
                                                                             const StatePtr& state,
                                                                             const std::string& session_id) {
  auto permit = LUMIVORA_TRY(app_state::acquire_work_permit(*state));
  // Checked before the dialog, so the user isn't asked for an image the session can't take.
  LUMIVORA_TRY(photo_edit_assets::check_edit_session_for_asset(*state, session_id));
  auto picked = dialogs.pick(markup_image_dialog());
  if (!picked || picked->empty()) return null_answer();
  const std::string& path = picked->front();
  if (path.empty() || path.front() != '/') return fail("The chosen file is not a file on this computer");
  LUMIVORA_TRY(check_picked_file(path));
  auto catalog = LUMIVORA_TRY(app_state::catalog_handle(*state));
  const std::filesystem::path folder(catalog->edit_assets_dir);
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  if (made) return fail(made.message());
  // The new UUID keeps imports running at the same time from sharing a temporary file.
  const std::string temporary = (folder / ("." + platform::new_uuid() + ".normalize")).string();
  auto normalized = run_blocking<void>(host, [&] { return normalize_markup_image(path, temporary); });
  // A failed render may leave a partial file, and read_and_remove is not reached on this road, so
  // the temporary is deleted here.
  if (!normalized) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return std::unexpected(std::move(normalized).error());
  }
  auto png = LUMIVORA_TRY(read_and_remove(temporary));
  auto asset =
      LUMIVORA_TRY(photo_edit_assets::save_edit_asset(*state, session_id, "markup", markup_image_file_name(path), png));
  return json_answer(asset);
}

}  // namespace lumivora::commands
