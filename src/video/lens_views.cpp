/*
 * Builds views of an MP4 that expose some of its tracks while the sample data stays in the source
 * file. A lens view overlays the moov with one of equal size from which other tracks were cut; the
 * sound view is preferably a small MP4 with its own header and chunks mapped to source ranges.
 * build_lens_streams makes a view for each of the first two lenses and asks build_video_decoding
 * for the sample tables and sound. Cut ranges count from the start of the moov, header included.
 */
#include "video/lens_views.h"

#include <algorithm>
#include <limits>

#include "models/failure.h"
#include "platform/text_encoding.h"
#include "platform/try.h"
#include "video/sample_tables.h"

namespace lumivora::video {

using models::fail;

namespace {

using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// Expects the ranges sorted by start. Touching ranges pass, overlaps don't, and nothing may reach
// into the moov header or past its end.
bool ranges_are_sound(const VideoContainer& c, const Ranges& ranges) {
  std::uint64_t previous_end = c.moov_header_size;
  for (const auto& [start, end] : ranges) {
    if (start < previous_end || end < start || end > c.moov.size()) return false;
    previous_end = end;
  }
  return true;
}

std::optional<std::uint32_t> tkhd_track_id(ByteView p) {
  if (p.empty()) return std::nullopt;
  // Version 1 stores 64-bit creation and modification times, which puts the id at 4 + 8 + 8 = 20;
  // with 32-bit times it is at 12.
  if (p[0] == 1 && p.size() > 23) return be32(p, 20);
  if (p.size() >= 16) return be32(p, 12);
  return std::nullopt;
}

// Position of the tkhd flags byte of the last trak whose id is `id`.
std::optional<std::uint64_t> enabled_flag_position(ByteView moov, std::uint32_t id) {
  std::optional<std::uint64_t> found;
  // The 8 skipped bytes are the header that rewrite_moov_without_ranges writes, so this expects
  // its output. A free box after the moov is passed over like other non-trak boxes.
  BoxRegion children{moov.subspan(8), 8};
  for (const Mp4Box& box : parse_mp4_boxes(children)) {
    if (box.box_type != fourcc("trak")) continue;
    auto tkhd = find_child_payload(box_payload(children, box), fourcc("tkhd"));
    // The payload starts with one version byte and three flag bytes, so the lowest flag bits are
    // at offset 3.
    if (tkhd && tkhd_track_id(tkhd->bytes) == id) found = tkhd->base + 3;
  }
  return found;
}

// Video tracks outside lenses stay. With lenses A and B and a sound track S, keeping A with sound
// cuts B, and keeping B without sound cuts A and S.
Ranges cut_list(const std::vector<ContainerTrack>& lenses, const ContainerTrack& keep, const VideoContainer& container,
                bool keep_sound) {
  Ranges cut;
  for (const auto& t : lenses)
    if (t.track_id != keep.track_id) cut.emplace_back(t.trak_start, t.trak_end);
  for (const auto& t : container.tracks) {
    bool kept = t.handler_type == fourcc("vide") || (keep_sound && t.handler_type == fourcc("soun"));
    if (!kept) cut.emplace_back(t.trak_start, t.trak_end);
  }
  // A track can be named twice (a lens that is not "vide"); cut it once.
  std::sort(cut.begin(), cut.end());
  cut.erase(std::unique(cut.begin(), cut.end()), cut.end());
  return cut;
}

std::optional<Mp4Box> first_mvhd(const VideoContainer& c) {
  BoxRegion children{ByteView(c.moov).subspan(c.moov_header_size), c.moov_header_size};
  for (const Mp4Box& box : parse_mp4_boxes(children))
    if (box.box_type == fourcc("mvhd")) return box;
  return std::nullopt;
}

// A small MP4 of its own: ftyp, a moov with mvhd and the sound trak, then the sound chunks.
std::optional<MediaSource> assembled_audio_view(const VideoContainer& c, const ContainerTrack& sound,
                                                const MediaSource& source) {
  auto layout = read_track_chunk_layout(c, sound.trak_start, sound.trak_end, source.length);
  auto mvhd = first_mvhd(c);
  if (!layout || !mvhd || mvhd->offset + mvhd->size > c.moov.size()) return std::nullopt;
  std::uint64_t total = 0;
  for (std::uint64_t s : layout->chunk_sizes) {
    if (total + s < total) return std::nullopt;
    total += s;
  }
  const std::uint64_t mvhd_size = mvhd->size, trak_size = layout->trak_bytes.size();
  const std::uint64_t ftyp_size = c.ftyp ? c.ftyp->size() : 0;
  const std::uint64_t moov_size = 8 + mvhd_size + trak_size;
  if (moov_size >= (1ull << 32)) return std::nullopt;
  // A box size of 2^32 or more needs the 64-bit form: size field 1, then the real size after the
  // type, a 16-byte header in all.
  const bool wide_mdat = total + 8 >= (1ull << 32);
  const std::uint64_t mdat_header = wide_mdat ? 16 : 8;
  // Chunks are placed before the header is written, so the sizes computed above must match the
  // bytes appended below, including the relocated trak. A 32-byte ftyp, 108-byte mvhd and
  // 5000-byte trak give a moov of 5116 bytes and media starting at 5156.
  auto relocated = relocate_track_chunks(*layout, ftyp_size + moov_size + mdat_header);
  if (!relocated) return std::nullopt;

  auto media = std::make_shared<AssembledMedia>();
  Bytes& h = media->header;
  if (c.ftyp) h = *c.ftyp;
  put_be32(h, static_cast<std::uint32_t>(moov_size));
  h.insert(h.end(), {'m', 'o', 'o', 'v'});
  h.insert(h.end(), c.moov.begin() + static_cast<std::ptrdiff_t>(mvhd->offset),
           c.moov.begin() + static_cast<std::ptrdiff_t>(mvhd->offset + mvhd_size));
  h.insert(h.end(), relocated->trak_bytes.begin(), relocated->trak_bytes.end());
  if (wide_mdat) {
    put_be32(h, 1);
    h.insert(h.end(), {'m', 'd', 'a', 't'});
    put_be64(h, total + 16);
  } else {
    put_be32(h, static_cast<std::uint32_t>(total + 8));
    h.insert(h.end(), {'m', 'd', 'a', 't'});
  }
  media->ranges = std::move(relocated->ranges);
  media->destinations = std::move(relocated->destinations);
  std::uint64_t length = media->ranges.empty() ? h.size() : media->destinations.back() + media->ranges.back().second;
  MediaSource view;
  view.path = source.path;
  view.content_type = "audio/mp4";
  view.length = length;
  view.assembled = std::move(media);
  return view;
}

// Fallback that keeps the file's length and offsets and only cuts the video tracks from the moov.
std::optional<MediaSource> patched_audio_view(const VideoContainer& c, const MediaSource& source) {
  Ranges cut;
  for (const auto& t : c.tracks)
    if (t.handler_type == fourcc("vide")) cut.emplace_back(t.trak_start, t.trak_end);
  auto moov = rewrite_moov_without_ranges(c, cut);
  if (!moov) return std::nullopt;
  MediaSource view;
  view.path = source.path;
  view.content_type = source.content_type;
  view.length = source.length;
  view.header_patch = std::make_shared<HeaderPatch>(HeaderPatch{c.moov_offset, std::move(*moov)});
  return view;
}

}  // namespace

// Chunk offsets in the kept tracks count from the file start, so the result must fill exactly the
// old moov's space, with a free box taking up the rest. With an 8-byte header, cutting 3000 bytes
// from a moov of 10000 leaves 7000 and a free box of 3000.
Outcome<Bytes> rewrite_moov_without_ranges(const VideoContainer& c, Ranges ranges) {
  if (c.fragmented) return fail(kFragmentedLensSplit);
  std::sort(ranges.begin(), ranges.end());
  if (!ranges_are_sound(c, ranges)) return fail(kHeaderNotRewritable);
  Bytes payload;
  std::uint64_t at = c.moov_header_size;
  for (const auto& [start, end] : ranges) {
    payload.insert(payload.end(), c.moov.begin() + static_cast<std::ptrdiff_t>(at),
                   c.moov.begin() + static_cast<std::ptrdiff_t>(start));
    at = end;
  }
  payload.insert(payload.end(), c.moov.begin() + static_cast<std::ptrdiff_t>(at), c.moov.end());
  // The new header is always 8 bytes, even if the old one was longer.
  const std::uint64_t new_size = payload.size() + 8;
  if (new_size > c.moov_size || new_size > std::numeric_limits<std::uint32_t>::max()) return fail(kHeaderNotRewritable);
  const std::uint64_t left = c.moov_size - new_size;
  // A free box needs 8 bytes for its own header, so a gap of 1 to 7 can't be filled.
  if (left >= 1 && left <= 7) return fail(kHeaderNotRewritable);
  Bytes out;
  out.reserve(c.moov_size);
  put_be32(out, static_cast<std::uint32_t>(new_size));
  out.insert(out.end(), {'m', 'o', 'o', 'v'});
  out.insert(out.end(), payload.begin(), payload.end());
  if (left > 0) {
    put_be32(out, static_cast<std::uint32_t>(left));
    out.insert(out.end(), {'f', 'r', 'e', 'e'});
    out.resize(c.moov_size, 0);
  }
  return out;
}

Outcome<MediaSource> build_lens_stream_header(const VideoContainer& container, const MediaSource& source,
                                              const Ranges& cut, std::uint32_t kept_track_id) {
  auto moov = LUMIVORA_TRY(rewrite_moov_without_ranges(container, cut));
  // Bit 0 of the tkhd flags marks a track as enabled. Setting it matters where the kept lens was
  // stored disabled, as players may skip such tracks.
  if (auto flag = enabled_flag_position(moov, kept_track_id)) moov[*flag] |= 1;
  MediaSource view = source;
  view.header_patch = std::make_shared<HeaderPatch>(HeaderPatch{container.moov_offset, std::move(moov)});
  return view;
}

// Both views drop lenses beyond the second. Only the first keeps sound, and has_audio labels it
// without affecting the cut. Missing decoding data doesn't stop the streams, whereas a moov that
// can't be rewritten fails the call.
Outcome<LensStreams> build_lens_streams(const std::vector<ContainerTrack>& lenses, const VideoContainer& container,
                                        const MediaSource& source, bool has_audio) {
  if (lenses.size() < 2) return fail(kHeaderNotRewritable);
  const ContainerTrack& lens0 = lenses[0];
  const ContainerTrack& lens1 = lenses[1];
  LensStreams out;
  out.decoding = build_video_decoding({{&container, lens0, source}, {&container, lens1, source}}, container, source);
  auto view0 = LUMIVORA_TRY(
      build_lens_stream_header(container, source, cut_list(lenses, lens0, container, true), lens0.track_id));
  auto view1 = LUMIVORA_TRY(
      build_lens_stream_header(container, source, cut_list(lenses, lens1, container, false), lens1.track_id));
  out.lens0 = {std::move(view0), lens0.width, lens0.height, has_audio, lens0.codec};
  out.lens1 = {std::move(view1), lens1.width, lens1.height, false, lens1.codec};
  return out;
}

std::optional<DecodingTrack> build_decoding_track(const VideoContainer& container, const ContainerTrack& track,
                                                  const MediaSource& source) {
  auto config = read_codec_config(container, track);
  if (!config) return std::nullopt;
  auto table = read_track_sample_table(container, track, source.length);
  if (!table) return std::nullopt;
  DecodingTrack out;
  out.codec = config->codec;
  out.description = platform::base64_standard(config->description);
  out.width = track.width;
  out.height = track.height;
  out.sample_count = static_cast<std::uint32_t>(table->sizes.size());
  out.samples = platform::base64_standard(encode_track_sample_table(*table));
  out.data_size = source.length;
  out.source = source;
  return out;
}

// One lens that can't be prepared voids the whole result. The lenses may come from containers of
// their own; container and source only supply the sound.
std::optional<VideoDecodingParts> build_video_decoding(const std::vector<DecodingLens>& lenses,
                                                       const VideoContainer& container, const MediaSource& source) {
  VideoDecodingParts parts;
  for (const DecodingLens& lens : lenses) {
    if (lens.container == nullptr) return std::nullopt;
    auto track = build_decoding_track(*lens.container, lens.track, lens.source);
    if (!track) return std::nullopt;
    parts.tracks.push_back(std::move(*track));
  }
  auto sound = std::find_if(container.tracks.begin(), container.tracks.end(),
                            [](const ContainerTrack& t) { return t.handler_type == fourcc("soun"); });
  // No sound track is a success with audio left empty, but a sound track for which both views fail
  // gives nullopt.
  if (sound == container.tracks.end()) return parts;
  parts.audio = assembled_audio_view(container, *sound, source);
  if (!parts.audio) parts.audio = patched_audio_view(container, source);
  if (!parts.audio) return std::nullopt;
  return parts;
}

}  // namespace lumivora::video
