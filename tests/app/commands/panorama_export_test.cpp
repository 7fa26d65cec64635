// The panorama export bodies over a real catalog: what the dialogs are asked,
// and that a failed save leaves neither a half-written file nor a changed one.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "catalog/edit_commit.h"
#include "catalog/lookups.h"
#include "commands/panorama_export_commands.h"
#include "commands/saved_file_writes.h"
#include "commands_fixture.h"
#include "insp_fixture.h"
#include "library/derivative_generation.h"
#include "photo_edit/auto_recipe.h"
#include "upload/share_preparation.h"

namespace commands_panorama_export {

namespace {

using namespace lumivora;
using commands_test::CommandsTest;
namespace fs = std::filesystem;

// Keeps what it was asked and answers the next of its answers (none: cancel).
struct ScriptedDialogs final : shell::Dialogs {
  // Records the request before looking at the answers, so a cancelled dialog is counted in asked
  // too. Each answer is used once, front first, and becomes a one-path selection; an empty list
  // gives nullopt, the cancel.
  std::optional<std::vector<std::string>> pick(const shell::DialogRequest& request) override {
    asked.push_back(request);
    if (answers.empty()) return std::nullopt;
    auto next = answers.front();
    answers.erase(answers.begin());
    return std::vector<std::string>{next};
  }
  std::vector<shell::DialogRequest> asked;
  std::vector<std::string> answers;
};

class PanoramaExport : public CommandsTest {
 protected:
  std::string add_insp(const std::string& name) {
    insp_fixture::write_insp(folder() / name, {.lenses = {.tile = 48}});
    return import(name);
  }
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  // Entries of every kind are listed, so a leftover temporary file or a stray folder makes an
  // exact comparison fail.
  std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::ranges::sort(names);
    return names;
  }
  fs::path out() {
    fs::create_directories(dir.file("out"));
    return dir.file("out");
  }
};

// Binary mode and raw stream iterators keep each byte as stored. A file that cannot be opened
// gives an empty string, which is why the caller asserts that the exports and the share succeeded
// before comparing.
std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Averages red, green and blue over the picture. Pixels take four entries each and the fourth is
// skipped, so two pixels of (30, 60, 90) and (0, 0, 0) sum to 180 and give 180 / (3 * 2 * 1) = 30.
double mean_level(const fs::path& jpeg) {
  const auto image = photo_engine_test::read_jpeg(jpeg);
  double sum = 0;
  for (std::size_t i = 0; i < image.pixels.size(); i += 4)
    sum += image.pixels[i] + image.pixels[i + 1] + image.pixels[i + 2];
  return sum / (3.0 * image.width * image.height);
}

TEST_F(PanoramaExport, DialogsOfferTheCleanedNameAndTheCount) {
  const std::string plain = add_insp("IMG_0001.insp"), unnamed = add_insp("???.insp");
  ScriptedDialogs dialogs;
  // No answer is scripted, so the dialog is cancelled: that is a successful call whose text is the
  // JSON null. A failure would show up as the question mark instead.
  EXPECT_EQ(commands::AnswerText(commands::photo_export_panorama(dialogs, host(), state, plain)).value_or("?"), "null");
  EXPECT_EQ(commands::AnswerText(commands::photo_export_panorama(dialogs, host(), state, unnamed)).value_or("?"),
            "null");
  EXPECT_EQ(
      commands::AnswerText(commands::photo_export_panoramas(dialogs, host(), state, {plain, unnamed})).value_or("?"),
      "null");
  ASSERT_EQ(dialogs.asked.size(), 3u);
  EXPECT_EQ(dialogs.asked[0].kind, shell::DialogRequest::Kind::SaveFile);
  EXPECT_EQ(dialogs.asked[0].title, "Export 360° photo");
  EXPECT_EQ(dialogs.asked[0].default_name, "IMG_0001.jpg");
  ASSERT_EQ(dialogs.asked[0].filters.size(), 1u);
  EXPECT_EQ(dialogs.asked[0].filters[0].name, "JPEG image");
  EXPECT_EQ(dialogs.asked[0].filters[0].extensions, (std::vector<std::string>{"jpg", "jpeg"}));
  // Question marks are not kept in a file name, and nothing else is left of this stem, so the
  // fixed fallback is offered.
  EXPECT_EQ(dialogs.asked[1].default_name, "lumivora-360-photo.jpg");
  EXPECT_EQ(dialogs.asked[2].kind, shell::DialogRequest::Kind::OpenFolder);
  EXPECT_EQ(dialogs.asked[2].title, "Export 2 exposures");
  EXPECT_TRUE(dialogs.asked[2].filters.empty());

  // The default name itself, when a photo's own stem cleans to nothing.
  dialogs.answers = {out().string()};
  // Only a folder is chosen here, so the command names the file itself and must apply the same
  // cleaning as the save dialog's suggestion.
  auto saved = commands::photo_export_panoramas(dialogs, host(), state, {unnamed});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(names_in(out()), std::vector<std::string>{"lumivora-360-photo.jpg"});
}

TEST_F(PanoramaExport, AnEditedPhotoIsExportedAsTheFileItIsSharedAsUnderItsEditedName) {
  const std::string id = add_insp("IMG_0001.insp");
  catalog::EditCommitInput edit;
  edit.photo_id = id;
  edit.fingerprint = catalog::get_photo(catalog(), id)->fingerprint;
  edit.engine_version = std::string(photo_edit::kNativeEngine);
  edit.auto_baseline_json = photo_edit::empty_auto_recipe_json();
  edit.adjustments.exposure = 1;
  ASSERT_TRUE(catalog::commit_photo_edit(catalog(), edit));

  ScriptedDialogs dialogs;
  // The folder has to exist beforehand, because the export of several photos does not create the
  // one it is given.
  fs::create_directories(out() / "bracket");
  // Answers are taken in call order: the file path serves the single export, the folder the second
  // call.
  dialogs.answers = {(out() / "chosen.jpg").string(), (out() / "bracket").string()};
  auto one = commands::photo_export_panorama(dialogs, host(), state, id);
  ASSERT_TRUE(one) << one.error();
  auto bracket = commands::photo_export_panoramas(dialogs, host(), state, {id});
  ASSERT_TRUE(bracket) << bracket.error();
  EXPECT_EQ(dialogs.asked.at(0).default_name, "IMG_0001-edited.jpg");
  EXPECT_EQ(names_in(out() / "bracket"), std::vector<std::string>{"IMG_0001-edited.jpg"});

  auto shared = upload::prepare_share_photo(*state, id);
  ASSERT_TRUE(shared) << shared.error();
  EXPECT_EQ(shared->asset.file_name, "IMG_0001-edited.jpg");
  EXPECT_EQ(shared->asset.revision, 1u);
  EXPECT_EQ(bytes_of(out() / "chosen.jpg"), bytes_of(shared->path)) << "the shared rendition, byte for byte";
  EXPECT_EQ(bytes_of(out() / "bracket" / "IMG_0001-edited.jpg"), bytes_of(shared->path));
  // The render source is the stitched picture without the edit, which gives the level to compare
  // against.
  const auto stitched = library::resolve_render_source(*state, catalog(), id);
  ASSERT_TRUE(stitched) << stitched.error();
  EXPECT_GT(mean_level(out() / "chosen.jpg"), mean_level(*stitched) + 20) << "the export shows the brighter edit";
}

TEST_F(PanoramaExport, AFailedSaveLeavesTheDestinationAsItWas) {
  const std::string id = add_insp("IMG_0001.insp");
  // A folder where the file should go: the rename fails, the folder stays.
  const fs::path taken = out() / "taken.jpg";
  fs::create_directories(taken / "inside");
  ScriptedDialogs dialogs;
  dialogs.answers = {taken.string()};
  auto failed = commands::photo_export_panorama(dialogs, host(), state, id);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("Could not save the photo: ")) << failed.error();
  EXPECT_EQ(names_in(out()), std::vector<std::string>{"taken.jpg"}) << "no temporary file is left";
  EXPECT_TRUE(fs::is_directory(taken / "inside"));

