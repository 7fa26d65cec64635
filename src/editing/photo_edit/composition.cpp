/*
 * Renders an edit document to one image file and answers the questions a caller asks around such a
 * render. A document with neither removals nor markups to draw takes one engine render; any other
 * has its assets resolved first, then goes through removals, tone and markups in that order. The
 * pixel steps run inside one engine render where that is possible and otherwise through PNG files
 * beside the destination. Either way the result is built under a temporary name and replaces the
 * destination as the last step, so a failed render leaves the old file standing. The rest compares
 * a document with its session's saved one to find a reusable editor base, and works out sizes and
 * text lengths.
 */
#include "platform/uuid_text.h"
#include "models/failure.h"
#include "photo_edit/composition.h"

#include <cmath>
#include <filesystem>

#include "catalog/edit_state.h"
#include "library/derivative_cache.h"
#include "photo_edit/auto_recipe.h"
#include "photo_edit/edit_session.h"
#include "photo_edit/session_files.h"
#include "platform/atomic_replace.h"
#include "platform/try.h"

namespace lumivora::photo_edit {
namespace {

namespace fs = std::filesystem;
using Rendered = Outcome<RenderedSize>;

using models::fail;

// A pixel step's answer as the engine takes it: the engine knows failures by their text only.
std::expected<void, std::string> engine_step(Outcome<void> step) {
  if (!step) return std::unexpected(step.error().message());
  return {};
}

// A bare file name such as "a.jpg" has an empty parent path, so there is nothing to create and
// that counts as success. A folder that already exists is no error either.
Outcome<void> make_parent(const std::string& destination) {
  const auto parent = fs::path(destination).parent_path();
  if (parent.empty()) return {};
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return fail(ec.message());
  return {};
}

// Looks at the last path component only. A destination that ends in a slash has an empty one and
// is refused, as is a name that is not valid UTF-8.
bool valid_utf8_name(const std::string& destination) {
  const auto name = fs::path(destination).filename().string();
  return !name.empty() && is_valid_utf8(name);
}

// `from` gives the pixels and `metadata` names the file for the metadata, so a step that reads an
// intermediate PNG can still point at the original photo.
Rendered engine_render(const std::string& from, const std::string& metadata, const std::string& to,
                       const std::string& format, std::uint32_t max_edge, const ToneRecipe& recipe) {
  auto size = LUMIVORA_TRY(photo_engine::photo_engine_render(from, metadata, to, format, max_edge, recipe.auto_recipe,
                                                             engine_values(recipe.manual)));
  return RenderedSize{size.width, size.height};
}

Outcome<void> replace(const std::string& from, const std::string& to) {
  LUMIVORA_TRY(platform::replace_file_atomically(from, to));
  return {};
}

// The temporaries of one composition call, one UUID for all of them.
struct CompositionFiles {
  // All names share the destination's folder, so the last replace stays within one directory. For
  // "/out/a.jpg" the stem is "/out/.a.jpg.<uuid>" and the result is built as
  // "/out/.a.jpg.<uuid>.composition". The fresh UUID keeps two renders to the same destination
  // from writing into each other's files.
  explicit CompositionFiles(const std::string& destination) {
    const fs::path path(destination);
    const std::string stem =
        (path.parent_path() / ("." + path.filename().string() + "." + platform::compact_uuid())).string();
    composition = stem + ".composition";
    neutral = stem + ".neutral.png";
    spatial = stem + ".spatial.png";
    tone = stem + ".tone.png";
    markup = stem + ".markup.png";
  }
  // Goes through all four names whether or not the path taken wrote them, so callers need not
  // track how far a render came.
  void remove_intermediates() const {
    for (const auto* p : {&neutral, &spatial, &tone, &markup}) remove_quietly(*p);
  }
  // For failures only: after a success the composition file has already become the destination.
  void remove_all() const {
    remove_intermediates();
    remove_quietly(composition);
  }
  std::string composition, neutral, spatial, tone, markup;
};

// With no pixel steps one engine render does the whole job. It writes to a hidden sibling, which
// is removed if either the render or the replace fails, so the destination holds its old content
// or a complete new file.
Rendered simple_path(const RenderTarget& target, const ToneRecipe& recipe) {
  LUMIVORA_TRY(make_parent(target.destination));
  if (!valid_utf8_name(target.destination)) return fail("The edited-image destination is invalid");
  const std::string temporary = hidden_sibling(target.destination, ".tmp");
  auto size = engine_render(target.source, target.source, temporary, target.format, target.max_edge, recipe);
  if (!size) {
    remove_quietly(temporary);
    return size;
  }
  if (auto replaced = replace(temporary, target.destination); !replaced) {
    remove_quietly(temporary);
    return std::unexpected(std::move(replaced).error());
  }
  return size;
}

// `what` opens the failure text and the engine's own message follows it, so the text tells which
// step could not read its file.
Outcome<photo_engine::RgbaImage> decode(const std::string& path, std::string_view what) {
  auto image = photo_engine::photo_engine_decode_image(path, 0);
  if (!image) return fail(std::string(what) + image.error());
  return image;
}

// The steps on the pixels of one engine render: removals before its tone,
// markups after it, giving the bytes of composition_in_files. An sRGB PNG of
// the engine's reads back as it was written; from a source with an RGB colour
// profile of its own, the first of those files holds the pixels in that
// profile (the render's round trip through it stands in) and the last render
// writes sRGB. None on any failure: the files then report it as they always
// have.
std::optional<RenderedSize> composition_in_memory(const RenderTarget& target, const ToneRecipe& recipe,
                                                  const models::PhotoEditDocument& document, const AssetFiles& assets,
                                                  bool markups, const CompositionFiles& files) {
  auto srgb = photo_engine::photo_engine_probe_srgb(target.source);
  if (!srgb) return std::nullopt;
  const bool removals = !document.spatial_operations.empty();
  photo_engine::ProfileTrips trips;
  // Mirrors where composition_in_files writes its first PNG: before the tone when there are
  // removals (the neutral render), after it when there are only markups (the tone render). So
  // exactly one of `before` and `after` is set for a source that is not sRGB. Change the order of
  // the file steps and this line has to follow.
  if (!*srgb) trips = {.before = removals, .after = !removals, .write_srgb = true};
  auto pixels = [](photo_engine::PixelSpan p) { return photo_composition::RgbaPixels{p.width, p.height, p.bytes}; };
  // A step left unassigned stays empty and does nothing to the pixels. Both lambdas capture by
  // reference, so they must not be kept beyond this call.
  photo_engine::PixelStep before, after;
  if (removals)
    before = [&](photo_engine::PixelSpan p) {
      return engine_step(photo_composition::apply_removal_operations(pixels(p), document.spatial_operations, assets));
    };
  if (markups)
    after = [&](photo_engine::PixelSpan p) {
      return engine_step(photo_composition::compose_markups(pixels(p), document.markups.items, assets));
    };
  auto size = photo_engine::photo_engine_render_with_steps(target.source, target.source, files.composition,
                                                           target.format, target.max_edge, recipe.auto_recipe,
                                                           engine_values(recipe.manual), before, after, trips);
  // composition_in_files writes to this same path next, so whatever the failed render left there
  // is removed first. The error itself is dropped, because the file steps run again from the
  // source and report their own.
  if (!size) {
    remove_quietly(files.composition);
    return std::nullopt;
  }
  return RenderedSize{size->width, size->height};
}

// Each step an engine render or a PNG of the engine's between them.
Rendered composition_in_files(const RenderTarget& target, const ToneRecipe& recipe,
                              const models::PhotoEditDocument& document, const AssetFiles& assets, bool markups,
                              const CompositionFiles& files) {
  // No auto recipe and default adjustments. The first and last renders use it so that the user's
  // tone is applied once, by the render in the middle.
  const ToneRecipe neutral;
  const bool removals = !document.spatial_operations.empty();
  if (removals) {
    // Removals are replayed on untoned pixels, already limited to max_edge, and the tone then runs
    // over the repaired picture. Toning first would have the patches pasted onto colours they were
    // not matched to by this order of steps.
    if (auto made = engine_render(target.source, target.source, files.neutral, "png", target.max_edge, neutral); !made)
      return made;
    auto pixels = LUMIVORA_TRY(decode(files.neutral, "Could not decode the spatial composition base: "));
    if (auto applied = photo_composition::apply_removal_operations(photo_composition::RgbaPixels::of(pixels),
                                                                   document.spatial_operations, assets);
        !applied)
      return std::unexpected(std::move(applied).error());
    // The operations changed `pixels` in place through the view that RgbaPixels::of gave them, so
    // this writes the repaired image, not the decoded base.
    LUMIVORA_TRY(photo_engine::photo_engine_write_png(files.spatial, pixels));
  }
  // Without removals no spatial file exists and the tone starts from the photo itself. The
  // metadata argument below stays the photo in both cases.
  const std::string& toned_from = removals ? files.spatial : target.source;
  if (auto made = engine_render(toned_from, target.source, files.tone, "png", target.max_edge, recipe); !made)
    return made;
  if (markups) {
    auto pixels = LUMIVORA_TRY(decode(files.tone, "Could not decode the markup composition base: "));
    if (auto drawn = photo_composition::compose_markups(photo_composition::RgbaPixels::of(pixels),
                                                        document.markups.items, assets);
        !drawn)
      return std::unexpected(std::move(drawn).error());
    LUMIVORA_TRY(photo_engine::photo_engine_write_png(files.markup, pixels));
  }
  // The edge is 0 here because the tone render has already applied max_edge. This pass only turns
  // the last PNG into the target format with the photo's metadata, and its size is the one the
  // caller gets.
  return engine_render(markups ? files.markup : files.tone, target.source, files.composition, target.format, 0,
                       neutral);
}

// The first value tries the single render and falls back to files; the second goes straight to
// files.
enum class Steps { in_memory_where_exact, in_files };

Rendered composition_steps(const RenderTarget& target, const ToneRecipe& recipe,
                           const models::PhotoEditDocument& document, const AssetFiles& assets, bool markups,
                           const CompositionFiles& files, Steps steps) {
  // Only a placeholder, since a Rendered must hold something: one of the two branches below
  // overwrites it before it is read.
  Rendered size = fail("");
  std::optional<RenderedSize> made;
  if (steps == Steps::in_memory_where_exact)
    made = composition_in_memory(target, recipe, document, assets, markups, files);
  if (made) size = *made;
  else size = composition_in_files(target, recipe, document, assets, markups, files);
  if (!size) return size;
  // The one place where a composed render touches the destination. If the replace fails, the macro
  // returns its error and render_composed removes the temporaries.
  LUMIVORA_TRY(replace(files.composition, target.destination));
  return size;
}

}  // namespace

::PhotoEditAdjustments engine_values(const models::PhotoEditAdjustments& adjustments) {
  return models::engine_record(adjustments);
}

namespace {

// Chooses the path and owns the cleanup. Markups that are present but not asked for count as none,
// so such a document without removals takes the simple path. Assets are resolved before the folder
// is made, so a document with an unusable asset fails without creating anything on disk.
Rendered render_composed(const catalog::Catalog& catalog, const RenderTarget& target, const ToneRecipe& recipe,
                         const models::PhotoEditDocument& document, const AssetOwner& owner, bool include_markups,
                         Steps steps) {
  const bool removals = !document.spatial_operations.empty();
  const bool markups = include_markups && !document.markups.items.empty();
  if (!removals && !markups) return simple_path(target, recipe);

  auto assets = LUMIVORA_TRY(resolve_document_assets(catalog, document, owner, include_markups));
  LUMIVORA_TRY(make_parent(target.destination));
  if (!valid_utf8_name(target.destination)) return fail("The composition destination is invalid");
  const CompositionFiles files(target.destination);
  auto size = composition_steps(target, recipe, document, assets, markups, files, steps);
  if (!size) {
    files.remove_all();
    return size;
  }
  // The composition file was moved onto the destination by the replace, which leaves just the step
  // files to remove.
  files.remove_intermediates();
  return size;
}

}  // namespace

Rendered render_edited_image(const catalog::Catalog& catalog, const RenderTarget& target, const ToneRecipe& recipe,
                             const models::PhotoEditDocument& document, const AssetOwner& owner, bool include_markups) {
  return render_composed(catalog, target, recipe, document, owner, include_markups, Steps::in_memory_where_exact);
}

Rendered render_edited_image_in_files(const catalog::Catalog& catalog, const RenderTarget& target,
                                      const ToneRecipe& recipe, const models::PhotoEditDocument& document,
                                      const AssetOwner& owner, bool include_markups) {
  return render_composed(catalog, target, recipe, document, owner, include_markups, Steps::in_files);
}

// Draws markups over an editor base that already carries the tone and removals, so the render at
// the end uses an empty recipe; a second pass of tone would change the picture. `source` serves
// only as the metadata file.
Rendered render_markup_proxy(const std::string& editor_base, const std::string& source, const std::string& destination,
                             const std::vector<models::PhotoMarkupItem>& layers, const AssetFiles& assets) {
  LUMIVORA_TRY(make_parent(destination));
  if (!valid_utf8_name(destination)) return fail("The markup proxy destination is invalid");
  const CompositionFiles files(destination);
  // Wrapping the steps in a lambda lets each one return early while the cleanup below still runs
  // for all of them.
  auto steps = [&]() -> Rendered {
    auto pixels = LUMIVORA_TRY(decode(editor_base, "Could not decode the editor base: "));
    // The same 1 to 2048 range that find_cached_editor_base asks of the catalog row, checked here
    // on the decoded pixels: 2048 by 1365 passes, 2049 by 1366 does not.
    if (pixels.width < 1 || pixels.width > 2048 || pixels.height < 1 || pixels.height > 2048)
      return fail("The editor base has invalid proxy dimensions");
    if (auto drawn = photo_composition::compose_markups(photo_composition::RgbaPixels::of(pixels), layers, assets);
        !drawn)
      return std::unexpected(std::move(drawn).error());
    LUMIVORA_TRY(photo_engine::photo_engine_write_png(files.markup, pixels));
    auto size = engine_render(files.markup, source, files.composition, "jpeg", 0, ToneRecipe{});
    if (!size) return size;
    LUMIVORA_TRY(replace(files.composition, destination));
    return size;
  };
  auto size = steps();
  // This path writes no neutral, spatial or tone file, so after a success the markup PNG is the
  // only one left.
  if (!size) files.remove_all();
  else remove_quietly(files.markup);
  return size;
}

// Collects the patch and mask of each removal, plus the markup assets when asked for, and stops at
// the first that cannot be resolved. With include_markups false, a bad markup asset therefore
// cannot fail the render.
Outcome<AssetFiles> resolve_document_assets(const catalog::Catalog& catalog, const models::PhotoEditDocument& document,
                                            const AssetOwner& owner, bool include_markups) {
  std::vector<std::string> ids;
  for (const auto& op : document.spatial_operations) {
    ids.push_back(op.asset_id);
    ids.push_back(op.mask_asset_id);
  }
  if (include_markups)
    for (const auto& item : document.markups.items) ids.push_back(item.base.asset_id);
  AssetFiles files;
  for (const auto& id : ids) {
    // An asset used by several items is looked up once; three markups sharing one id cost one
    // catalog call.
    if (files.contains(id)) continue;
    auto path = catalog::resolve_edit_asset_for_edit(catalog, id, owner.photo_id, owner.fingerprint, owner.session_id);
    if (!path) return fail("Edit asset " + id + " cannot be rendered: " + path.error().message());
    files.emplace(id, *path);
  }
  return files;
}

namespace {
bool same_number(double a, double b) { return a == b; }  // NaN equals nothing

// Compares identity as well as appearance: equal placement and assets with another id or creation
// time still count as different. A false mismatch only costs a new render, while a false match
// would show the wrong picture.
bool same_operation(const models::PhotoSpatialOperation& a, const models::PhotoSpatialOperation& b) {
  const auto& p = a.placement;
  const auto& q = b.placement;
  return a.id == b.id && a.kind == b.kind && a.asset_id == b.asset_id && a.mask_asset_id == b.mask_asset_id &&
         same_number(p.center_ath, q.center_ath) && same_number(p.center_atv, q.center_atv) &&
         same_number(p.horizontal_fov, q.horizontal_fov) && same_number(p.roll, q.roll) &&
         p.output_size == q.output_size && a.engine_version == b.engine_version &&
         a.projection_version == b.projection_version && a.parent_operation_hash == b.parent_operation_hash &&
         a.model_checksum == b.model_checksum && a.created_at == b.created_at;
}
}  // namespace

// Covers more than the name says: adjustments, section intensities and the auto flag must match
// too, since the base has the tone in it. Markups are left out on purpose of this test, because
// they are drawn over the base afterwards. Operations are compared by position, so the same ones
// in another order do not match.
bool spatial_operations_match(const PhotoEditSession& session, const models::PhotoEditDocument& document) {
  const auto& saved = session.saved_document.tone;
  const auto& tone = document.tone;
  const auto a = tone.adjustments.values();
  const auto b = saved.adjustments.values();
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!same_number(a[i], b[i])) return false;
  if (!same_number(tone.section_intensities.light, saved.section_intensities.light) ||
      !same_number(tone.section_intensities.color, saved.section_intensities.color))
    return false;
  if (tone.auto_applied != saved.auto_applied) return false;
  const auto& x = document.spatial_operations;
  const auto& y = session.saved_document.spatial_operations;
  // Comes before the loop, which indexes `y` by the length of `x`.
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i)
    if (!same_operation(x[i], y[i])) return false;
  return true;
}

