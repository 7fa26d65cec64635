/*
 * Reads the structure of an MP4 or QuickTime file without loading its media data.
 * inspect_video_container walks the top-level box headers in the file, loads the moov box into
 * memory and hands it to read_moov_children. From there the read functions go down level by level,
 * filling in a VideoContainer and its ContainerTracks in the order in which the boxes appear. The
 * functions at the end pick tracks from the finished container.
 */
#include "video/container_reader.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "models/failure.h"
#include "platform/text_encoding.h"
#include "platform/try.h"

namespace lumivora::video {

using models::fail;

namespace {

// Looks at bytes 4 to 7, the box type, so the caller must have at least 8 bytes.
bool printable_type(ByteView header) {
  return std::all_of(header.begin() + 4, header.begin() + 8, [](std::uint8_t c) { return c >= 0x20 && c <= 0x7e; });
}

// Top-level walk over the file itself: only box headers are read.
Outcome<std::vector<Mp4Box>> walk_file_boxes(const ByteSource& file, std::uint64_t length) {
  std::vector<Mp4Box> boxes;
  std::uint64_t pos = 0;
  std::array<std::uint8_t, 16> head{};
  while (pos < length) {
    // 16 bytes are enough for a header with a 64-bit size; near the end of the file fewer are
    // left.
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(16, length - pos));
    LUMIVORA_TRY(file.read_exact(pos, std::span(head.data(), want)));
    ByteView h(head.data(), want);
    // Bytes that do not look like a box end the walk, and the boxes found before them are kept.
    if (want < 8 || !printable_type(h)) break;
    auto box = read_box_header(h, length - pos, pos);
    if (!box) break;
    boxes.push_back(*box);
    pos += box->size;
  }
  return boxes;
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

void read_mvhd(const BoxRegion& p, VideoContainer& c) {
  if (p.bytes.empty()) return;
  // Version 1 stores the times before the timescale in 64 bits instead of 32, which moves the
  // timescale from byte 12 to byte 20. A payload that is too short leaves the fields as they were.
  if (p.bytes[0] == 1) {
    if (p.bytes.size() < 32) return;
    c.movie_timescale = be32(p.bytes, 20);
    c.movie_duration = be64(p.bytes, 24);
  } else {
    if (p.bytes.size() < 20) return;
    c.movie_timescale = be32(p.bytes, 12);
    c.movie_duration = be32(p.bytes, 16);
  }
}

bool read_tkhd(const BoxRegion& p, ContainerTrack& t) {
  const auto& b = p.bytes;
  if (b.empty()) return false;
  std::size_t need = b[0] == 1 ? 24 : 16;
  if (b.size() < need) return false;
  t.track_id = be32(b, b[0] == 1 ? 20 : 12);
  // The size is in the last 8 bytes in either version, as 16.16 fixed point: 0x07800000 shifted by
  // 16 is 1920.
  t.width = be32(b, b.size() - 8) >> 16;
  t.height = be32(b, b.size() - 4) >> 16;
  return true;
}

// Same field positions as in read_mvhd, but here a short payload returns false, which makes
// read_trak give up the track.
bool read_mdhd(const BoxRegion& p, ContainerTrack& t) {
  const auto& b = p.bytes;
  if (b.empty()) return false;
  if (b[0] == 1) {
    if (b.size() < 32) return false;
    t.media_timescale = be32(b, 20);
    t.media_duration = be64(b, 24);
  } else {
    if (b.size() < 20) return false;
    t.media_timescale = be32(b, 12);
    t.media_duration = be32(b, 16);
  }
  return true;
}

// Spherical Video V2 boxes after the fixed part of a visual sample entry.
std::optional<SphericalMark> scan_spherical_v2(const BoxRegion& boxes) {
  std::optional<SphericalMark> found;
  for (const Mp4Box& box : parse_mp4_boxes(boxes)) {
    BoxRegion p = box_payload(boxes, box);
    if (box.box_type == fourcc("st3d")) {
      // The byte after version and flags is the stereo mode. Anything but 0, which is mono,
      // settles the answer at once, whatever an sv3d box said before.
      if (p.bytes.size() >= 5 && p.bytes[4] != 0) return SphericalMark::unsupported;
    } else if (box.box_type == fourcc("sv3d")) {
      auto proj = find_child_payload(p, fourcc("proj"));
      if (!proj) {
        // An sv3d box that names no projection counts as equirectangular.
        found = SphericalMark::equirectangular;
        continue;
      }
      bool equi = false;
      for (const Mp4Box& inner : parse_mp4_boxes(*proj)) equi = equi || inner.box_type == fourcc("equi");
      found = equi ? SphericalMark::equirectangular : SphericalMark::unsupported;
    }
  }
  return found;
}

// Skips version, flags and entry count, then reads only the first sample entry.
void read_stsd(const BoxRegion& p, ContainerTrack& t) {
  if (p.bytes.size() < 8) return;
  BoxRegion entries{p.bytes.subspan(8), p.base + 8};
  auto list = parse_mp4_boxes(entries);
  if (list.empty()) return;
  t.codec = list.front().box_type;
  // The handler type is still all zero if minf comes before hdlr, so an unset one is treated as
  // possibly visual.
  bool visual = t.handler_type == fourcc("vide") || t.handler_type == FourCC{};
  BoxRegion entry = box_payload(entries, list.front());
  if (!visual || entry.bytes.size() < 28) return;
  std::uint32_t w = be16(entry.bytes, 24);
  std::uint32_t h = be16(entry.bytes, 26);
  // The size in the sample entry replaces the one set so far, unless either half is zero.
  if (w != 0 && h != 0) {
    t.width = w;
    t.height = h;
  }
  // The fixed part of a visual sample entry is 78 bytes long, and child boxes follow it.
  if (entry.bytes.size() >= 78) {
    if (auto mark = scan_spherical_v2({entry.bytes.subspan(78), entry.base + 78})) t.spherical = *mark;
  }
}

void read_stbl(const BoxRegion& stbl, ContainerTrack& t) {
  for (const Mp4Box& box : parse_mp4_boxes(stbl)) {
    BoxRegion p = box_payload(stbl, box);
    if (box.box_type == fourcc("stsd")) {
      read_stsd(p, t);
    } else if (box.box_type == fourcc("stsz")) {
      // The count sits at bytes 8 to 11, after the fixed sample size.
      t.sample_count = p.bytes.size() > 11 ? be32(p.bytes, 8) : 0;
    }
  }
}

// False means a damaged hdlr or mdhd box; a box that is simply missing is not an error and leaves
// its fields at their defaults.
bool read_mdia(const BoxRegion& mdia, ContainerTrack& t) {
  for (const Mp4Box& box : parse_mp4_boxes(mdia)) {
    BoxRegion p = box_payload(mdia, box);
    if (box.box_type == fourcc("hdlr")) {
      if (p.bytes.size() < 12) return false;
      t.handler_type = {p.bytes[8], p.bytes[9], p.bytes[10], p.bytes[11]};
    } else if (box.box_type == fourcc("mdhd")) {
      if (!read_mdhd(p, t)) return false;
    } else if (box.box_type == fourcc("minf")) {
      if (auto stbl = find_child_payload(p, fourcc("stbl"))) read_stbl(*stbl, t);
    }
  }
  return true;
}

std::optional<ContainerTrack> read_trak(const BoxRegion& trak, const Mp4Box& trak_box) {
  ContainerTrack t;
  t.trak_start = trak_box.offset;
  t.trak_end = trak_box.offset + trak_box.size;
  for (const Mp4Box& box : parse_mp4_boxes(trak)) {
    BoxRegion p = box_payload(trak, box);
    if (box.box_type == fourcc("tkhd")) {
      if (!read_tkhd(p, t)) return std::nullopt;
    } else if (box.box_type == fourcc("mdia")) {
      if (!read_mdia(p, t)) return std::nullopt;
    } else if (box.box_type == fourcc("uuid")) {
      // A uuid box starts with a 16-byte identifier, and the XML comes after it.
      if (p.bytes.size() >= 16 && std::equal(kSphericalV1Uuid.begin(), kSphericalV1Uuid.end(), p.bytes.begin()))
        t.spherical = spherical_v1_mark(p.bytes.subspan(16));
    }
  }
  return t;
}

bool udta_declares_equirectangular(ByteView payload) {
  // Lowercased first, so the search strings must be lower case as well. They cover the element
  // form and the attribute form.
  std::string text = platform::ascii_lower(platform::utf8_lossy(payload));
  return contains(text, "projectiontype>equirectangular") || contains(text, "gpano:projectiontype=\"equirectangular\"");
}

void read_moov_children(VideoContainer& c) {
  // Starting the count at the header size makes each box position an index into c.moov, which
  // read_track_chunk_layout relies on for trak_start and trak_end.
  BoxRegion children{ByteView(c.moov).subspan(c.moov_header_size), c.moov_header_size};
  for (const Mp4Box& box : parse_mp4_boxes(children)) {
    BoxRegion p = box_payload(children, box);
    if (box.box_type == fourcc("mvex")) {
      // An mvex box announces that samples also come in movie fragments.
      c.fragmented = true;
    } else if (box.box_type == fourcc("mvhd")) {
      read_mvhd(p, c);
    } else if (box.box_type == fourcc("trak")) {
      // A track that cannot be read is left out, and the rest of the movie is still used.
      if (auto track = read_trak(p, box)) c.tracks.push_back(*track);
    } else if (box.box_type == fourcc("udta")) {
      if (udta_declares_equirectangular(p.bytes)) c.udta_equirectangular = true;
    }
  }
}

// Text between an opening tag and the next "<", trimmed; nullopt when the tag is absent.
std::optional<std::string> element_text(std::string_view text, std::string_view tag) {
  auto at = text.find(tag);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + tag.size());
  // With no further "<" the text runs to the end of the input.
  rest = rest.substr(0, rest.find('<'));
  return std::string(platform::trim_unicode_whitespace(rest));
}

}  // namespace