  dialogs.answers = {(out() / "missing" / "a.jpg").string()};
  EXPECT_EQ(commands::photo_export_panorama(dialogs, host(), state, id).error(),
            "Could not save the photo: No such file or directory");
  // The single export says "the photo", while the folder export names the file it was about to
  // write, so that the user can tell which of several failed.
  dialogs.answers = {(out() / "missing").string()};
  EXPECT_EQ(commands::photo_export_panoramas(dialogs, host(), state, {id}).error(),
            "Could not save IMG_0001.jpg: No such file or directory");
}

TEST_F(PanoramaExport, NewFilesAreCreatedExclusivelyAndRemovedWhenTheirFillFails) {
  const fs::path folder = out();
  std::ofstream(folder / "scene.jpg") << "kept";
  // A link in the way is a taken name, never followed.
  fs::create_symlink(folder / "elsewhere.jpg", folder / "scene 2.jpg");
  auto written =
      commands::create_unique_file(folder.string(), "scene.jpg", [](int fd) -> std::expected<void, std::string> {
        if (::write(fd, "new", 3) != 3) return std::unexpected(std::string("short write"));
        return {};
      });
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, (folder / "scene 3.jpg").string());
  // Writing through the link would have created its target.
  EXPECT_FALSE(fs::exists(folder / "elsewhere.jpg"));

  auto failed =
      commands::create_unique_file(folder.string(), "broken.jpg", [](int fd) -> std::expected<void, std::string> {
        (void)::write(fd, "half", 4);
        return std::unexpected(std::string("disk full"));
      });
  EXPECT_EQ(failed.error(), "disk full");
  EXPECT_FALSE(fs::exists(folder / "broken.jpg")) << "the partial file is removed";
  // A space sorts before a dot, so the numbered names come before scene.jpg.
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"scene 2.jpg", "scene 3.jpg", "scene.jpg"}));

  // A path may hold bytes that are not UTF-8, but JSON text may not. The lone byte FF is replaced
  // by U+FFFD, the three bytes EF BF BD, so the answer can still be parsed.
  EXPECT_EQ(commands::write_saved_photo_folder("/a", {"/a/x.jpg", std::string("/a/\xFF.jpg")}),
            "{\"folder\":\"/a\",\"files\":[\"/a/x.jpg\",\"/a/\xEF\xBF\xBD.jpg\"]}");
}

}  // namespace

}  // namespace commands_panorama_export