// An empty result means "render it instead" and is no failure; errors come only from the catalog
// lookup or from building the path.
Outcome<std::optional<CachedEditorBase>> find_cached_editor_base(const catalog::Catalog& catalog,
                                                                 const PhotoEditSession& session,
                                                                 const models::PhotoEditDocument& document) {
  using Found = std::optional<CachedEditorBase>;
  if (!spatial_operations_match(session, document)) return Found{};
  auto row =
      LUMIVORA_TRY(catalog::catalog_get_derivative(catalog, session.photo_id(), session.state.revision, "editor-base"));
  if (!row) return Found{};
  const auto& r = *row;
  // The lookup asks by photo, revision and variant alone, so fingerprint and engine version are
  // tested here. A base made by another engine version or from changed source bytes is passed
  // over.
  if (r.photo_id != session.photo_id() || r.source_fingerprint != session.fingerprint() ||
      r.edit_revision != session.state.revision || r.engine_version != kNativeEngine || r.variant != "editor-base" ||
      r.width < 1 || r.width > 2048 || r.height < 1 || r.height > 2048)
    return Found{};
  auto path = LUMIVORA_TRY(catalog::derivative_cache_path(catalog, r.cache_key));
  // A row can be there while its file is not, and then the caller has to render.
  if (!is_regular_file(path)) return Found{};
  return Found(CachedEditorBase{r, path});
}