SphericalMark spherical_v1_mark(ByteView xml) {
  std::string text = platform::ascii_lower(platform::utf8_lossy(xml));
  if (!contains(text, "<gspherical:spherical>true")) return SphericalMark::absent;
  // Missing elements count as mono and equirectangular. An element that is present but empty
  // matches neither and makes the mark unsupported.
  std::string stereo = element_text(text, "<gspherical:stereomode>").value_or("mono");
  std::string projection = element_text(text, "<gspherical:projectiontype>").value_or("equirectangular");
  return stereo == "mono" && projection == "equirectangular" ? SphericalMark::equirectangular
                                                             : SphericalMark::unsupported;
}

Outcome<VideoContainer> inspect_video_container(const ByteSource& file, std::uint64_t file_length) {
  auto boxes = LUMIVORA_TRY(walk_file_boxes(file, file_length));
  auto moov = std::find_if(boxes.begin(), boxes.end(), [](const Mp4Box& b) { return b.box_type == fourcc("moov"); });
  if (moov == boxes.end()) return fail(kNoMovieHeader);
  // Checked before the buffer is sized, so a huge declared size fails here instead of being
  // allocated.
  if (moov->size > kMaxMoovSize) return fail(kMovieHeaderTooLarge);

  VideoContainer c;
  auto ftyp = std::find_if(boxes.begin(), boxes.end(),
                           [](const Mp4Box& b) { return b.box_type == fourcc("ftyp") && b.size <= 4096; });
  if (ftyp != boxes.end()) {
    Bytes bytes(ftyp->size);
    // The ftyp box is optional: one that is missing, larger than 4096 bytes or unreadable leaves
    // c.ftyp empty, whereas a failed read of moov fails the call.
    if (file.read_exact(ftyp->offset, bytes)) c.ftyp = std::move(bytes);
  }
  c.moov.resize(moov->size);
  LUMIVORA_TRY(file.read_exact(moov->offset, c.moov));
  c.moov_offset = moov->offset;
  c.moov_header_size = moov->header_size;
  c.moov_size = moov->size;
  // Needs the moov bytes and header size set above.
  read_moov_children(c);
  return c;
}

