// Videos made by ffmpeg in the test's library folder, Insta360 trailers
// appended by hand, and the state around them.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app_state/native_state.h"
#include "commands_fixture.h"
#include "video_sessions/video_sessions.h"

namespace video_sessions_test {

namespace fs = std::filesystem;
inline constexpr const char* kBase = "http://lumivora-video.localhost:4711";

// Reads through istreambuf_iterator, which keeps white space and line ends, so the string holds
// the file byte for byte. A file that can't be opened gives an empty string.
inline std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void append_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << bytes;
}

// ffmpeg from lavfi sources; `inputs_and_options` ends before the output.
inline void ffmpeg(const fs::path& out, const std::string& inputs_and_options) {
  const std::string cmd = "ffmpeg -nostdin -v error -y " + inputs_and_options + " '" + out.string() + "' </dev/null";
  // ASSERT_EQ returns from this helper alone, so after a failed ffmpeg the calling test is marked
  // failed but runs on.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// The trailing space lets callers join inputs and options by plain concatenation. Rate 10 for one
// second makes ten frames.
inline std::string picture(int w, int h, const std::string& source = "testsrc") {
  return "-f lavfi -i " + source + "=size=" + std::to_string(w) + "x" + std::to_string(h) + ":rate=10:duration=1 ";
}
// With no trailer appended this is an ordinary video. The explicit -f mp4 fixes the container
// whatever extension the path has.
inline void flat_clip(const fs::path& out, int w, int h, bool sound = false) {
  ffmpeg(out, picture(w, h) + (sound ? "-f lavfi -i sine=duration=1 -c:a aac " : "") +
                  "-c:v libx264 -pix_fmt yuv420p -f mp4");
}

// Protobuf fields of an Insta360 metadata record.
struct Proto {
  std::string b;
  // Writes seven bits at a time, lowest first, with the high bit set while more follow: 300
  // becomes AC 02. The do-while makes zero one byte instead of none.
  void varint(std::uint64_t v) {
    do {
      b.push_back(char((v & 0x7F) | (v > 0x7F ? 0x80 : 0)));
      v >>= 7;
    } while (v);
  }
  Proto& text(std::uint64_t field, const std::string& s) {
    // Wire type 2 marks a length-prefixed value, so field 5 gets the key byte 5 * 8 + 2 = 42.
    varint(field << 3 | 2);
    varint(s.size());
    b += s;
    return *this;
  }
  Proto& number(std::uint64_t field, std::uint64_t v) {
    // Wire type 0 is a bare varint. Field 80 gives key 640, which itself takes two bytes, 80 05.
    varint(field << 3);
    varint(v);
    return *this;
  }
};

inline const std::string kTwoLensCalibration = "2_1_2_3_4_5_6_7_8_9_10_11_12";

inline std::string insta360_metadata(std::optional<std::uint64_t> lens_order = std::nullopt) {
  Proto m;
  m.text(2, "Orbit One").text(5, kTwoLensCalibration);
  // No value leaves field 80 out altogether, which differs from writing it as 0.
  if (lens_order) m.number(80, *lens_order);
  return m.b;
}

// The camera's trailer: records (payload, 0, id, LE32 size), 32 zero bytes,
// LE32 trailer length, LE32 zero, the magic text.
inline void append_insta360_trailer(const fs::path& path, const std::string& metadata) {
  auto le32 = [](std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(char(v >> (8 * i)));
  };
  std::string trailer = metadata;
  trailer.push_back(0);
  trailer.push_back(1);
  le32(trailer, std::uint32_t(metadata.size()));
  trailer.append(32, '\0');
  // The length counts the whole trailer, including what is still to come: 4 bytes for itself, 4
  // zero bytes and 32 of magic text make the 40. Metadata of M bytes gives M + 78.
  le32(trailer, std::uint32_t(trailer.size() + 40));
  le32(trailer, 0);
  trailer += "8db42d694ccc418790edff439fe026bf";
  append_bytes(path, trailer);
}

// One square lens track (and the camera's sound in the first file).
inline void lens_file(const fs::path& out, bool sound, const std::optional<std::string>& metadata) {
  ffmpeg(out, picture(64, 64) + (sound ? "-f lavfi -i sine=duration=1 -c:a aac " : "") +
                  "-c:v libx264 -pix_fmt yuv420p -f mp4");
  if (metadata) append_insta360_trailer(out, *metadata);
}

inline void two_track_file(const fs::path& out, const std::string& metadata) {
  // The explicit maps keep both pictures; by default ffmpeg would pick a single video stream.
  ffmpeg(out, picture(64, 64) + picture(64, 64, "testsrc2") +
                  "-f lavfi -i sine=duration=1 -map 0 -map 1 -map 2 -c:v libx264 -pix_fmt yuv420p -c:a aac -f mp4");
  append_insta360_trailer(out, metadata);
}

class SessionTest : public commands_test::CommandsTest {
 protected:
  lumivora::app_state::TextMap<fs::path> grants() {
    return *state->access_grants.with([](auto& g) { return g; });
  }
  std::vector<std::string> open_ids() {
    return *state->video_sessions.with([](auto& list) {
      std::vector<std::string> ids;
      for (const auto& held : list) ids.push_back(held.get()->id);
      return ids;
    });
  }
  // A failed open is recorded with its message and answered with a default session, so the test
  // goes on to its later checks.
  lumivora::video_sessions::VideoSession open(const fs::path& path) {
    auto session = lumivora::video_sessions::open_video_session(*state, path.string(), kBase);
    EXPECT_TRUE(session) << path << ": " << (session ? "" : session.error().message());
    return session.value_or(lumivora::video_sessions::VideoSession{});
  }
  std::string url(const std::string& id, int n) { return std::string(kBase) + "/" + id + "/" + std::to_string(n); }
};

}  // namespace video_sessions_test
