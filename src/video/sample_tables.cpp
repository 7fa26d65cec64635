/*
 * Turns the sample boxes of an MP4 track into one flat table with each sample's file offset, size,
 * time, duration and key flag, and builds the codec string and configuration bytes for a decoder.
 * Sizes are read first because their count sets the length of the other columns; timing, key flags
 * and chunk positions are then spread over those samples. An edit list shifts the times before
 * they become microseconds. A track whose samples can't all be placed and timed gives no result
 * rather than a partial one. A finished table can be packed column by column into bytes.
 */
#include "video/sample_tables.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace lumivora::video {

namespace {

struct SampleBoxes {
  std::optional<BoxRegion> stsz, stts, ctts, stss, stco, co64, stsc;
};

SampleBoxes collect(const BoxRegion& stbl) {
  SampleBoxes s;
  for (const Mp4Box& box : parse_mp4_boxes(stbl)) {
    auto keep = [&](std::optional<BoxRegion>& slot) {
      // The first box of each type wins; repeats are ignored.
      if (!slot) slot = box_payload(stbl, box);
    };
    const FourCC& t = box.box_type;
    if (t == fourcc("stsz")) keep(s.stsz);
    else if (t == fourcc("stts")) keep(s.stts);
    else if (t == fourcc("ctts")) keep(s.ctts);
    else if (t == fourcc("stss")) keep(s.stss);
    else if (t == fourcc("stco")) keep(s.stco);
    else if (t == fourcc("co64")) keep(s.co64);
    else if (t == fourcc("stsc")) keep(s.stsc);
  }
  return s;
}

std::optional<BoxRegion> trak_payload(const VideoContainer& c, const ContainerTrack& t) {
  return first_box_payload(ByteView(c.moov), t.trak_start, t.trak_end);
}

bool read_sizes(ByteView p, TrackSampleTable& t) {
  if (p.size() < 12) return false;
  std::uint32_t fixed = be32(p, 4);
  std::uint64_t n = be32(p, 8);
  // At least one sample is required, which lets the caller look at the first key flag. The upper
  // limit bounds the allocations sized from this count.
  if (n < 1 || n > kMaxTableEntries) return false;
  // A nonzero common size applies to every sample and no list is read, so only the zero case needs
  // room for one.
  if (fixed == 0 && !fits(p.size(), 12, n, 4)) return false;
  t.sizes.resize(n);
  for (std::uint64_t i = 0; i < n; ++i) t.sizes[i] = fixed != 0 ? fixed : be32(p, 12 + i * 4);
  return true;
}

// Decode times and deltas from "stts".
bool read_decode_times(ByteView p, std::vector<std::uint64_t>& decode, std::vector<std::uint32_t>& deltas) {
  if (p.size() < 8) return false;
  std::uint64_t entries = be32(p, 4);
  std::size_t n = decode.size(), filled = 0;
  std::uint64_t time = 0;
  // Runs of (count, delta): (2, 3000) and (1, 1500) give times 0, 3000 and 6000. Surplus samples
  // are ignored, but runs that cover fewer than n fail the final test.
  for (std::uint64_t e = 0; e < entries && filled < n; ++e) {
    if (!fits(p.size(), 8 + e * 8, 1, 8)) return false;
    std::uint64_t count = be32(p, 8 + e * 8);
    std::uint32_t delta = be32(p, 12 + e * 8);
    for (std::uint64_t i = 0; i < count && filled < n; ++i, ++filled) {
      decode[filled] = time;
      deltas[filled] = delta;
      time += delta;
    }
  }
  return filled == n;
}

bool read_composition(ByteView p, std::vector<std::int32_t>& comp) {
  if (p.size() < 8) return false;
  std::uint64_t entries = be32(p, 4);
  std::size_t filled = 0;
  for (std::uint64_t e = 0; e < entries && filled < comp.size(); ++e) {
    if (!fits(p.size(), 8 + e * 8, 1, 8)) return false;
    std::uint64_t count = be32(p, 8 + e * 8);
    // Read as signed whatever the box version, so FFFFFC18 is -1000 ticks.
    auto offset = static_cast<std::int32_t>(be32(p, 12 + e * 8));
    for (std::uint64_t i = 0; i < count && filled < comp.size(); ++i) comp[filled++] = offset;
  }
  // Samples past the last run keep the 0 the caller filled in.
  return true;
}

bool read_sync(ByteView p, std::vector<std::uint8_t>& keys) {
  // Clears the caller's all-key default, since a sync box lists the key samples itself. Its
  // numbers count from 1, and those outside the table are skipped.
  std::fill(keys.begin(), keys.end(), 0);
  if (p.size() < 8) return false;
  std::uint64_t entries = be32(p, 4);
  if (!fits(p.size(), 8, entries, 4)) return false;
  for (std::uint64_t e = 0; e < entries; ++e) {
    std::uint64_t number = be32(p, 8 + e * 4);
    if (number >= 1 && number <= keys.size()) keys[number - 1] = 1;
  }
  return true;
}

std::optional<std::vector<std::uint64_t>> read_chunk_offsets(const SampleBoxes& s) {
  // The 32-bit box is used when both exist.
  bool wide = !s.stco;
  if (wide && !s.co64) return std::nullopt;
  ByteView p = (wide ? *s.co64 : *s.stco).bytes;
  if (p.size() < 8) return std::nullopt;
  std::uint64_t count = be32(p, 4);
  std::uint64_t width = wide ? 8 : 4;
  if (!fits(p.size(), 8, count, width)) return std::nullopt;
  std::vector<std::uint64_t> out(count);
  for (std::uint64_t i = 0; i < count; ++i) out[i] = wide ? be64(p, 8 + i * 8) : be32(p, 8 + i * 4);
  return out;
}

bool place_samples(ByteView p, const std::vector<std::uint64_t>& chunks, TrackSampleTable& t) {
  if (p.size() < 8) return false;
  std::uint64_t entries = be32(p, 4);
  if (!fits(p.size(), 8, entries, 12)) return false;
  const std::size_t n = t.sizes.size();
  std::size_t filled = 0;
  for (std::uint64_t e = 0; e < entries && filled < n; ++e) {
    std::uint64_t first = be32(p, 8 + e * 12);
    std::uint64_t per_chunk = be32(p, 12 + e * 12);
    // A run lasts until the next entry's first chunk, the final run through the last chunk. With 4
    // chunks, entries (1, 3) and (3, 2) put three samples each in chunks 1 and 2 and two each in
    // chunks 3 and 4, ten in all.
    std::uint64_t next = e + 1 < entries ? be32(p, 8 + (e + 1) * 12) : chunks.size() + 1;
    // Chunk numbers count from 1 and must not go backwards from one entry to the next.
    if (first == 0 || first > next) return false;
    for (std::uint64_t c = first; c < next && filled < n; ++c) {
      if (c > chunks.size()) return false;
      std::uint64_t offset = chunks[c - 1];
      for (std::uint64_t i = 0; i < per_chunk && filled < n; ++i, ++filled) {
        t.offsets[filled] = offset;
        offset += t.sizes[filled];
      }
    }
  }
  return filled == n;
}

std::int64_t to_microseconds(std::int64_t ticks, std::uint32_t timescale) {
  // 3003 ticks at 90000 give 33366.67, rounded to 33367. The limits below are 2^63 as a double and
  // must be tested before the cast, which is undefined for values out of range.
  double v = std::round(static_cast<double>(ticks) * 1'000'000.0 / timescale);
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// Adds as unsigned so that extreme file values wrap; signed overflow would be undefined.
std::int64_t wrapping_sum(std::uint64_t a, std::int64_t b, std::int64_t c, std::int64_t d) {
  return static_cast<std::int64_t>(a + static_cast<std::uint64_t>(b) + static_cast<std::uint64_t>(c) -
                                   static_cast<std::uint64_t>(d));
}

std::string hex_upper(unsigned v, bool pad2) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  // Runs at least once, so that 0 gives "0" and not an empty string.
  do {
    s.insert(s.begin(), digits[v & 15]);
    v >>= 4;
  } while (v != 0);
  if (pad2 && s.size() < 2) s.insert(s.begin(), '0');
  return s;
}

unsigned reverse_bits(std::uint32_t v) {
  std::uint32_t r = 0;
  for (int i = 0; i < 32; ++i) r |= ((v >> i) & 1u) << (31 - i);
  return r;
}

std::string avc_codec_string(const std::string& type, ByteView c) {
  // Profile, compatibility and level bytes, two digits each: 64 00 28 gives avc1.640028.
  return type + "." + hex_upper(c[1], true) + hex_upper(c[2], true) + hex_upper(c[3], true);
}

std::string hevc_codec_string(const std::string& type, ByteView c) {
  static const char* spaces[] = {"", "A", "B", "C"};
  // Byte 1 packs profile space (2 bits), tier (1 bit) and profile (5 bits). The compatibility
  // flags are printed bit-reversed, so 60000000 becomes 6. With byte 1 = 01, those flags, level 93
  // and a first constraint byte B0, the result is hvc1.1.6.L93.B0.
  std::string s = type + "." + spaces[c[1] >> 6] + std::to_string(c[1] & 0x1F) + ".";
  s += hex_upper(reverse_bits(be32(c, 2)), false);
  s += std::string(".") + ((c[1] & 0x20) ? "H" : "L") + std::to_string(c[12]);
  int last = -1;
  // Trailing zero constraint bytes are left out, but zeros before the last nonzero byte stay.
  for (int i = 0; i < 6; ++i)
    if (c[6 + i] != 0) last = i;
  for (int i = 0; i <= last; ++i) s += "." + hex_upper(c[6 + i], false);
  return s;
}

}  // namespace