std::uint32_t device_texture_edge() {
  auto probe = photo_engine::photo_engine_probe();
  if (!probe) return 16384;
  return std::clamp<std::uint32_t>(probe->maxTextureEdge, 2048, 16384);
}

// The output bounds are fixed, and only the texture bounds follow the device. With a device edge
// of 8192 a picture may be 16384 wide while its texture is held to 8192.
OutputLimits edit_output_limits() {
  const auto edge = device_texture_edge();
  return {16384, 16384, edge, edge};
}

// Shrinks to fit and never enlarges. 6000 by 4000 into 2048 by 2048 has the scales 0.341 and
// 0.512; the smaller one wins and gives 2048 by 1365. A size that already fits, or that has a zero
// side, comes back as it is.
RenderedSize fit_within_bounds(std::uint32_t width, std::uint32_t height, std::uint32_t max_width,
                               std::uint32_t max_height) {
  if (width == 0 || height == 0 || (max_width >= width && max_height >= height)) return {width, height};
  double scale = double(max_width) / width;
  const double vertical = double(max_height) / height;
  if (std::isnan(scale) || vertical < scale) scale = vertical;
  auto side = [&](std::uint32_t v) {
    const double r = std::round(v * scale);
    // The lower bound keeps a thin picture from vanishing: 10000 by 1 into 100 by 100 scales the
    // height to 0.01, which rounds to 0 and is raised to 1. The upper bound keeps the cast in
    // range.
    return std::uint32_t(std::clamp(r, 1.0, 4294967295.0));
  };
  return {side(width), side(height)};
}

std::string utf8_prefix_16(const std::string& text) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character, so only the others are counted. The cut
    // falls just before the 17th character starts and never inside one: 17 two-byte letters take
    // 34 bytes, and the first 32 are returned.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == 16) return text.substr(0, i);
      ++chars;
    }
  }
  return text;
}

}  // namespace lumivora::photo_edit
