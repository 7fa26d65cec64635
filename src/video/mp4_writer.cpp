/*
 * Builds the header boxes of an exported 360-degree MP4 in memory. The file starts with
 * export_file_header, whose mdat size is still zero; export_data_offset tells where sample data
 * begins and export_mdat_size_offset where that size lies. build_export_movie_box needs the
 * offset, size and time of every sample, so it comes after them. It derives the timing first, then
 * nests the boxes from the inside out, since each size depends on its contents.
 */
#include "video/mp4_writer.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "models/failure.h"
#include "video/container_reader.h"

namespace lumivora::video {

using models::fail;

namespace {

// The track carries its 360-degree marking twice: this XML in a uuid box, and the st3d and sv3d
// boxes in the sample entry.
constexpr std::string_view kSphericalV1Xml =
    "<?xml version=\"1.0\"?><rdf:SphericalVideo xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
    "xmlns:GSpherical=\"http://ns.google.com/videos/1.0/spherical/\"><GSpherical:Spherical>true</"
    "GSpherical:Spherical><GSpherical:Stitched>true</GSpherical:Stitched><GSpherical:StitchingSoftware>"
    "Lumivora</GSpherical:StitchingSoftware><GSpherical:ProjectionType>equirectangular</"
    "GSpherical:ProjectionType></rdf:SphericalVideo>";
static_assert(kSphericalV1Xml.size() == 415);

ByteView text_bytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// Big-endian fields built up in order.
struct Fields {
  Bytes b;
  Fields& u8(std::uint8_t v) { return b.push_back(v), *this; }
  Fields& u16(std::uint16_t v) { return put_be16(b, v), *this; }
  Fields& u32(std::uint32_t v) { return put_be32(b, v), *this; }
  Fields& u64(std::uint64_t v) { return put_be64(b, v), *this; }
  Fields& zeros(std::size_t n) { return b.insert(b.end(), n, 0), *this; }
  Fields& text(std::string_view s) { return b.insert(b.end(), s.begin(), s.end()), *this; }
  Fields& matrix() {
    // The identity matrix: 1.0 is 0x00010000 in 16.16 fixed point, but 0x40000000 in the last
    // cell, which is 2.30.
    for (std::uint32_t v : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u}) u32(v);
    return *this;
  }
  // The view points into b. A temporary Fields passed to a box function lives until that call's
  // full expression ends, but a view kept longer would dangle.
  operator ByteView() const { return b; }
};

// Rounds to the nearest tick; negative times become 0 and overflow stops at the largest value. The
// product needs 128 bits. At a timescale of 90000, 33,367 microseconds give 3003 ticks.
std::uint64_t ticks(std::int64_t microseconds, std::uint32_t timescale) {
  U128 t = static_cast<U128>(static_cast<std::uint64_t>(std::max<std::int64_t>(microseconds, 0))) * timescale;
  U128 v = (t + 500'000) / 1'000'000;
  return v > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                       : static_cast<std::uint64_t>(v);
}

struct VideoTiming {
  std::vector<std::uint64_t> decode_durations;
  std::vector<std::uint64_t> composition;
  std::uint64_t shift = 0;
  std::uint64_t media_duration = 0;  // video timescale
  std::uint64_t movie_duration = 0;  // movie timescale
};

// Samples arrive in decode order with presentation times. The sorted times serve as decode times,
// and the shift is the smallest delay that keeps every composition offset from going negative.
// Times 0, 3, 1, 2 sort to 0, 1, 2, 3, so the shift is 1 and the offsets are 1, 3, 0, 0.
VideoTiming video_timing(const ExportMovieInput& in, std::uint32_t video_ts, std::uint32_t movie_ts) {
  VideoTiming t;
  const std::size_t n = in.samples.size();
  std::vector<std::uint64_t> pts(n);
  for (std::size_t i = 0; i < n; ++i) pts[i] = ticks(in.samples[i].time_us, video_ts);
  std::vector<std::uint64_t> sorted = pts;
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t k = 0; k < n; ++k)
    if (sorted[k] > pts[k]) t.shift = std::max(t.shift, sorted[k] - pts[k]);
  t.composition.resize(n);
  t.decode_durations.resize(n);
  for (std::size_t k = 0; k < n; ++k) {
    // Add the shift before subtracting: pts - sorted alone can be negative and would wrap.
    t.composition[k] = t.shift + pts[k] - sorted[k];
    if (k + 1 < n) {
      t.decode_durations[k] = sorted[k + 1] - sorted[k];
    } else {
      // The last sample has no successor to measure against, so its own duration is used, then the
      // previous one, and at least 1 tick.
      std::uint64_t own = ticks(in.samples[k].duration_us, video_ts);
      if (own == 0) own = k > 0 ? t.decode_durations[k - 1] : 1;
      t.decode_durations[k] = std::max<std::uint64_t>(own, 1);
    }
    t.media_duration += t.decode_durations[k];
  }
  U128 scaled = (static_cast<U128>(t.media_duration) * movie_ts + video_ts / 2) / video_ts;
  t.movie_duration = scaled > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                                        : static_cast<std::uint64_t>(scaled);
  return t;
}

// Run-length coding for stts and ctts: 3003, 3003, 3003, 3004 becomes (3, 3003), (1, 3004).
std::vector<std::pair<std::uint32_t, std::uint64_t>> runs_of(const std::vector<std::uint64_t>& values) {
  std::vector<std::pair<std::uint32_t, std::uint64_t>> runs;
  for (std::uint64_t v : values) {
    if (!runs.empty() && runs.back().second == v && runs.back().first < std::numeric_limits<std::uint32_t>::max())
      ++runs.back().first;
    else runs.emplace_back(1, v);
  }
  return runs;
}

Bytes visual_sample_entry(const ExportMovieInput& in) {
  Fields fixed;
  fixed.zeros(6).u16(1).zeros(16);
  // Sides are stored in 16 bits here and as 16.16 in tkhd, so they must not exceed 65535.
  fixed.u16(static_cast<std::uint16_t>(in.width)).u16(static_cast<std::uint16_t>(in.height));
  fixed.u32(0x00480000).u32(0x00480000).u32(0).u16(1);
  // The compressor name is a fixed field of 32 bytes: a length byte, 8 letters and 23 zeros.
  // Another name needs another length and padding.
  fixed.u8(8).text("Lumivora").zeros(23);
  fixed.u16(0x0018).u16(0xFFFF);
  Bytes config = in.hevc ? mp4_box("hvcC", {in.codec_config}) : mp4_box("avcC", {in.codec_config});
  Bytes st3d = mp4_full_box("st3d", 0, 0, {Fields().u8(0)});
  Bytes svhd = mp4_full_box("svhd", 0, 0, {Fields().text("Lumivora").u8(0)});
  Bytes prhd = mp4_full_box("prhd", 0, 0, {Fields().zeros(12)});
  // Zero bounds mean that the projection covers the whole frame, and the zeros in prhd mean no
  // rotation.
  Bytes equi = mp4_full_box("equi", 0, 0, {Fields().zeros(16)});
  Bytes proj = mp4_box("proj", {prhd, equi});
  Bytes sv3d = mp4_box("sv3d", {svhd, proj});
  return in.hevc ? mp4_box("hvc1", {fixed, config, st3d, sv3d}) : mp4_box("avc1", {fixed, config, st3d, sv3d});
}

Bytes sample_table_box(const ExportMovieInput& in, const VideoTiming& t) {
  const auto n = static_cast<std::uint32_t>(in.samples.size());
  Bytes stsd = mp4_full_box("stsd", 0, 0, {Fields().u32(1), visual_sample_entry(in)});
  Bytes stts = mp4_run_table_box("stts", runs_of(t.decode_durations));
  bool any_offset = std::any_of(t.composition.begin(), t.composition.end(), [](std::uint64_t v) { return v != 0; });
  Bytes ctts = any_offset ? mp4_run_table_box("ctts", runs_of(t.composition)) : Bytes{};
  Fields keys;
  std::uint32_t key_count = 0;
  for (std::uint32_t i = 0; i < n; ++i)
    if (in.samples[i].key) keys.u32(i + 1), ++key_count;
  // Without an stss box every sample counts as a sync sample, so the table is written only if some
  // sample is not a key frame. Sample numbers start at 1.
  Bytes stss = key_count < n ? mp4_full_box("stss", 0, 0, {Fields().u32(key_count), keys}) : Bytes{};
  Fields sizes, offsets;
  sizes.u32(0).u32(n);
  offsets.u32(n);
  for (const ExportSample& s : in.samples) {
    sizes.u32(s.size);
    offsets.u64(s.offset);
  }
  Bytes stsz = mp4_full_box("stsz", 0, 0, {sizes});
  // One entry puts each sample in a chunk of its own, so co64 can list one offset per sample and
  // samples need not be adjacent in the file.
  Bytes stsc = mp4_full_box("stsc", 0, 0, {Fields().u32(1).u32(1).u32(1).u32(1)});
  Bytes co64 = mp4_full_box("co64", 0, 0, {offsets});
  return mp4_box("stbl", {stsd, stts, ctts, stss, stsz, stsc, co64});
}

Bytes video_trak(const ExportMovieInput& in, const VideoTiming& t, std::uint32_t video_ts) {
  Fields tkhd;
  tkhd.u64(0).u64(0).u32(1).u32(0).u64(t.movie_duration).zeros(8).u16(0).u16(0).u16(0).u16(0).matrix();
  tkhd.u32(in.width * 65536u).u32(in.height * 65536u);
  Bytes edts;
  // Starts playback at the shift, which cancels the delay added to the composition offsets. The
  // edit's length is in movie ticks, but its start is in video ticks.
  if (t.shift != 0) {
    Fields elst;
    elst.u32(1).u64(t.movie_duration).u64(t.shift).u16(1).u16(0);
    edts = mp4_box("edts", {mp4_full_box("elst", 1, 0, {elst})});
  }
  Bytes mdhd =
      mp4_full_box("mdhd", 1, 0, {Fields().u64(0).u64(0).u32(video_ts).u64(t.media_duration).u16(0x55C4).u16(0)});
  Bytes hdlr =
      mp4_full_box("hdlr", 0, 0, {Fields().u32(0).text("vide").zeros(12).text("Lumivora 360\xC2\xB0 video").u8(0)});
  Bytes vmhd = mp4_full_box("vmhd", 0, 1, {Fields().zeros(8)});
  Bytes dinf = mp4_box("dinf", {mp4_full_box("dref", 0, 0, {Fields().u32(1), mp4_full_box("url ", 0, 1, {})})});
  Bytes minf = mp4_box("minf", {vmhd, dinf, sample_table_box(in, t)});
  Bytes mdia = mp4_box("mdia", {mdhd, hdlr, minf});
  Bytes uuid = mp4_box("uuid", {ByteView(kSphericalV1Uuid), text_bytes(kSphericalV1Xml)});
  return mp4_box("trak", {mp4_full_box("tkhd", 1, 3, {tkhd}), edts, mdia, uuid});
}

}  // namespace

