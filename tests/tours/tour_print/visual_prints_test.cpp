/*
 * Runs the print engine on real files: each test assembles a temporary folder from the runtime
 * library and a small model, describes it with a manifest of SHA-256 digests and opens an engine
 * on it. The tests then compare prints, or change files and manifests to see which step refuses
 * them. Checking comes first, then loading the listed libraries, then computing. The last test
 * instead uses the engine shared by the whole program, which finds no folder.
 */
#include "tour_print/visual_prints.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "tour_print/print_files.h"

namespace lumivora::tour_print::visual_prints_cases {
namespace {
namespace fs = std::filesystem;

// Hashed in large blocks: the runtime is tens of megabytes, and a byte-wise read of it in an
// unoptimised test build took seconds per manifest.
std::string file_digest(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::vector<char> block(1 << 20);
  // The final read comes up short and fails, but the bytes it did get still count: 2.5 MiB is
  // hashed as two full blocks and a half one. A file that can't be opened gives the digest of
  // empty input.
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0)
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(block.data()),
                              static_cast<unsigned long long>(in.gcount()));
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  // High half first, so the byte 0x5a becomes "5a".
  for (unsigned char b : digest) text += {kHex[b >> 4], kHex[b & 15]};
  return text;
}

// A tour-print folder holding the runtime and one of the test models under the
// model's file name, with the manifest of exactly those files.
struct PrintFolder {
  // Owns its folder and deletes it at the end of the scope. The path is made of the process id and
  // the model name, so two of these alive at once must use different models.
  fs::path dir;
  explicit PrintFolder(const std::string& model) {
    dir = fs::temp_directory_path() / ("tour-print-" + std::to_string(::getpid()) + "-" + model);
    fs::create_directories(dir);
    fs::copy_file(TOUR_PRINT_RUNTIME, dir / kRuntimeLibrary, fs::copy_options::overwrite_existing);
    fs::copy_file(fs::path(TOUR_PRINT_MODELS) / model, dir / kModelFile, fs::copy_options::overwrite_existing);
  }
  ~PrintFolder() { fs::remove_all(dir); }
  // Reads the files anew on each call, so the digests match what is on disk at that moment. The
  // runtime is listed first and the model last, an order the checked file list is expected to
  // keep.
  std::string manifest() const {
    return std::string(kRuntimeLibrary) + "=" + file_digest(dir / kRuntimeLibrary) + ";" + std::string(kModelFile) +
           "=" + file_digest(dir / kModelFile);
  }
};

// A brightness ramp across the columns plus seeded noise, the same for a seed on every run. With
// seed 3, column 10 gives 10 * 4 / 2 = 20 plus 0 to 31; larger sums wrap at 256.
std::vector<std::uint8_t> picture(unsigned seed) {
  std::vector<std::uint8_t> rgb(kModelSide * kModelSide * 3);
  std::mt19937 random(seed);
  for (std::size_t i = 0; i < rgb.size(); ++i)
    rgb[i] = static_cast<std::uint8_t>((i / 3 % kModelSide) * (seed + 1) / 2 + random() % 32);
  return rgb;
}

double length(const std::vector<float>& print) {
  double sum = 0;
  for (float v : print) sum += static_cast<double>(v) * v;
  return std::sqrt(sum);
}

TEST(VisualPrints, PrintIsTheNormalisedSumOfThePatchTokens) {
  // Two models that differ only in a huge class token give the same print.
  PrintFolder with_class("print.onnx"), without_class("print-no-class.onnx");
  auto a = open_print_engine(with_class.dir, with_class.manifest());
  auto b = open_print_engine(without_class.dir, without_class.manifest());
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  const auto image = picture(3);
  auto pa = compute_visual_print(**a, image);
  auto pb = compute_visual_print(**b, image);
  ASSERT_TRUE(pa) << pa.error();
  ASSERT_TRUE(pb) << pb.error();
  ASSERT_EQ(pa->size(), kPrintLength);
  EXPECT_NEAR(length(*pa), 1.0, 1e-5);
  // Prints this close are only possible if the class token stays out of the sum.
  EXPECT_LT(print_distance(*pa, *pb), 1e-5);
  // The same picture again gives the same print, another picture another one.
  auto again = compute_visual_print(**a, image);
  auto other = compute_visual_print(**a, picture(11));
  ASSERT_TRUE(again && other);
  EXPECT_EQ(*again, *pa);
  EXPECT_GT(print_distance(*pa, *other), 0.01);
}

