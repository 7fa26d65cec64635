// HEIF/HEIC through libheif: the primary image with the container's rotation
// and mirroring applied (so any Exif orientation is not applied again), its
// ICC profile, Exif and XMP items.
#include <libheif/heif.h>

#include <cstring>
#include <memory>

#include "photo_engine/codecs.h"

namespace lumivora::photo_engine {

namespace {

// Owns the libheif objects of one read. The destructor frees them in reverse order of creation,
// and the null checks let an early return at any step release just what had been obtained by then.
struct HeifHandles {
  heif_context* context = nullptr;
  heif_image_handle* handle = nullptr;
  heif_image* image = nullptr;
  ~HeifHandles() {
    if (image != nullptr) heif_image_release(image);
    if (handle != nullptr) heif_image_handle_release(handle);
    if (context != nullptr) heif_context_free(context);
  }
};

std::vector<std::uint8_t> metadata_block(heif_image_handle* handle, heif_item_id id) {
  // No metadata and a failed read both end as an empty vector, so callers test one thing.
  std::vector<std::uint8_t> out(heif_image_handle_get_metadata_size(handle, id));
  if (out.empty() || heif_image_handle_get_metadata(handle, id, out.data()).code != heif_error_Ok) out.clear();
  return out;
}

void collect_heif_metadata(heif_image_handle* handle, SourceMetadata& metadata) {
  const auto profile_type = heif_image_handle_get_color_profile_type(handle);
  // These two kinds are the ones that carry raw ICC bytes. For any other kind metadata.icc keeps
  // its earlier value.
  if (profile_type == heif_color_profile_type_prof || profile_type == heif_color_profile_type_rICC) {
    auto icc = std::make_shared<IccProfile>(heif_image_handle_get_raw_color_profile_size(handle));
    if (!icc->empty() && heif_image_handle_get_raw_color_profile(handle, icc->data()).code == heif_error_Ok) {
      metadata.icc = std::move(icc);
    }
  }
  const int count = heif_image_handle_get_number_of_metadata_blocks(handle, nullptr);
  // The clamp keeps a negative count from turning into a huge size in the cast.
  std::vector<heif_item_id> ids(static_cast<std::size_t>(std::max(count, 0)));
  heif_image_handle_get_list_of_metadata_block_IDs(handle, nullptr, ids.data(), count);
  for (heif_item_id id : ids) {
    const std::string type = heif_image_handle_get_metadata_type(handle, id);
    const char* content = heif_image_handle_get_metadata_content_type(handle, id);
    auto block = metadata_block(handle, id);
    if (type == "Exif" && block.size() > 4) {
      // The item starts with the offset of the TIFF header behind 4 bytes.
      const std::uint32_t offset = std::uint32_t{block[0]} << 24 | block[1] << 16 | block[2] << 8 | block[3];
      // The block is longer than 4 bytes here, so the subtraction cannot wrap, and comparing on
      // this side avoids an overflow of 4 + offset. With 100 bytes and an offset of 6, 6 <= 96
      // holds and the TIFF data are the 90 bytes from index 10 on.
      if (offset <= block.size() - 4) metadata.exif_blocks.emplace_back(block.begin() + 4 + offset, block.end());
    } else if (type == "mime" && content != nullptr && std::strcmp(content, "application/rdf+xml") == 0) {
      metadata.xmp_packets.emplace_back(reinterpret_cast<const char*>(block.data()), block.size());
    }
  }
}

// Fills the caller's HeifHandles instead of its own, so that decode_heif can go on with the open
// handle, and a failure halfway is cleaned up by the caller's destructor.
EngineResult<SourceInfo> open_heif(std::span<const std::uint8_t> bytes, HeifHandles& heif) {
  heif.context = heif_context_alloc();
  if (heif.context == nullptr) return engine_failure("libheif could not start");
  // The context reads straight from the caller's bytes, which therefore have to outlive the
  // HeifHandles.
  heif_error error = heif_context_read_from_memory_without_copy(heif.context, bytes.data(), bytes.size(), nullptr);
  if (error.code != heif_error_Ok) return engine_failure(error.message);
  error = heif_context_get_primary_image_handle(heif.context, &heif.handle);
  if (error.code != heif_error_Ok) return engine_failure(error.message);
  SourceInfo info;
  info.width = static_cast<std::uint32_t>(std::max(heif_image_handle_get_width(heif.handle), 0));
  info.height = static_cast<std::uint32_t>(std::max(heif_image_handle_get_height(heif.handle), 0));
  // Has to be set before the info reaches the planner or the sink, since both work out the
  // orientation from it; otherwise an Exif orientation would turn the image a second time.
  info.orientation_applied_by_decoder = true;
  if (info.width == 0 || info.height == 0) return engine_failure("The HEIF image has no pixels");
  collect_heif_metadata(heif.handle, info.metadata);
  return info;
}

}  // namespace

EngineResult<SourceInfo> probe_heif(std::span<const std::uint8_t> bytes) {
  HeifHandles heif;
  // The handles are freed on return; the info stays usable because its metadata blocks are copies.
  return open_heif(bytes, heif);
}

EngineResult<void> decode_heif(std::span<const std::uint8_t> bytes, const TargetPlanner& plan, RowSink& sink) {
  HeifHandles heif;
  auto info = open_heif(bytes, heif);
  if (!info) return std::unexpected(info.error());
  (void)plan(*info);  // libheif decodes at full size; the sink reduces it.
  // Null options mean libheif's defaults, which include the container's rotation and mirroring.
  // The result lands in heif.image, so the destructor releases it.
  const heif_error error =
      heif_decode_image(heif.handle, &heif.image, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr);
  if (error.code != heif_error_Ok) return engine_failure(error.message);
  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(heif.image, heif_channel_interleaved, &stride);
  // Rows are counted by the size of the decoded image, as that is what the plane holds, not by the
  // size the header gave.
  const int width = heif_image_get_width(heif.image, heif_channel_interleaved);
  const int height = heif_image_get_height(heif.image, heif_channel_interleaved);
  if (plane == nullptr || width <= 0 || height <= 0) return engine_failure("libheif returned no pixels");
  // Asked of the handle, because the RGBA output has a fourth channel whether or not the photo has
  // alpha.
  const bool has_alpha = heif_image_handle_has_alpha_channel(heif.handle) != 0;
  sink.begin(*info, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), has_alpha);
  // The stride may be larger than width * 4, so rows are stepped by it; the cast makes the product
  // 64-bit on 64-bit systems.
  for (int y = 0; y < height; ++y) sink.row(plane + std::size_t(y) * stride);
  return {};
}

}  // namespace lumivora::photo_engine