// Returns the media time where playback starts and the empty time before it, both in media ticks.
// Entries after the first real edit aren't read. A list that is cut short gives media time 0 with
// the empty time summed so far.
std::pair<std::int64_t, std::int64_t> read_edit_list_start(const BoxRegion& trak, std::uint32_t movie_timescale,
                                                           std::uint32_t media_timescale) {
  auto elst = find_box_path(trak, {fourcc("edts"), fourcc("elst")});
  if (!elst || elst->bytes.size() < 8) return {0, 0};
  ByteView p = elst->bytes;
  std::uint64_t count = be32(p, 4);
  bool v1 = p[0] == 1;
  std::uint64_t entry_size = v1 ? 20 : 12;
  std::int64_t empty = 0;
  for (std::uint64_t e = 0; e < count; ++e) {
    std::uint64_t at = 8 + e * entry_size;
    if (!fits(p.size(), at, 1, entry_size)) return {0, empty};
    U128 segment = v1 ? be64(p, at) : be32(p, at);
    std::int64_t media_time =
        v1 ? static_cast<std::int64_t>(be64(p, at + 8)) : static_cast<std::int32_t>(be32(p, at + 4));
    if (media_time != -1) return {media_time, empty};
    if (movie_timescale == 0) continue;
    // An empty edit (media time -1) lasts a number of movie ticks: 500 at 1000 becomes 45000 at
    // 90000. The 128-bit product can't overflow, and the total is capped at the largest signed
    // 64-bit value.
    U128 add = segment * media_timescale / movie_timescale;
    U128 total = static_cast<U128>(empty) + add;
    empty = total > static_cast<U128>(std::numeric_limits<std::int64_t>::max())
                ? std::numeric_limits<std::int64_t>::max()
                : static_cast<std::int64_t>(total);
  }
  return {0, empty};
}