// An empty part adds no bytes, which is how optional boxes such as ctts, stss and edts drop out.
// The size field has 32 bits, so larger contents need a check beforehand.
Bytes mp4_box(const char (&type)[5], std::initializer_list<ByteView> parts) {
  std::uint64_t total = 8;
  for (ByteView p : parts) total += p.size();
  Bytes out;
  out.reserve(total);
  put_be32(out, static_cast<std::uint32_t>(total));
  out.insert(out.end(), type, type + 4);
  for (ByteView p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes mp4_full_box(const char (&type)[5], std::uint8_t version, std::uint8_t flags,
                   std::initializer_list<ByteView> parts) {
  const std::uint8_t head[4] = {version, 0, 0, flags};
  Bytes body(head, head + 4);
  for (ByteView p : parts) body.insert(body.end(), p.begin(), p.end());
  return mp4_box(type, {body});
}

Bytes mp4_run_table_box(const char (&type)[5], const std::vector<std::pair<std::uint32_t, std::uint64_t>>& runs) {
  Fields f;
  f.u32(static_cast<std::uint32_t>(runs.size()));
  // Values are cut to 32 bits, so durations and offsets must fit.
  for (const auto& [count, value] : runs) f.u32(count).u32(static_cast<std::uint32_t>(value));
  return mp4_full_box(type, 0, 0, {f});
}

Bytes export_file_header(bool hevc) {
  Fields ftyp;
  ftyp.text("isom").u32(512).text("isom").text("iso2").text("mp41");
  if (!hevc) ftyp.text("avc1");
  Bytes out = mp4_box("ftyp", {ftyp});
  Fields mdat;
  // A size of 1 says that the real 64-bit size follows the type. It is written as 0 here and has
  // to be filled in once the data's length is known.
  mdat.u32(1).text("mdat").u64(0);
  out.insert(out.end(), mdat.b.begin(), mdat.b.end());
  return out;
}

// ftyp takes 28 bytes, or 32 with the extra avc1 brand, and the mdat header 16. A change of brands
// must change these numbers too.
std::uint64_t export_data_offset(bool hevc) { return hevc ? 44 : 48; }
std::uint64_t export_mdat_size_offset(bool hevc) { return export_data_offset(hevc) - 8; }

Outcome<Bytes> build_export_movie_box(const ExportMovieInput& in) {
  // A timescale of zero would cause a division by zero in video_timing.
  const std::uint32_t video_ts = in.video_timescale == 0 ? 1 : in.video_timescale;
  const std::uint32_t movie_ts = std::max<std::uint32_t>(in.movie_timescale, 1);
  VideoTiming t = video_timing(in, video_ts, movie_ts);
  std::uint64_t movie_duration = t.movie_duration;
  // The movie lasts as long as its longer track. sound_duration must be in movie ticks for this
  // comparison to hold.
  if (in.sound_trak) movie_duration = std::max(movie_duration, in.sound_duration);
  Fields mvhd;
  mvhd.u64(0).u64(0).u32(movie_ts).u64(movie_duration).u32(0x00010000).u16(0x0100).zeros(10).matrix();
  // The next free track number is 3: the video track is 1, which leaves 2 for the sound track.
  mvhd.zeros(24).u32(3);
  Bytes mvhd_box = mp4_full_box("mvhd", 1, 0, {mvhd});
  Bytes trak = video_trak(in, t, video_ts);
  ByteView sound = in.sound_trak ? ByteView(*in.sound_trak) : ByteView{};
  // Checked before the outer box is built, because mp4_box would cut a larger size to 32 bits
  // without an error.
  if (8 + mvhd_box.size() + trak.size() + sound.size() > std::numeric_limits<std::uint32_t>::max())
    return fail(kExportTooLong);
  return mp4_box("moov", {mvhd_box, trak, sound});
}

}  // namespace lumivora::video
