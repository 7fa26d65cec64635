/*
 * Renders source photos into JPEG or PNG files and trims the cache folder they land in. The two
 * write functions choose by the source's extension: INSP files go to the Insta360 code, others
 * through render_derivative_file(), which renders to a temporary file and then replaces the
 * target. Trimming deletes files first and then has the catalog forget their keys.
 */
#include "library/derivative_render.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "catalog/derivatives.h"
#include "insta360_photo/insp_photo.h"
#include "library/derivative_cache.h"
#include "library_video/video_preview.h"
#include "models/failure.h"
#include "platform/try.h"
#include "platform/uuid_text.h"
#include "photo_engine/engine.h"
#include "platform/atomic_replace.h"

namespace lumivora::library {

using models::fail;

namespace {

// The case does not matter, so "a.INSP" matches; a path without a known extension gives an empty
// optional, which equals no text.
bool has_insp_extension(const std::string& path) { return photo_format_from_path(path) == "insp"; }

Outcome<void> stitch_insta360_photo(const std::string& source, const std::string& destination) {
  return insta360_photo::insta360_stitch_photo(source, destination);
}

// The result is ignored: the file may never have been made.
void remove_quietly(const std::string& path) { ::unlink(path.c_str()); }

std::string file_name_or(const std::string& target, const char* fallback) {
  auto name = std::filesystem::path(target).filename().string();
  return name.empty() ? fallback : name;
}

// The embedded preview is tried first. Without it the whole photo is stitched into a temporary
// file, which is then scaled down to 512 pixels.
Outcome<void> insta360_thumbnail(const std::string& source, const std::string& target) {
  if (library_video::read_insta360_preview(source, target, kThumbnailEdge)) return {};
  auto folder = std::filesystem::path(target).parent_path();
  auto stitched =
      (folder / ("." + file_name_or(target, "thumbnail") + ".stitched." + platform::compact_uuid() + ".tmp")).string();
  auto result = stitch_insta360_photo(source, stitched);
  if (result) result = render_derivative_file(stitched, target, kThumbnailEdge);
  // Runs after success and failure alike; `result` still holds the first error.
  remove_quietly(stitched);
  return result;
}

::PhotoEditAdjustments neutral_adjustments() { return ::PhotoEditAdjustments{}; }

// Files first, then the catalog lock: no catalog work waits on file deletions.
Outcome<std::vector<std::string>> prune_and_forget(const catalog::Catalog& catalog, std::uint64_t limit,
                                                   const std::optional<std::string>& kept_key) {
  auto deleted = prune_cache_dir(catalog.cache_dir, limit, kept_key);
  if (!deleted) return deleted;
  // Cache keys are the file names, so the deleted names can be forgotten as they are. If this
  // fails, the files are already gone.
  LUMIVORA_TRY(catalog::forget_cache_keys(catalog, *deleted));
  return deleted;
}

}  // namespace

Outcome<void> write_thumbnail_derivative(const std::string& source, const std::string& target) {
  if (has_insp_extension(source)) return insta360_thumbnail(source, target);
  return render_derivative_file(source, target, kThumbnailEdge);
}

Outcome<void> write_display_derivative(const std::string& source, const std::string& target) {
  if (has_insp_extension(source)) return stitch_insta360_photo(source, target);
  return render_derivative_file(source, target, kDisplayEdge);
}

Outcome<void> render_derivative_file(const std::string& source, const std::string& target, std::uint32_t max_edge) {
  // Each call gets its own name through the uuid, so two renders of one target do not write into
  // the same file.
  auto temporary = render_temporary_path(target);
  if (!temporary) return fail("The derivative cache path is invalid");
  auto rendered = render_with_photo_engine(source, *temporary, max_edge);
  if (rendered) rendered = platform::replace_file_atomically(*temporary, target);
  // Covers a failed render and a failed replace; after success the temporary name no longer
  // exists.
  if (!rendered) remove_quietly(*temporary);
  return rendered;
}

Outcome<void> render_with_photo_engine(const std::string& source, const std::string& destination,
                                       std::uint32_t max_edge) {
  auto folder = std::filesystem::path(destination).parent_path();
  std::error_code ec;
  // A bare file name has no parent folder, and creating an empty path would be an error.
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  if (ec) return fail(ec.message());
  LUMIVORA_TRY(photo_engine::photo_engine_render(source, std::nullopt, destination, "jpeg", max_edge, std::nullopt,
                                                 neutral_adjustments()));
  return {};
}

Outcome<RenderedSize> render_png_with_photo_engine(const std::string& source, const std::string& destination,
                                                   std::uint32_t max_edge) {
  auto rendered = LUMIVORA_TRY(photo_engine::photo_engine_render(source, std::filesystem::path(source), destination,
                                                                 "png", max_edge, std::nullopt, neutral_adjustments()));
  return RenderedSize{rendered.width, rendered.height};
}

// With files of 400, 300 and 300 bytes, oldest first, and a limit of 700, the 400 goes. If that
// one is kept, the next 300 goes instead.
Outcome<std::vector<std::string>> prune_cache_to_limit_keeping(const catalog::Catalog& catalog, std::uint64_t limit,
                                                               const std::string& kept_key) {
  return prune_and_forget(catalog, limit, kept_key);
}

Outcome<std::vector<std::string>> prune_cache_to_limit(const catalog::Catalog& catalog, std::uint64_t limit) {
  return prune_and_forget(catalog, limit, std::nullopt);
}

}  // namespace lumivora::library