std::optional<TrackSampleTable> read_track_sample_table(const VideoContainer& container, const ContainerTrack& track,
                                                        std::uint64_t source_length) {
  // The timescale is a divisor for the times and durations below.
  if (track.media_timescale == 0) return std::nullopt;
  auto trak = trak_payload(container, track);
  if (!trak) return std::nullopt;
  auto stbl = find_box_path(*trak, {fourcc("mdia"), fourcc("minf"), fourcc("stbl")});
  if (!stbl) return std::nullopt;
  SampleBoxes s = collect(*stbl);
  if (!s.stsz || !s.stts || !s.stsc) return std::nullopt;

  TrackSampleTable t;
  if (!read_sizes(s.stsz->bytes, t)) return std::nullopt;
  const std::size_t n = t.sizes.size();
  std::vector<std::uint64_t> decode(n);
  // Holds raw ticks until the last loop rewrites them in microseconds.
  t.durations.resize(n);
  if (!read_decode_times(s.stts->bytes, decode, t.durations)) return std::nullopt;
  std::vector<std::int32_t> comp(n, 0);
  if (s.ctts && !read_composition(s.ctts->bytes, comp)) return std::nullopt;
  // Without a sync box every sample counts as a key.
  t.keys.assign(n, 1);
  if (s.stss && !read_sync(s.stss->bytes, t.keys)) return std::nullopt;
  // The table must open with a sample that decodes on its own. A sync box with no entries also
  // ends here.
  if (t.keys[0] != 1) return std::nullopt;
  auto chunks = read_chunk_offsets(s);
  if (!chunks) return std::nullopt;
  t.offsets.resize(n);
  if (!place_samples(s.stsc->bytes, *chunks, t)) return std::nullopt;
  for (std::size_t i = 0; i < n; ++i) {
    // The first test catches a sum that wrapped past 64 bits, the second a sample that runs beyond
    // the end of the source.
    std::uint64_t end = t.offsets[i] + t.sizes[i];
    if (end < t.offsets[i] || end > source_length) return std::nullopt;
  }

  auto [media_start, empty] = read_edit_list_start(*trak, container.movie_timescale, track.media_timescale);
  t.times.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Decode time, composition offset and empty time, less the edit's start: 0 + 2002 + 0 - 2002
    // puts the first frame at 0.
    t.times[i] = to_microseconds(wrapping_sum(decode[i], comp[i], empty, media_start), track.media_timescale);
    double d = std::round(static_cast<double>(t.durations[i]) * 1'000'000.0 / track.media_timescale);
    // Clamped before the cast, since more than 4294967295 microseconds, about 71 minutes, doesn't
    // fit in 32 bits.
    t.durations[i] = static_cast<std::uint32_t>(std::clamp(d, 0.0, 4294967295.0));
  }
  return t;
}

