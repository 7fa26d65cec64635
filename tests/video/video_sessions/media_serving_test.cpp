// The video scheme over real files: byte ranges of session streams, lens
// views and library videos, the refusals, and the cross-origin headers.
#include <memory>

#include "session_fixtures.h"
#include "platform/uuid_text.h"
#include "video_sessions/media_serving.h"

namespace media_serving_cases {

using namespace lumivora;
using namespace video_sessions_test;

namespace {

// The page origin expected back in Access-Control-Allow-Origin.
const std::string kOrigin = "http://lumivora-app.localhost:4711";

shell::SchemeRequest request(const std::string& method, const std::string& path,
                             std::optional<std::string> range = std::nullopt) {
  shell::SchemeRequest r{method, std::string(kBase) + path, path, "", {}};
  if (range) r.headers.emplace_back("Range", *range);
  return r;
}

// A missing header comes back as a marker text, so a table can expect its absence and an empty
// value is not mistaken for it.
std::string header(const shell::SchemeResponse& response, const std::string& name) {
  auto found = shell::find_header(response.headers, name);
  return found ? std::string(*found) : "<none>";
}

// Calls serve_media_range directly on the session fixture's state, with no server between, so the
// tests see status, headers and body as the handler answers them.
class ServingTest : public SessionTest {
 protected:
  shell::SchemeResponse get(const std::string& path, std::optional<std::string> range = std::nullopt,
                            const std::string& method = "GET") {
    return video_sessions::serve_media_range(*state, request(method, path, range), kOrigin);
  }
  // A session holding hand-made sources, as the opening code keeps them.
  std::string keep_sources(std::vector<video::MediaSource> sources) {
    // Puts the session straight into the shared list without opening a file, so a test can claim a
    // length, patch or view of its own. The id is copied first because the session is moved into
    // the list.
    video_sessions::OpenVideoSession session{platform::new_uuid(), {}, std::move(sources), {}, {}};
    const std::string id = session.id;
    EXPECT_TRUE(state->video_sessions.with([&](auto& list) { list.emplace_back(std::move(session)); }));
    return id;
  }
};

// Walks one clip through the range grammar. Both ends are inclusive, so 100-199 is 100 bytes; an
// end past the file is cut to n - 1, and -500 counts from the end. A range that is malformed,
// reversed, empty, starts at n or has several parts gets 416 with the total length. In paths, a
// plus before the index or a doubled first slash passes, while a trailing slash, an index with no
// stream or 2^64, too large for 64 bits, gives 404.
TEST_F(ServingTest, SessionStreamsAnswerTheRangesAsked) {
  flat_clip(folder() / "clip.mp4", 64, 32);
  const std::string file = file_bytes(folder() / "clip.mp4");
  const std::uint64_t n = file.size();
  const std::string id = open(folder() / "clip.mp4").id;
  const std::string stream = "/" + id + "/0", all = "bytes */" + std::to_string(n);
  auto span = [&](std::uint64_t a, std::uint64_t b) {
    return "bytes " + std::to_string(a) + "-" + std::to_string(b) + "/" + std::to_string(n);
  };
  struct Case {
    std::string method, path;
    std::optional<std::string> range;
    int status;
    std::string content_range, body;
  } cases[] = {
      {"GET", stream, std::nullopt, 200, "<none>", file},
      {"GET", stream, "bytes=100-199", 206, span(100, 199), file.substr(100, 100)},
      {"GET", stream, "bytes=100-", 206, span(100, n - 1), file.substr(100)},
      {"GET", stream, "bytes=+5-+9", 206, span(5, 9), file.substr(5, 5)},
      {"GET", stream, "bytes=-500", 206, span(n - 500, n - 1), file.substr(n - 500)},
      {"GET", stream, "bytes=10-99999999", 206, span(10, n - 1), file.substr(10)},
      {"GET", stream, "bytes=0-1\x80", 200, "<none>", file},  // not plain text: as if absent
      {"HEAD", stream, "bytes=0-9", 206, span(0, 9), ""},
      {"GET", stream, "bytes=100-50", 416, all, ""},
      {"GET", stream, "bytes=" + std::to_string(n) + "-", 416, all, ""},
      {"GET", stream, "bytes=0-1,5-6", 416, all, ""},
      {"GET", stream, "Bytes=0-1", 416, all, ""},
      {"GET", stream, "bytes=-0", 416, all, ""},
      {"GET", stream, "bytes=-", 416, all, ""},
      {"GET", stream, "bytes=x-5", 416, all, ""},
      {"GET", "/" + id + "/+0", "bytes=0-0", 206, span(0, 0), file.substr(0, 1)},
      {"GET", "//" + id + "/0", "bytes=0-0", 206, span(0, 0), file.substr(0, 1)},
      {"GET", stream + "/", std::nullopt, 404, "<none>", ""},
      {"GET", "/" + id, std::nullopt, 404, "<none>", ""},
      {"GET", "/" + id + "/1", std::nullopt, 404, "<none>", ""},
      {"GET", "/" + id + "/-1", std::nullopt, 404, "<none>", ""},
      {"GET", "/" + id + "/", std::nullopt, 404, "<none>", ""},
      {"GET", "/" + id + "/18446744073709551616", std::nullopt, 404, "<none>", ""},
      {"GET", "/" + platform::new_uuid() + "/0", std::nullopt, 404, "<none>", ""},
      {"GET", "/not-an-id/0", std::nullopt, 404, "<none>", ""},
      {"OPTIONS", stream, std::nullopt, 204, "<none>", ""},
      {"POST", stream, std::nullopt, 405, "<none>", ""},
  };
  std::string upper = id;
  for (auto& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  for (const auto& c : cases) {
    auto response = get(c.path, c.range, c.method);
    EXPECT_EQ(response.status, c.status) << c.method << " " << c.path << " " << c.range.value_or("-");
    EXPECT_EQ(header(response, "Content-Range"), c.content_range) << c.path << " " << c.range.value_or("-");
    // Compared inside EXPECT_TRUE, a mismatch names the case without printing the clip's binary
    // bytes.
    EXPECT_TRUE(response.body == c.body) << c.path << " " << c.range.value_or("-");
  }
  EXPECT_EQ(get("/" + upper + "/0").status, 404) << "ids are compared byte for byte";

  auto ranged = get(stream, "bytes=0-9");
  const shell::HeaderList expected{
      {"Access-Control-Allow-Origin", kOrigin},
      {"Access-Control-Allow-Methods", "GET, HEAD, OPTIONS"},
      {"Access-Control-Allow-Headers", "Range"},
      {"Access-Control-Expose-Headers", "Accept-Ranges, Content-Length, Content-Range"},
      {"Cross-Origin-Resource-Policy", "cross-origin"},
      {"Content-Type", "video/mp4"},
      {"Accept-Ranges", "bytes"},
      {"Content-Length", "10"},
      {"Content-Range", span(0, 9)},
      {"Cache-Control", "no-store"},
  };
  EXPECT_EQ(ranged.headers, expected);
  EXPECT_EQ(get(stream, "bytes=0-9", "HEAD").headers, expected) << "HEAD answers as GET does";
  auto refused = get("/" + id + "/7");
  // The first five are the cross-origin headers; without them on a refusal, a page of another
  // origin could not see the status.
  EXPECT_EQ(refused.headers, shell::HeaderList(expected.begin(), expected.begin() + 5));

  ASSERT_TRUE(video_sessions::close_video_session(*state, id));
  EXPECT_EQ(get(stream).status, 404) << "a closed session's streams are gone";
}

// Reads a streamed answer through, as the server does, in pieces of varying
// asked sizes; answers what was read and whether every piece came.
std::pair<std::string, bool> read_through(const shell::BodyStream& stream) {
  std::string bytes;
  for (std::size_t round = 0; bytes.size() < stream.length; ++round) {
    // Asks for 1 MiB and 64 KiB in turn, starting from the bytes already held, as a piece may be
    // shorter than asked.
    const std::size_t most = round % 2 ? 65'536 : 1'048'576;
    std::optional<std::string> piece;
    // The piece is looked at right after the call, so read has to run the callback before it
    // returns.
    stream.read(bytes.size(), most, [&](std::optional<std::string> p) { piece = std::move(p); });
    // An absent piece is a failed read. An empty one would leave the position unchanged and loop
    // forever, so it ends the reading too.
    if (!piece || piece->empty() || piece->size() > most) return {bytes, false};
    bytes += *piece;
  }
  return {bytes, bytes.size() == stream.length};
}

TEST_F(ServingTest, LongFilesAreAnsweredWholeInBoundedPieces) {
  // A player that asks without a range (or for one to the end) and reads on must
  // reach the file's end, where a camera keeps its index.
  const fs::path big = folder() / "big.mp4";
  { std::ofstream(big) << "head"; }
  // Grows the file with zeros to 20 MiB; the next line marks its last four bytes, 20,971,516 to
  // 20,971,519, so reading to the end can be told from stopping early.
  fs::resize_file(big, 20'971'520);
  { std::fstream(big, std::ios::in | std::ios::out | std::ios::binary).seekp(20'971'516) << "moov"; }
  const std::string id = keep_sources({{big, "video/mp4", 20'971'520, nullptr, nullptr}});

  auto whole = get("/" + id + "/0");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(header(whole, "Content-Range"), "<none>");
  EXPECT_EQ(header(whole, "Content-Length"), "20971520");
  EXPECT_EQ(header(whole, "Accept-Ranges"), "bytes");
  ASSERT_TRUE(whole.streamed);
  EXPECT_TRUE(whole.body.empty()) << "the body is read as it is written, never held whole";
  auto [bytes, complete] = read_through(*whole.streamed);
  EXPECT_TRUE(complete);
  EXPECT_EQ(bytes.substr(0, 4), "head");
  EXPECT_EQ(bytes.substr(bytes.size() - 4), "moov");

  // An open-ended range on a long file is streamed as well, and stream positions count from the
  // range's start: position 0 is file byte 1000.
  auto rest = get("/" + id + "/0", "bytes=1000-");
  EXPECT_EQ(rest.status, 206);
  EXPECT_EQ(header(rest, "Content-Range"), "bytes 1000-20971519/20971520");
  ASSERT_TRUE(rest.streamed);
  EXPECT_EQ(read_through(*rest.streamed).first, bytes.substr(1000));
  auto head = get("/" + id + "/0", std::nullopt, "HEAD");
  // HEAD announces the length but has nothing to stream.
  EXPECT_EQ(head.streamed, nullptr);
  EXPECT_EQ(header(head, "Content-Length"), "20971520");

  // A source that claims more than the file holds reads short: not found, not padding;
  // once streaming, the missing piece ends the answer instead.
  const std::string liar = keep_sources({{big, "video/mp4", 30'000'000, nullptr, nullptr}});
  // The last 1,000 claimed bytes lie past the real end at 20,971,520, and the shortfall is found
  // in time to answer 404.
  EXPECT_EQ(get("/" + liar + "/0", "bytes=29999000-").status, 404);
  auto cut = get("/" + liar + "/0");
  ASSERT_TRUE(cut.streamed);
  auto [partial, whole_read] = read_through(*cut.streamed);
  EXPECT_FALSE(whole_read);
  EXPECT_LT(partial.size(), 30'000'000u);
  fs::remove(big);
  EXPECT_EQ(get("/" + id + "/0").status, 404) << "a file gone before the answer is a 404";
}

TEST_F(ServingTest, PatchedAndAssembledViewsReadAsOneFile) {
  std::string data(1000, '\0');
  // The letters repeat every 26 bytes, so a read from a wrong offset gives different text unless
  // it is off by a multiple of 26.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = char('A' + i % 26);
  const fs::path file = folder() / "data.mp4";
  std::ofstream(file, std::ios::binary) << data;

  // Overlays bytes 5 to 7 and leaves the length at 1000: a read of 3-9 takes two bytes from the
  // file, then xyz, then file bytes 8 and 9.
  auto patch = std::make_shared<video::HeaderPatch>(video::HeaderPatch{5, {'x', 'y', 'z'}});
  auto view = std::make_shared<video::AssembledMedia>();
  view->header = video::Bytes{'h', 'e', 'a', 'd', 'e', 'r'};
  // The view is 6 header bytes, then 50 file bytes from 100 and 40 from 300, 96 in total.
  // destinations says where these ranges begin in the view, 6 and 6 + 50 = 56, so view byte 60 is
  // file byte 300 + 4 = 304.
  view->ranges = {{100, 50}, {300, 40}};
  view->destinations = {6, 56};
  // The third source claims 300 of the file's 1000 bytes, so a suffix of 500 yields bytes 0 to 299
  // and nothing beyond.
  const std::string id = keep_sources({{file, "video/mp4", 1000, patch, nullptr},
                                       {file, "video/mp4", 96, nullptr, view},
                                       {file, "video/mp4", 300, nullptr, nullptr}});
  struct Case {
    std::string path, range, body;
  } cases[] = {
      {"/0", "bytes=3-9", data.substr(3, 2) + "xyz" + data.substr(8, 2)},
      {"/0", "bytes=6-6", "y"},
      {"/0", "bytes=20-24", data.substr(20, 5)},
      {"/1", "bytes=2-60", "ader" + data.substr(100, 50) + data.substr(300, 5)},
      {"/1", "bytes=0-3", "head"},
      {"/1", "bytes=60-", data.substr(304, 36)},
      {"/1", "bytes=-1", data.substr(339, 1)},
      {"/2", "bytes=-500", data.substr(0, 300)},  // a suffix longer than the source
  };
  for (const auto& c : cases) {
    auto response = get("/" + id + c.path, c.range);
    EXPECT_EQ(response.status, 206) << c.path << " " << c.range;
    EXPECT_EQ(response.body, c.body) << c.path << " " << c.range;
  }
}

TEST_F(ServingTest, LibraryVideosAreServedByTheirCatalogItem) {
  flat_clip(folder() / "walk.mp4", 64, 32);
  const std::string video = import("walk.mp4");
  const std::string photo = add_jpeg("pano.jpg", 64, 32);
  const std::string file = file_bytes(folder() / "walk.mp4");

  auto response = get("/library/" + video, "bytes=0-99");
  EXPECT_EQ(response.status, 206);
  EXPECT_EQ(response.body, file.substr(0, 100));
  EXPECT_EQ(header(response, "Content-Type"), "video/mp4");
  EXPECT_EQ(header(response, "Content-Range"), "bytes 0-99/" + std::to_string(file.size()));

  // A photo's id, an unknown id, a file name, a trailing slash and a missing id are refused alike.
  for (const std::string& path : std::vector<std::string>{"/library/" + photo, "/library/" + platform::new_uuid(),
                                                          "/library/walk.mp4", "/library/" + video + "/", "/library"})
    EXPECT_EQ(get(path).status, 404) << path;

  // The test removes the file and not its catalog item, so a known id without a file must be a 404
  // too.
  fs::remove(folder() / "walk.mp4");
  EXPECT_EQ(get("/library/" + video).status, 404);

  // A state without the fixture's setup gives 500, not 404, which keeps a library that cannot be
  // asked apart from a video that is not in it.
  app_state::NativeState bare;
  EXPECT_EQ(video_sessions::serve_media_range(bare, request("GET", "/library/" + video), kOrigin).status, 500);
}

TEST_F(ServingTest, EachLensStreamReadsBackAsAPlayableOneTrackFile) {
  const fs::path path = folder() / "twin.insv";
  two_track_file(path, insta360_metadata());
  auto session = open(path);
  ASSERT_EQ(session.streams.size(), 2u);
  // The session lists two streams, yet index 3 is served as well: 0 carries video and sound, 1
  // video alone and 3 sound alone.
  for (int n : {0, 1, 3}) {
    std::string bytes;
    for (;;) {
      // Asks again from the bytes already held, as an answer may stop short of the end. Once the
      // start reaches the stream's length the answer is 416, which ends the loop.
      auto piece = get("/" + session.id + "/" + std::to_string(n), "bytes=" + std::to_string(bytes.size()) + "-");
      if (piece.status == 416) break;
      ASSERT_EQ(piece.status, 206);
      // An empty body would repeat the same request without end.
      ASSERT_FALSE(piece.body.empty());
      bytes += piece.body;
    }
    const fs::path copy = dir.file("stream-" + std::to_string(n) + ".mp4");
    std::ofstream(copy, std::ios::binary) << bytes;
    const std::string probe = "ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + copy.string() + "'";
    std::string kinds;
    // ffprobe prints one line per track it finds in the copy. If it cannot be started, kinds stays
    // empty and the comparison fails.
    if (FILE* out = ::popen(probe.c_str(), "r")) {
      char line[64];
      while (std::fgets(line, sizeof line, out)) kinds += line;
      ::pclose(out);
    }
    const std::string expected = n == 0 ? "video\naudio\n" : n == 1 ? "video\n" : "audio\n";
    EXPECT_EQ(kinds, expected) << "stream " << n;
  }
}

}  // namespace

}  // namespace media_serving_cases