// Both models open without complaint; the form of the output is noticed only when a print is
// computed.
TEST(VisualPrints, OutputsOfAnotherFormAreRefused) {
  for (const char* model : {"one-token.onnx", "wide.onnx"}) {
    PrintFolder folder(model);
    auto engine = open_print_engine(folder.dir, folder.manifest());
    ASSERT_TRUE(engine) << engine.error();
    auto print = compute_visual_print(**engine, picture(1));
    ASSERT_FALSE(print) << model;
    EXPECT_EQ(print.error(), kUnexpectedOutput) << model;
  }
}

TEST(VisualPrints, FolderChecksComeBeforeAnyLoading) {
  PrintFolder folder("print.onnx");
  const std::string manifest = folder.manifest();
  struct Case {
    const char* what;
    std::function<std::string()> change;  // answers the manifest to use
    std::string_view message;
  };
  // The changes run one after another on the same folder, so the model stays altered after the
  // first case; the later manifests do not list it. The missing file is reported as missing even
  // though "00" is no full digest either.
  const std::vector<Case> cases = {
      {"a changed byte in the model",
       [&] {
         // Overwrites one byte in place, keeping the file's length, and answers the manifest made
         // before the change.
         std::fstream f(folder.dir / kModelFile, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(100);
         f.put('\x5a');
         return manifest;
       },
       kFilesChanged},
      {"a listed file that is not there", [] { return std::string("libextra.so.2=00"); }, kFilesMissing},
      {"a digest of another length", [&] { return std::string(kRuntimeLibrary) + "=abc"; }, kFilesChanged},
  };
  for (const Case& c : cases) {
    auto engine = open_print_engine(folder.dir, c.change());
    ASSERT_FALSE(engine) << c.what;
    EXPECT_EQ(engine.error(), c.message) << c.what;
  }
}

TEST(VisualPrints, EntriesWithoutEqualsCheckNothingAndDependenciesLoadFirst) {
  PrintFolder folder("print.onnx");
  // "junk" and the empty entry are skipped, which leaves a and b.
  EXPECT_EQ(parse_manifest("a=1;junk;;b=2").size(), 2u);
  // A checked dependency that is no library stops the start with its name.
  { std::ofstream(folder.dir / "libextra.so.2") << "not a library"; }
  // The stream above is already closed by its block, so the digest covers the whole text and the
  // check passes; the failure can only come from loading.
  const std::string with_dependency =
      "junk;libextra.so.2=" + file_digest(folder.dir / "libextra.so.2") + ";" + folder.manifest();
  auto engine = open_print_engine(folder.dir, with_dependency);
  ASSERT_FALSE(engine);
  EXPECT_TRUE(engine.error().message().starts_with("Tour from video couldn't start (libextra.so.2: "))
      << engine.error();
  // What stands between the name and the closing bracket is left open by the test.
  EXPECT_TRUE(engine.error().message().ends_with(").")) << engine.error();
}

TEST(VisualPrints, AStartAfterAnEndedEngineLoadsItsOwnCheckedFiles) {
  // The same folder opened twice makes its copies under the same descriptors: the first
  // time with a real library as the dependency, which stays loaded after that engine ends.
  PrintFolder folder("print.onnx");
  const fs::path dependency = folder.dir / "libextra.so.2";
  // Worked out at each call, so the second start gets a digest that fits the replaced dependency.
  const auto manifest = [&] { return "libextra.so.2=" + file_digest(dependency) + ";" + folder.manifest(); };
  fs::copy_file("/lib/x86_64-linux-gnu/libz.so.1", dependency);
  // The engine is a temporary and has ended before the next statement runs.
  ASSERT_TRUE(open_print_engine(folder.dir, manifest()));
  { std::ofstream(dependency, std::ios::trunc) << "not a library"; }
  auto engine = open_print_engine(folder.dir, manifest());
  ASSERT_FALSE(engine) << "the library loaded before was taken for this start's own copy";
  EXPECT_TRUE(engine.error().message().starts_with("Tour from video couldn't start (libextra.so.2: "))
      << engine.error();
}

TEST(VisualPrints, TheCheckedCopyIsWhatLoads) {
  // Replacing the file after the check does not change what was checked.
  PrintFolder folder("print.onnx");
  auto files = check_tour_print_files(folder.dir, folder.manifest());
  ASSERT_TRUE(files) << files.error();
  // Removing the file first makes the replacement a new file instead of rewriting the old one in
  // place.
  fs::remove(folder.dir / kModelFile);
  std::ofstream(folder.dir / kModelFile) << "replaced";
  // The model is the last manifest entry and the runtime the first, hence back() here and front()
  // below.
  const CheckedFile& model = files->back();
  EXPECT_EQ(fs::file_size(model.proc_path()), fs::file_size(fs::path(TOUR_PRINT_MODELS) / "print.onnx"));
  EXPECT_EQ(::write(model.fd, "x", 1), -1);  // sealed
  auto needed = elf_needed_libraries(files->front().fd);
  ASSERT_TRUE(needed) << needed.error();
  EXPECT_NE(std::ranges::find(*needed, "libstdc++.so.6"), needed->end());
  // The checked files hold plain descriptors that the caller has to close.
  for (const CheckedFile& f : *files) ::close(f.fd);
}

TEST(VisualPrints, SmoothingSumsUnsmoothedNeighboursOfTheSameLength) {
  using tour_motion::SceneCandidate;
  // Neighbours are counted by list position, two to each side, not by row number. The fourth print
  // has two values, so it matches none of the others and is only normalised.
  std::vector<SceneCandidate> c = {{{1, 0, 0}, 0}, {{0, 1, 0}, 5}, {{0, 0, 1}, 10}, {{1, 1}, 15}, {{0, 0, 2}, 20}};
  smooth_prints(c);
  const float third = static_cast<float>(1 / std::sqrt(3.0));
  const float half = static_cast<float>(1 / std::sqrt(2.0));
  // 0 and 1 sum 0..2; 2 sums 0, 1, 2 and 4 (3 has another length); 4 sums 2 and 4.
  EXPECT_EQ(c[0].print, (std::vector<float>{third, third, third}));
  EXPECT_EQ(c[1].print, (std::vector<float>{third, third, third}));
  // The raw prints add up to (1, 1, 3). Were prints replaced while the sums were still running,
  // the later ones would take in smoothed values and come out differently.
  EXPECT_EQ(c[2].print, normalize_print(std::vector<float>{1, 1, 3}));
  EXPECT_EQ(c[3].print, (std::vector<float>{half, half}));
  EXPECT_EQ(c[4].print, (std::vector<float>{0, 0, 1}));
  // A print of zeros has no length to divide by and stays as it is.
  EXPECT_EQ(normalize_print(std::vector<float>{0, 0}), (std::vector<float>{0, 0}));
  // Only the values both prints have are compared: 3 and 4 give 5, and the 9 is left out.
  EXPECT_DOUBLE_EQ(print_distance(std::vector<float>{3, 4, 9}, std::vector<float>{0, 0}), 5.0);
}

}  // namespace
}  // namespace lumivora::tour_print::visual_prints_cases

namespace lumivora::tour_print::visual_prints_cases {
namespace {

TEST(VisualPrints, AProgramWithoutTheFolderReportsItMissingAndKeepsTheAnswer) {
  // Nothing named "tour-print" lies beside this test program.
  ASSERT_FALSE(std::filesystem::exists(std::filesystem::read_symlink("/proc/self/exe").parent_path() / "tour-print"));
  EXPECT_FALSE(find_tour_print_dir());
  const auto& first = tour_print_engine_init();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), kFilesMissing);
  // Without an engine argument the shared one is used, so its stored start error comes back as the
  // error of the print.
  auto print = compute_visual_print(std::vector<std::uint8_t>(kModelSide * kModelSide * 3));
  ASSERT_FALSE(print);
  EXPECT_EQ(print.error(), kFilesMissing);
  EXPECT_EQ(&tour_print_engine_init(), &first);  // made once, never retried
}

}  // namespace
}  // namespace lumivora::tour_print::visual_prints_cases