std::vector<ContainerTrack> video_tracks(const VideoContainer& container) {
  std::vector<ContainerTrack> out;
  for (const auto& t : container.tracks)
    if (t.handler_type == fourcc("vide")) out.push_back(t);
  return out;
}

std::vector<ContainerTrack> video_tracks_with_size(const VideoContainer& container) {
  std::vector<ContainerTrack> out;
  for (const auto& t : container.tracks)
    if (t.handler_type == fourcc("vide") && t.width != 0 && t.height != 0) out.push_back(t);
  return out;
}

// The caller keeps `cursor` between calls, starting at 0, and each call resumes after the track
// returned last.
std::optional<ContainerTrack> next_square_video_track(const VideoContainer& container, std::size_t& cursor) {
  while (cursor < container.tracks.size()) {
    const ContainerTrack& t = container.tracks[cursor++];
    // Subtracts the smaller from the larger, as unsigned values would wrap below zero.
    std::uint64_t diff = t.height > t.width ? t.height - t.width : t.width - t.height;
    // Square to within 2% of the height: 1020 by 1000 passes, as 50 * 20 is 1000, but 1021 by 1000
    // gives 1050 and fails. The width test keeps out a track of 0 by 0, which would pass the
    // comparison.
    if (t.handler_type == fourcc("vide") && t.width != 0 && std::uint64_t{t.height} >= 50 * diff) return t;
  }
  return std::nullopt;
}

}  // namespace lumivora::video
