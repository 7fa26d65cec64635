#pragma once
// Fixtures for the video tests: clips made by ffmpeg in a temporary folder, a
// small box writer for what ffmpeg cannot add, and a protobuf writer.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "video/byte_order.h"
#include "video/container_reader.h"

namespace lumivora::video::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Runs a shell command; answers its standard output; fails the test on a non-zero exit.
std::string run(const std::string& command);
// Makes a clip with ffmpeg from lavfi sources: `args` are the encoding options.
std::filesystem::path make_clip(const TempDir& dir, const std::string& name, const std::string& args);

Bytes read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, ByteView bytes);
VideoContainer inspect_file(const std::filesystem::path& path);

// Box writer.
Bytes box(const std::string& type, const Bytes& payload);
Bytes full_box(const std::string& type, std::uint8_t version, std::uint32_t flags, const Bytes& payload);
Bytes cat(std::initializer_list<Bytes> parts);
Bytes be32s(std::initializer_list<std::uint32_t> values);
Bytes text(const std::string& s);

// Protobuf writer.
struct Proto {
  Bytes b;
  Proto& varint(std::uint64_t field, std::uint64_t value);
  Proto& bytes(std::uint64_t field, const Bytes& value);
  Proto& str(std::uint64_t field, const std::string& value) { return bytes(field, text(value)); }
  Proto& message(std::uint64_t field, const Proto& m) { return bytes(field, m.b); }
  Proto& f32(std::uint64_t field, float value);
  Proto& f64(std::uint64_t field, double value);
};

// One synthetic track for a hand-built movie.
struct SyntheticTrack {
  std::uint32_t track_id = 1;
  std::string handler = "vide";
  std::string codec = "avc1";
  std::uint16_t width = 0, height = 0;
  std::uint32_t timescale = 1000;
  std::vector<std::uint64_t> offsets;  // one sample per chunk
  std::vector<std::uint32_t> sizes;
  std::uint32_t delta = 33;
  Bytes entry_extra;  // boxes after the fixed part of the sample entry
  Bytes trak_extra;   // boxes inside trak after mdia
};

Bytes synthetic_trak(const SyntheticTrack& t);
Bytes synthetic_moov(const std::vector<SyntheticTrack>& tracks, const Bytes& extra = {});
Bytes ftyp_box();

}  // namespace lumivora::video::testing
