// Which save a commit makes of a document: unchanged, reset or a new
// revision, over a real catalog, including the sessions of a foreign engine.
#include <gtest/gtest.h>

#include "catalog/edit_commit.h"
#include "catalog/edit_state.h"
#include "catalog/lookups.h"
#include "commands/photo_edit_commit.h"
#include "commands_fixture.h"
#include "photo_edit/auto_recipe.h"
#include "photo_edit/session_opening.h"

namespace commands_test::photo_edit_commit_cases {
namespace {

using namespace lumivora;

class PhotoEditCommitTest : public CommandsTest {
 protected:
  // The base class is constructed first, so add_jpeg can be called while this member is
  // initialised.
  PhotoEditCommitTest() : photo(add_jpeg("hall.jpg")) {}

  // Commits straight to the catalog, past the command under test, with a baseline recipe made for
  // the same engine. The adjustments stay at their defaults, so the saved document is neutral.
  void save_edit(const std::string& engine, bool auto_applied) {
    catalog::EditCommitInput in;
    in.photo_id = photo;
    in.fingerprint = catalog::get_photo(catalog(), photo)->fingerprint;
    in.engine_version = engine;
    in.auto_baseline_json = photo_edit::empty_auto_recipe_json(engine);
    in.auto_applied = auto_applied;
    ASSERT_TRUE(catalog::commit_photo_edit(catalog(), in));
  }
  photo_edit::PhotoEditSessionState open() {
    auto opened = photo_edit::begin_edit_session(host(), state, photo);
    EXPECT_TRUE(opened) << opened.error();
    return opened.value_or(photo_edit::PhotoEditSessionState{});
  }
  commands::AnswerText commit(const photo_edit::PhotoEditSessionState& s, const models::PhotoEditDocument& document,
                              std::optional<models::PhotoEditInteractionState> interaction = std::nullopt) {
    return commands::photo_edit_commit(host(), state, s.id, document, interaction);
  }
  // No value means that the photo has no active edit, which is how a reset shows; otherwise the
  // number tells whether a commit made a new revision.
  std::optional<std::uint64_t> active_revision() {
    auto edit = catalog::load_active_photo_edit(catalog(), photo).value();
    return edit ? std::optional(edit->revision) : std::nullopt;
  }

  std::string photo;
};

// Claims that the user handled each adjustment and both sections named here. With that, neutral
// values in a document count as deliberately set back rather than as never touched.
models::PhotoEditInteractionState everything_touched() {
  models::PhotoEditInteractionState all;
  all.touched_adjustments = {"brilliance", "exposure",   "highlights", "shadows", "brightness", "contrast",
                             "blackPoint", "saturation", "vibrance",   "warmth",  "tint",       "definition"};
  all.touched_sections = {models::PhotoEditMasterSectionId::light, models::PhotoEditMasterSectionId::color};
  return all;
}

TEST_F(PhotoEditCommitTest, ForeignRecipeIsResetOnlyWhenEveryValueWasSetBack) {
  save_edit("another-engine-v3", true);
  const auto kept = open();
  ASSERT_TRUE(commit(kept, kept.document));
  EXPECT_EQ(active_revision(), 1u) << "an untouched neutral document is unchanged";

  // The document is as neutral as the one before; the interaction state passed along is what turns
  // the commit from unchanged into a reset.
  const auto reset = open();
  auto all = everything_touched();
  ASSERT_TRUE(commit(reset, reset.document, all));
  EXPECT_FALSE(active_revision());
}

TEST_F(PhotoEditCommitTest, ForeignRecipeMustBeAnalysedAgainBeforeAManualSave) {
  save_edit("another-engine-v3", true);
  const auto s = open();
  auto document = s.document;
  document.tone.adjustments.contrast = 20;
  EXPECT_EQ(commit(s, document).error(), "Re-analyze Auto on this device before saving this foreign-engine recipe");
  // Claiming Auto does not get round the first refusal: without an Auto run in this session the
  // commit is refused for a reason of its own.
  document.tone.auto_applied = true;
  EXPECT_EQ(commit(s, document).error(), "Run Auto before committing Auto adjustments");
  EXPECT_EQ(active_revision(), 1u);
  EXPECT_TRUE(commit(s, s.document)) << "the refusals left the session open";
}

TEST_F(PhotoEditCommitTest, NearlyNeutralSectionIsAnEditAndNeutralMeansReset) {
  const auto s = open();
  auto document = s.document;
  // The value is tiny but not zero, and the comparison with neutral does not round it away, so
  // 1e-15 makes revision 1 while exactly 0 below makes a reset.
  document.tone.section_intensities.light = 1e-15;
  auto saved = commit(s, document);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(active_revision(), 1u);
  // A successful save ends its session, so the same id is refused and a new session is needed for
  // the next commit.
  EXPECT_EQ(commit(s, document).error(), "The edit session has expired");

  const auto again = open();
  document.tone.section_intensities.light = 0;
  ASSERT_TRUE(commit(again, document));
  EXPECT_FALSE(active_revision());
}

TEST_F(PhotoEditCommitTest, TheSessionIdIsMatchedAsWritten) {
  const auto s = open();
  auto document = s.document;
  document.tone.adjustments.contrast = 20;
  std::string upper = s.id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string compact = s.id;
  std::erase(compact, '-');
  // These are other common spellings of one UUID: upper case, braces, the URN prefix and no
  // hyphens. Many parsers map them to the same value, so the refusals hold only while ids are
  // compared as text.
  for (const std::string& other : {upper, "{" + s.id + "}", "urn:uuid:" + s.id, compact}) {
    const auto answer = commands::photo_edit_commit(host(), state, other, document, std::nullopt);
    ASSERT_FALSE(answer) << other;
    EXPECT_EQ(answer.error(), "The edit session has expired") << other;
    EXPECT_TRUE(answer.error().is(models::FailureKind::SessionExpired)) << other;
  }
  EXPECT_FALSE(active_revision()) << "no other form of the id saved the edit";
  ASSERT_TRUE(commit(s, document)) << "the session is still open under its own id";
  EXPECT_EQ(active_revision(), 1u);
}

}  // namespace
}  // namespace commands_test::photo_edit_commit_cases
