/*
 * Prepares input for the video tests. One half works on disk inside a TempDir, where shell
 * commands run ffmpeg and the resulting clips go to the container parser. The other half builds
 * bytes in memory: box() wraps a payload, full_box() adds version and flags, and synthetic_trak()
 * and synthetic_moov() nest these into a movie, innermost box first. run() and make_clip() record
 * a test failure and still return, so the calling test goes on.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "video/byte_source.h"

namespace lumivora::video::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "lumivora-video-XXXXXX").string();
  // mkdtemp fills in the X's in place, so it needs the writable string; the name is copied to
  // path_ before that string goes away.
  char* made = mkdtemp(pattern.data());
  if (made == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = made;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return out;
  }
  std::array<char, 4096> buf{};
  while (std::size_t n = fread(buf.data(), 1, buf.size(), pipe)) out.append(buf.data(), n);
  // The wait status is 0 for a normal exit with code 0; a signal or another code fails the test.
  int status = pclose(pipe);
  EXPECT_EQ(status, 0) << command;
  return out;
}

std::filesystem::path make_clip(const TempDir& dir, const std::string& name, const std::string& args) {
  auto path = dir / name;
  // args reaches the shell as written, while the path is quoted and must hold no single quote.
  // -nostdin keeps ffmpeg from reading the terminal.
  run("ffmpeg -nostdin -y -loglevel error " + args + " '" + path.string() + "'");
  return path;
}

Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& path, ByteView bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

VideoContainer inspect_file(const std::filesystem::path& path) {
  auto file = FileSource::open(path);
  EXPECT_TRUE(file.has_value());
  auto c = inspect_video_container(*file, file->length());
  EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().message());
  // A parse failure is already recorded here; the empty container lets the test reach its own
  // checks.
  return c ? std::move(*c) : VideoContainer{};
}

// The size counts its own 8-byte header, so 4 payload bytes give 12. type has to be four
// characters, or the size would not match.
Bytes box(const std::string& type, const Bytes& payload) {
  Bytes out;
  put_be32(out, static_cast<std::uint32_t>(payload.size() + 8));
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes full_box(const std::string& type, std::uint8_t version, std::uint32_t flags, const Bytes& payload) {
  Bytes body;
  // The version takes the top byte and flags the low 24 bits; larger flags would spill into the
  // version.
  put_be32(body, (std::uint32_t{version} << 24) | flags);
  body.insert(body.end(), payload.begin(), payload.end());
  return box(type, body);
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes be32s(std::initializer_list<std::uint32_t> values) {
  Bytes out;
  for (auto v : values) put_be32(out, v);
  return out;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

namespace {
// Seven bits a byte, lowest first, with the top bit set while more follow: 300 becomes 0xAC 0x02.
void put_varint(Bytes& b, std::uint64_t v) {
  while (v >= 0x80) {
    b.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  b.push_back(static_cast<std::uint8_t>(v));
}
}  // namespace

// A key is the field number shifted left by three, with the wire type in the low bits: 0 for a
// varint, 2 for length-prefixed bytes, 5 for four fixed bytes and 1 for eight.
Proto& Proto::varint(std::uint64_t field, std::uint64_t value) {
  put_varint(b, field << 3);
  put_varint(b, value);
  return *this;
}
Proto& Proto::bytes(std::uint64_t field, const Bytes& value) {
  put_varint(b, (field << 3) | 2);
  put_varint(b, value.size());
  b.insert(b.end(), value.begin(), value.end());
  return *this;
}
Proto& Proto::f32(std::uint64_t field, float value) {
  put_varint(b, (field << 3) | 5);
  auto bits = std::bit_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  return *this;
}
Proto& Proto::f64(std::uint64_t field, double value) {
  put_varint(b, (field << 3) | 1);
  auto bits = std::bit_cast<std::uint64_t>(value);
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  return *this;
}

// sizes and offsets must have the same length, as the counts in both tables come from sizes.
Bytes synthetic_trak(const SyntheticTrack& t) {
  const auto n = static_cast<std::uint32_t>(t.sizes.size());
  Bytes tkhd_payload = cat({be32s({0, 0, t.track_id, 0, 0}), Bytes(52, 0)});  // ... up to the matrix
  tkhd_payload.resize(72, 0);
  // Width and height are 16.16 fixed point, so 128 is stored as 0x00800000.
  put_be32(tkhd_payload, std::uint32_t{t.width} << 16);
  put_be32(tkhd_payload, std::uint32_t{t.height} << 16);
  Bytes tkhd = full_box("tkhd", 0, 3, tkhd_payload);
  Bytes mdhd = full_box("mdhd", 0, 0, cat({be32s({0, 0, t.timescale, n * t.delta}), be32s({0x55C40000})}));
  Bytes hdlr = full_box("hdlr", 0, 0, cat({be32s({0}), text(t.handler), Bytes(12, 0), text("x"), Bytes(1, 0)}));
  Bytes entry_fixed(78, 0);
  entry_fixed[7] = 1;
  // Bytes 24 to 27 of the sample entry hold width and height, high byte first.
  entry_fixed[24] = static_cast<std::uint8_t>(t.width >> 8);
  entry_fixed[25] = static_cast<std::uint8_t>(t.width);
  entry_fixed[26] = static_cast<std::uint8_t>(t.height >> 8);
  entry_fixed[27] = static_cast<std::uint8_t>(t.height);
  Bytes entry = box(t.codec, cat({entry_fixed, t.entry_extra}));
  Bytes stsd = full_box("stsd", 0, 0, cat({be32s({1}), entry}));
  Bytes stts = full_box("stts", 0, 0, be32s({1, n, t.delta}));
  Bytes stsc = full_box("stsc", 0, 0, be32s({1, 1, 1, 1}));
  Bytes sizes = be32s({0, n});
  for (auto s : t.sizes) put_be32(sizes, s);
  // 64-bit offsets let a test place samples beyond 4 GiB.
  Bytes co64_payload = be32s({n});
  for (auto o : t.offsets) put_be64(co64_payload, o);
  Bytes stbl =
      box("stbl", cat({stsd, stts, stsc, full_box("stsz", 0, 0, sizes), full_box("co64", 0, 0, co64_payload)}));
  Bytes minf = box("minf", stbl);
  Bytes mdia = box("mdia", cat({mdhd, hdlr, minf}));
  return box("trak", cat({tkhd, mdia, t.trak_extra}));
}

Bytes synthetic_moov(const std::vector<SyntheticTrack>& tracks, const Bytes& extra) {
  Bytes mvhd_payload = be32s({0, 0, 1000, 1000});
  mvhd_payload.resize(96, 0);
  Bytes body = full_box("mvhd", 0, 0, mvhd_payload);
  for (const auto& t : tracks) {
    Bytes trak = synthetic_trak(t);
    body.insert(body.end(), trak.begin(), trak.end());
  }
  body.insert(body.end(), extra.begin(), extra.end());
  return box("moov", body);
}

Bytes ftyp_box() { return box("ftyp", cat({text("isom"), be32s({512}), text("isomiso2mp41")})); }

}  // namespace lumivora::video::testing
