/*
 * Finds which demuxed video stream belongs to which "trak" box of an MP4 and puts the stream list
 * in that order. One side walks the file's boxes and takes the second and third sample sizes from
 * each video track's "stsz" table; the other reads packets through the demuxer and notes their
 * sizes. The list changes only if each stream fits exactly one track, and no two share one.
 * Measuring moves the demuxer's position, so a seek must follow before decoding, as open_reader
 * does.
 */
#include "video_reader/lens_track_order.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <numeric>

#include "video_reader/reader_state.h"

namespace lumivora::video_reader {
namespace {

// 512 MiB. The payload size comes from the file, so this bounds the allocation made for it.
constexpr std::uint64_t kMaxMoovPayload = 536'870'912;
constexpr std::uint64_t kReadPiece = 16'777'216;
constexpr int kMaxTopLevelBoxes = 4096;

// Big-endian, from four readable bytes. Each byte is widened before its shift, since a byte of
// 0x80 or more shifted by 24 would not fit an int.
std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint64_t be64(const std::uint8_t* p) { return (std::uint64_t{be32(p)} << 32) | be32(p + 4); }

// `size` counts the whole box, header included; `type` has no terminator, so it is compared with
// memcmp over four bytes.
struct BoxHeader {
  std::uint64_t size = 0, header = 0;
  char type[4];
};

// The size rules of a box starting at `head` with `remaining` bytes to its
// parent's end; none ends the scan.
std::optional<BoxHeader> box_header(const std::uint8_t* head, std::uint64_t available, std::uint64_t remaining) {
  if (available < 8) return std::nullopt;
  BoxHeader b;
  std::memcpy(b.type, head + 4, 4);
  const std::uint32_t size32 = be32(head);
  b.header = 8;
  // A 32-bit size of 1 means the real size follows as 64 bits, making the header 16 bytes long; a
  // size of 0 means the box runs to its parent's end.
  if (size32 == 1) {
    if (available < 16) return std::nullopt;
    b.size = be64(head + 8);
    b.header = 16;
  } else if (size32 == 0) {
    b.size = remaining;
  } else {
    b.size = size32;
  }
  // Keeps `size - header` from wrapping and a scan inside its parent, and makes each step advance
  // by at least 8 bytes.
  if (b.size < b.header || b.size > remaining) return std::nullopt;
  return b;
}

// Closes the descriptor on every way out of read_moov_box; the negative value of a failed open is
// left alone.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// True only when all `length` bytes arrived. pread may return fewer than asked, so the loop goes
// on from there; reaching the end of the file early counts as failure.
bool read_at(int fd, std::uint8_t* out, std::uint64_t length, std::uint64_t offset) {
  while (length > 0) {
    const ssize_t n = ::pread(fd, out, std::min(length, kReadPiece), static_cast<off_t>(offset));
    if (n <= 0) return false;
    out += n, length -= static_cast<std::uint64_t>(n), offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

std::optional<ChildBox> first_child(std::span<const std::uint8_t> payload, const char (&type)[5]) {
  auto found = find_child_boxes(payload, type);
  if (found.empty()) return std::nullopt;
  return found.front();
}

// A box's start is relative to the span it was found in, so `parent` must be that same span.
std::span<const std::uint8_t> inside(std::span<const std::uint8_t> parent, const ChildBox& box) {
  return parent.subspan(box.start, box.length);
}

// Sizes of the 2nd and 3rd compressed packets of every listed stream, in one
// pass over the file's packets from its start.
std::vector<std::optional<TrackSampleSizes>> measured_sizes(SourceFile& file,
                                                            const std::vector<VideoStreamInfo>& streams) {
  std::vector<std::vector<std::uint32_t>> sizes(streams.size());
  AVPacket* packet = av_packet_alloc();
  // Counting has to begin at the file's first packets, or the second and third sizes would not be
  // those in the sample table.
  if (packet && av_seek_frame(file.format.get(), -1, 0, AVSEEK_FLAG_BACKWARD) >= 0) {
    // The cap bounds the pass when some stream never reaches three packets.
    for (int read = 0; read < 100'000; ++read) {
      if (av_read_frame(file.format.get(), packet) < 0) break;
      for (std::size_t i = 0; i < streams.size(); ++i)
        if (packet->stream_index == streams[i].stream_index && sizes[i].size() < 3)
          sizes[i].push_back(static_cast<std::uint32_t>(packet->size));
      av_packet_unref(packet);
      if (std::ranges::all_of(sizes, [](const auto& s) { return s.size() >= 3; })) break;
    }
  }
  av_packet_free(&packet);
  std::vector<std::optional<TrackSampleSizes>> out;
  // The first size serves only for counting. A stream with fewer than three packets gets none,
  // which makes the whole match fail.
  for (const auto& s : sizes) out.push_back(s.size() >= 3 ? std::optional(TrackSampleSizes{s[1], s[2]}) : std::nullopt);
  return out;
}

}  // namespace

// Direct children only, in file order. A malformed box ends the scan but keeps those found before
// it. A 24-byte box at 0 with an 8-byte header gives {8, 16}, and the scan goes on at 24.
std::vector<ChildBox> find_child_boxes(std::span<const std::uint8_t> payload, const char (&type)[5]) {
  std::vector<ChildBox> found;
  std::uint64_t at = 0;
  while (at < payload.size()) {
    const std::uint64_t remaining = payload.size() - at;
    auto box = box_header(payload.data() + at, remaining, remaining);
    if (!box) break;
    if (std::memcmp(box->type, type, 4) == 0) found.push_back({at + box->header, box->size - box->header});
    if (box->size == 0) break;
    at += box->size;
  }
  return found;
}

std::optional<std::vector<std::uint8_t>> read_moov_box(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  const off_t end = ::lseek(fd.get(), 0, SEEK_END);
  if (end < 0) return std::nullopt;
  const auto file_size = static_cast<std::uint64_t>(end);
  std::uint64_t at = 0;
  for (int looked = 0; looked < kMaxTopLevelBoxes && file_size - at >= 8; ++looked) {
    std::uint8_t head[16];
    // A last box may have fewer than 16 bytes left; box_header then accepts only the short header.
    const std::uint64_t want = std::min<std::uint64_t>(16, file_size - at);
    if (!read_at(fd.get(), head, want, at)) return std::nullopt;
    auto box = box_header(head, want, file_size - at);
    if (!box) return std::nullopt;
    if (std::memcmp(box->type, "moov", 4) == 0) {
      const std::uint64_t payload = box->size - box->header;
      if (payload == 0 || payload > kMaxMoovPayload) return std::nullopt;
      std::vector<std::uint8_t> bytes(payload);
      if (!read_at(fd.get(), bytes.data(), payload, at + box->header)) return std::nullopt;
      return bytes;
    }
    // Steps over the box without reading its payload, so large media data ahead of "moov" costs
    // one header read.
    at += box->size;
  }
  return std::nullopt;
}

std::vector<TrackSampleSizes> mp4_video_track_sample_sizes(const std::string& path) {
  auto moov = read_moov_box(path);
  if (!moov) return {};
  const std::span<const std::uint8_t> m(*moov);
  std::vector<TrackSampleSizes> table;
  for (const ChildBox& trak : find_child_boxes(m, "trak")) {
    const auto t = inside(m, trak);
    auto mdia = first_child(t, "mdia");
    if (!mdia) continue;
    const auto md = inside(t, *mdia);
    auto hdlr = first_child(md, "hdlr");
    // The handler type sits 8 bytes into the "hdlr" payload, hence at least 12 bytes. Tracks of
    // other kinds are skipped.
    if (!hdlr || hdlr->length < 12 || std::memcmp(md.data() + hdlr->start + 8, "vide", 4) != 0) continue;
    auto minf = first_child(md, "minf");
    // From here on the track is known to be video, so a missing piece empties the whole table:
    // with a track left out, a stream could seem to match another one with certainty.
    if (!minf) return {};
    auto stbl = first_child(inside(md, *minf), "stbl");
    if (!stbl) return {};
    const auto st = inside(inside(md, *minf), *stbl);
    auto stsz = first_child(st, "stsz");
    // 4 bytes of version and flags, 4 of common size, 4 of count, then three 4-byte entries: 24.
    if (!stsz || stsz->length < 24) return {};
    const std::uint8_t* p = st.data() + stsz->start;
    // A nonzero common size means there is no table of single sizes, and fewer than three samples
    // leave no third size.
    if (be32(p + 4) != 0 || be32(p + 8) < 3) return {};
    table.push_back({be32(p + 16), be32(p + 20)});
  }
  return table;
}

// With tracks (100, 90), (80, 70) and streams (80, 70), (100, 90) the result is {1, 0}.
std::optional<std::vector<std::size_t>> match_streams_to_tracks(
    std::span<const TrackSampleSizes> tracks, std::span<const std::optional<TrackSampleSizes>> streams) {
  if (tracks.empty()) return std::nullopt;
  std::vector<std::size_t> positions;
  for (const auto& measured : streams) {
    if (!measured) return std::nullopt;
    std::optional<std::size_t> match;
    for (std::size_t t = 0; t < tracks.size(); ++t) {
      if (tracks[t] != *measured) continue;
      if (match) return std::nullopt;  // two tracks fit: not certain
      match = t;
    }
    if (!match || std::ranges::find(positions, *match) != positions.end()) return std::nullopt;
    positions.push_back(*match);
  }
  return positions;
}

void order_streams_by_mp4(const std::string& path, SourceFile& file, std::vector<VideoStreamInfo>& streams) {
  if (streams.size() < 2) return;
  const auto tracks = mp4_video_track_sample_sizes(path);
  const auto measured = measured_sizes(file, streams);
  auto positions = match_streams_to_tracks(tracks, measured);
  // Without a certain match the demuxer's own order stands: it lists the
  // streams in the order of the file's "trak" boxes already.
  if (!positions) return;
  std::vector<std::size_t> order(streams.size());
  std::iota(order.begin(), order.end(), 0);
  // Sorts stream indices by track position: positions {1, 0} give order {1, 0}, so the second
  // stream comes first.
  std::ranges::stable_sort(order, {}, [&](std::size_t i) { return (*positions)[i]; });
  std::vector<VideoStreamInfo> sorted;
  for (std::size_t i : order) sorted.push_back(streams[i]);
  streams = std::move(sorted);
}

}  // namespace lumivora::video_reader
