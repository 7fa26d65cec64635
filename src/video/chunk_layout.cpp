// Chunk layout of one track and its relocation into a new file layout.
#include <limits>

#include "video/container_reader.h"

namespace lumivora::video {

namespace {

struct StblBoxes {
  std::optional<Mp4Box> stsz, stsc, stco, co64;
  bool has_saio = false;
};

StblBoxes collect_stbl(const BoxRegion& stbl) {
  StblBoxes s;
  for (const Mp4Box& box : parse_mp4_boxes(stbl)) {
    // The first box of a type wins; later duplicates are ignored.
    auto keep = [&](std::optional<Mp4Box>& slot) {
      if (!slot) slot = box;
    };
    if (box.box_type == fourcc("stsz")) keep(s.stsz);
    else if (box.box_type == fourcc("stsc")) keep(s.stsc);
    else if (box.box_type == fourcc("stco")) keep(s.stco);
    else if (box.box_type == fourcc("co64")) keep(s.co64);
    else if (box.box_type == fourcc("saio")) s.has_saio = true;
  }
  return s;
}

// The payload starts with 4 bytes of version and flags and a 4-byte count, followed by the
// entries. An empty table is refused.
std::optional<std::vector<std::uint64_t>> read_offset_table(ByteView p, bool wide) {
  if (p.size() < 8) return std::nullopt;
  std::uint64_t count = be32(p, 4);
  std::uint64_t width = wide ? 8 : 4;
  // Tested before the vector is sized, so a false count in the file cannot ask for more memory
  // than the limit allows.
  if (count < 1 || count > kMaxTableEntries || !fits(p.size(), 8, count, width)) return std::nullopt;
  std::vector<std::uint64_t> out(count);
  for (std::uint64_t i = 0; i < count; ++i) out[i] = wide ? be64(p, 8 + i * 8) : be32(p, 8 + i * 4);
  return out;
}

std::optional<std::vector<std::uint64_t>> read_sample_sizes(ByteView p) {
  if (p.size() < 12) return std::nullopt;
  std::uint32_t fixed = be32(p, 4);
  std::uint64_t count = be32(p, 8);
  if (count < 1 || count > kMaxTableEntries) return std::nullopt;
  // A non-zero fixed size applies to all samples and no table follows it, so there is nothing more
  // to bound.
  if (fixed != 0) return std::vector<std::uint64_t>(count, fixed);
  if (!fits(p.size(), 12, count, 4)) return std::nullopt;
  std::vector<std::uint64_t> out(count);
  for (std::uint64_t i = 0; i < count; ++i) out[i] = be32(p, 12 + i * 4);
  return out;
}

// Chunk sizes from the sample-to-chunk table; every chunk and sample covered exactly.
std::optional<std::vector<std::uint64_t>> chunk_sizes_from_stsc(ByteView p, std::uint64_t chunk_count,
                                                                const std::vector<std::uint64_t>& sizes) {
  if (p.size() < 8) return std::nullopt;
  std::uint64_t entries = be32(p, 4);
  if (!fits(p.size(), 8, entries, 12)) return std::nullopt;
  std::vector<std::uint64_t> chunks;
  chunks.reserve(chunk_count);
  std::uint64_t sample = 0;
  for (std::uint64_t e = 0; e < entries; ++e) {
    std::uint64_t first = be32(p, 8 + e * 12);
    std::uint64_t per_chunk = be32(p, 8 + e * 12 + 4);
    // An entry holds from its first chunk, counted from 1, up to the first chunk of the next
    // entry, and the last one holds to the end. With 5 chunks, entries (1, 3 samples) and (4, 2
    // samples) give 3, 3, 3, 2 and 2 samples, 13 in all.
    std::uint64_t next = e + 1 < entries ? be32(p, 8 + (e + 1) * 12) : chunk_count + 1;
    // An entry must begin right after the chunks already covered, which refuses gaps and a table
    // that does not start at chunk 1. The limit on `next` keeps the inner loop within chunk_count.
    if (first != chunks.size() + 1 || next < first || next > chunk_count + 1) return std::nullopt;
    for (std::uint64_t c = first; c < next; ++c) {
      // Capped at the samples left, so the last chunk may be short: 5 samples in 2 chunks of 3 are
      // split 3 and 2.
      std::uint64_t take = std::min(per_chunk, sizes.size() - sample);
      std::uint64_t size = 0;
      for (std::uint64_t i = 0; i < take; ++i) size += sizes[sample + i];
      sample += take;
      chunks.push_back(size);
    }
  }
  if (chunks.size() != chunk_count || sample != sizes.size()) return std::nullopt;
  return chunks;
}

}  // namespace

// The trak positions are indexes into container.moov, the same ones read_trak records. A layout is
// returned only when the tables agree with each other and every chunk lies inside the source.
std::optional<TrackChunkLayout> read_track_chunk_layout(const VideoContainer& container, std::uint64_t trak_start,
                                                        std::uint64_t trak_end, std::uint64_t source_length) {
  if (container.fragmented || trak_start > trak_end || trak_end > container.moov.size()) return std::nullopt;
  ByteView moov(container.moov);
  auto trak = first_box_payload(moov, trak_start, trak_end);
  if (!trak) return std::nullopt;
  auto stbl = find_box_path(*trak, {fourcc("mdia"), fourcc("minf"), fourcc("stbl")});
  if (!stbl) return std::nullopt;
  StblBoxes s = collect_stbl(*stbl);
  // A saio box holds further file offsets, which relocate_track_chunks does not rewrite, so such a
  // track is refused.
  if (s.has_saio || !s.stsz || !s.stsc) return std::nullopt;
  // When both offset tables are present, the 32-bit one is used.
  bool wide = !s.stco;
  if (wide && !s.co64) return std::nullopt;
  const Mp4Box& table = wide ? *s.co64 : *s.stco;

  auto offsets = read_offset_table(box_payload(*stbl, table).bytes, wide);
  auto sizes = read_sample_sizes(box_payload(*stbl, *s.stsz).bytes);
  if (!offsets || !sizes) return std::nullopt;
  auto chunk_sizes = chunk_sizes_from_stsc(box_payload(*stbl, *s.stsc).bytes, offsets->size(), *sizes);
  if (!chunk_sizes) return std::nullopt;
  for (std::size_t i = 0; i < offsets->size(); ++i) {
    std::uint64_t end = (*offsets)[i] + (*chunk_sizes)[i];
    // A sum that wrapped past 64 bits shows up as an end below its start.
    if (end < (*offsets)[i] || end > source_length) return std::nullopt;
  }

  TrackChunkLayout layout;
  layout.trak_bytes.assign(moov.begin() + static_cast<std::ptrdiff_t>(trak_start),
                           moov.begin() + static_cast<std::ptrdiff_t>(trak_end));
  layout.chunk_offsets = std::move(*offsets);
  layout.chunk_sizes = std::move(*chunk_sizes);
  // Index of the first offset entry within trak_bytes, past the box header and the 8 bytes of
  // version, flags and count. A table at 1000 with an 8-byte header, in a trak at 600, gives 416.
  layout.offset_table_position = table.offset + table.header_size + 8 - trak_start;
  layout.wide_offsets = wide;
  return layout;
}

// Lays the chunks end to end from first_offset, writes their new offsets into a copy of the trak
// and lists what to copy: each source range goes to the destination with the same index.
std::optional<RelocatedTrack> relocate_track_chunks(const TrackChunkLayout& layout, std::uint64_t first_offset) {
  RelocatedTrack out;
  out.trak_bytes = layout.trak_bytes;
  std::uint64_t destination = first_offset;
  std::uint64_t width = layout.wide_offsets ? 8 : 4;
  std::size_t count = std::min(layout.chunk_offsets.size(), layout.chunk_sizes.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (!fits(out.trak_bytes.size(), layout.offset_table_position, i + 1, width)) return std::nullopt;
    std::uint64_t entry = layout.offset_table_position + i * width;
    if (layout.wide_offsets) {
      store_be64(out.trak_bytes, entry, destination);
    } else {
      // The entries keep their width, because wider ones would change the size of the boxes around
      // them.
      if (destination > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
      store_be32(out.trak_bytes, entry, static_cast<std::uint32_t>(destination));
    }
    std::uint64_t offset = layout.chunk_offsets[i];
    std::uint64_t size = layout.chunk_sizes[i];
    // An empty chunk still gets its offset entry but adds nothing to copy.
    if (size != 0) {
      // Chunks adjacent in the source are adjacent in the output too, so one range covers both.
      // From 1000, chunks (100, 50), (150, 30) and (400, 20) become ranges (100, 80) and (400,
      // 20), going to 1000 and 1080.
      if (!out.ranges.empty() && out.ranges.back().first + out.ranges.back().second == offset) {
        out.ranges.back().second += size;
      } else {
        out.ranges.emplace_back(offset, size);
        out.destinations.push_back(destination);
      }
    }
    if (destination + size < destination) return std::nullopt;
    destination += size;
  }
  return out;
}

}  // namespace lumivora::video