std::optional<CodecConfig> read_codec_config(const VideoContainer& container, const ContainerTrack& track) {
  auto trak = trak_payload(container, track);
  if (!trak) return std::nullopt;
  auto stsd = find_box_path(*trak, {fourcc("mdia"), fourcc("minf"), fourcc("stbl"), fourcc("stsd")});
  if (!stsd || stsd->bytes.size() < 8) return std::nullopt;
  // Skips version, flags and entry count. The base moves by the same 8 bytes to stay in step with
  // the view.
  BoxRegion entries{stsd->bytes.subspan(8), stsd->base + 8};
  auto list = parse_mp4_boxes(entries);
  if (list.empty()) return std::nullopt;
  BoxRegion entry = box_payload(entries, list.front());
  if (entry.bytes.size() < 78) return std::nullopt;
  const FourCC type = list.front().box_type;
  bool avc = type == fourcc("avc1") || type == fourcc("avc3");
  bool hevc = type == fourcc("hvc1") || type == fourcc("hev1");
  if (!avc && !hevc) return std::nullopt;
  // Child boxes start after the 78 bytes of fixed fields in a video sample entry.
  auto config = find_child_payload({entry.bytes.subspan(78), entry.base + 78}, fourcc(avc ? "avcC" : "hvcC"));
  if (!config) return std::nullopt;
  ByteView c = config->bytes;
  std::string name(type.begin(), type.end());
  // The string builders index without checks, up to byte 3 for avcC and byte 12 for hvcC, so
  // lengths are tested before they run.
  if (avc && c.size() < 4) return std::nullopt;
  if (hevc && c.size() < 23) return std::nullopt;
  CodecConfig out;
  out.codec = avc ? avc_codec_string(name, c) : hevc_codec_string(name, c);
  out.description.assign(c.begin(), c.end());
  return out;
}

Bytes encode_track_sample_table(const TrackSampleTable& t) {
  const std::size_t n = t.sizes.size();
  // Five columns, 25 bytes per sample. For n = 2, offsets start at 0, times at 16, sizes at 32,
  // durations at 40 and key flags at 48. With the wider columns first, each starts at a multiple
  // of its element size.
  Bytes out(25 * n);
  // The argument's type sets the width written, so the casts to double below are part of the
  // layout.
  auto put = [&](std::size_t at, auto value) {
    auto bits = std::bit_cast<std::array<std::uint8_t, sizeof(value)>>(value);
    std::memcpy(out.data() + at, bits.data(), bits.size());  // little-endian host
  };
  static_assert(std::endian::native == std::endian::little);
  for (std::size_t i = 0; i < n; ++i) {
    put(8 * i, static_cast<double>(t.offsets[i]));
    put(8 * n + 8 * i, static_cast<double>(t.times[i]));
    put(16 * n + 4 * i, t.sizes[i]);
    put(20 * n + 4 * i, t.durations[i]);
    out[24 * n + i] = t.keys[i];
  }
  return out;
}

}  // namespace lumivora::video
