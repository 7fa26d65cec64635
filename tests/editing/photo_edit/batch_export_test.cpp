// The batch export of committed edits into one folder: selection checks,
// free names beside the user's files, cancel while an item works, a folder
// that refuses writes, and the publishing of staged files.
#include "edit_fixture.h"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <mutex>

#include "photo_edit/batch_export.h"
#include "photo_edit/lock_order.h"

namespace edit_test::batch_export_cases {
namespace {

using models::PhotoBatchExportItemStatus;
using models::PhotoBatchExportJob;
using models::PhotoBatchExportStatus;

// Makes `folder` refuse writes for this process: its mode does for a normal
// user; root, whom modes do not stop, gets a private read-only bind mount.
bool make_read_only(const fs::path& folder) {
  // Returns false if a mount step is not permitted, so that the caller can skip its test. The
  // execute bit stays set for a normal user because without it the folder could not be searched.
  if (::geteuid() != 0) {
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    return true;
  }
  // The new mount namespace applies to the calling thread and to threads it starts later, so this
  // has to happen before the export worker is started.
  if (::unshare(CLONE_NEWNS) != 0) return false;
  // Without private propagation the mounts below could spread to the namespace this process came
  // from.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  // The folder is bound onto itself because only a mount point can be remounted read-only. The
  // flag needs the second call, as the first bind does not apply it.
  if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
  return ::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

// The name is the stem without its last extension, plus the suffix, cut to 120 characters before
// the new extension is added. A stem of 113 leaves room for all 7 characters of the suffix, 116
// leaves 4, which gives "-edi", and 130 leaves none. A leading dot is dropped, so an export never
// becomes a hidden file in these cases, and a colon turns into a dash.
TEST(BatchExportNames, StemsSuffixesAndTheCut) {
  using photo_edit::batch_export_file_name;
  EXPECT_EQ(batch_export_file_name("IMG.0001.jpg", "jpeg"), "IMG.0001-edited.jpg");
  EXPECT_EQ(batch_export_file_name("hall.heic", "png"), "hall-edited.png");
  EXPECT_EQ(batch_export_file_name(".hidden", "jpeg"), "hidden-edited.jpg");
  EXPECT_EQ(batch_export_file_name("a:b.jpg", "jpeg"), "a-b-edited.jpg");
  EXPECT_EQ(batch_export_file_name(std::string(113, 'x') + ".jpg", "jpeg"), std::string(113, 'x') + "-edited.jpg");
  EXPECT_EQ(batch_export_file_name(std::string(116, 'x') + ".jpg", "jpeg"), std::string(116, 'x') + "-edi.jpg");
  EXPECT_EQ(batch_export_file_name(std::string(130, 'x') + ".jpg", "jpeg"), std::string(120, 'x') + ".jpg");
}

TEST(BatchExportPublish, TakesTheFirstFreeNameAndNeverAProtectedFile) {
  photo_engine_test::TempDir dir;
  const auto folder = dir.file("out");
  fs::create_directories(folder);
  { std::ofstream(folder / "x-edited.jpg") << "mine"; }
  { std::ofstream(folder / "x-edited-2.jpg") << "mine too"; }
  std::atomic<bool> cancel{false};
  // Writes a finished staging file into the destination folder itself. Its leading dot lets
  // hidden_files find it if publishing leaves it behind.
  auto stage = [&](const std::string& text) {
    const auto staging = (folder / ".x-edited.jpg.s.exporting").string();
    std::ofstream(staging) << text;
    return staging;
  };
  // The plain name and number 2 belong to the user, so number 3 is the first free one. The result
  // has two layers: an error, or a success whose optional name is empty after a cancel.
  auto name = photo_edit::publish_batch_export_file(stage("one"), folder.string(), "x-edited.jpg", {}, cancel);
  ASSERT_TRUE(name && *name) << (name ? "cancelled" : name.error().message());
  EXPECT_EQ(**name, "x-edited-3.jpg");
  EXPECT_EQ(read_all(folder / "x-edited-3.jpg"), "one");
  EXPECT_EQ(read_all(folder / "x-edited.jpg"), "mine");
  EXPECT_TRUE(hidden_files(folder).empty());

  // A free name that is the photo itself (or a link to it) is refused, not skipped.
  const auto original = dir.file("x.jpg");
  { std::ofstream(original) << "original"; }
  // The link gives the original photo a second name at number 4. With number 3 free again,
  // publishing stops there and never reaches the link, so a protected file further along the
  // sequence does no harm.
  fs::create_hard_link(original, folder / "x-edited-4.jpg");
  fs::remove(folder / "x-edited-3.jpg");
  const auto staging = stage("two");
  auto refused =
      photo_edit::publish_batch_export_file(staging, folder.string(), "x-edited.jpg", {original.string()}, cancel);
  ASSERT_TRUE(refused && *refused);
  EXPECT_EQ(**refused, "x-edited-3.jpg");
  fs::remove(folder / "x-edited-3.jpg");
  { std::ofstream(folder / "x-edited-3.jpg") << "again mine"; }
  // Now number 3 is taken as well and the search arrives at the link. Refusing here, where an
  // ordinary file would be passed over, tells the user that the export ran into the original.
  refused = photo_edit::publish_batch_export_file(stage("three"), folder.string(), "x-edited.jpg", {original.string()},
                                                  cancel);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Export cannot overwrite the original photo");
  EXPECT_EQ(read_all(original), "original");

  // A cancel is not an error: the call succeeds without a name, and the target file is not
  // created.
  cancel = true;
  auto cancelled = photo_edit::publish_batch_export_file(stage("four"), folder.string(), "y.jpg", {}, cancel);
  ASSERT_TRUE(cancelled);
  EXPECT_FALSE(*cancelled);
  EXPECT_FALSE(fs::exists(folder / "y.jpg"));
}

// Fixture that runs real exports through the same steps for each test and follows them by the
// progress events they publish. Tests stop the worker at a known photo by holding that photo's
// work lock, whose key is the photo id, a colon and the saved revision.
class BatchExportTest : public EditTest {
 protected:
  void SetUp() override { fs::create_directories(out()); }
  fs::path out() const { return dir.file("edited"); }

  // An edited photo at `relative` in the library folder.
  std::string edited(const std::string& relative, bool png = false) {
    const auto path = folder() / relative;
    fs::create_directories(path.parent_path());
    if (png) photo_engine_test::write_png(path, panorama(1024, 512));
    else photo_engine_test::write_jpeg(path, panorama(1024, 512));
    auto id = library::import_photo(catalog(), root_id, relative, path.string(), platform::new_uuid());
    EXPECT_TRUE(id) << id.error();
    models::PhotoEditAdjustments a;
    a.exposure = 0.4;
    revisions[*id] = save_edit(*id, a).revision;
    return *id;
  }

  // The order matters. The check for a running job comes first, so a second start gets that answer
  // whatever it selects, and the job is stored before the worker starts, because the worker looks
  // it up by id.
  Outcome<PhotoBatchExportJob> start(const std::vector<std::string>& ids, const std::string& format = "jpeg") {
    if (auto idle = photo_edit::check_no_batch_export_running(*state); !idle) return std::unexpected(idle.error());
    auto items = photo_edit::validate_batch_export_selection(*state, ids);
    if (!items) return std::unexpected(items.error());
    auto job = photo_edit::new_batch_export_job(out().string(), format, std::move(*items));
    if (auto stored = photo_edit::store_batch_export(*state, job, out().string()); !stored)
      return std::unexpected(stored.error());
    auto h = host();
    // The worker runs after this function has returned, so it captures its own copies of the host,
    // the state handle and the id. If the run itself fails, the message is passed on to
    // fail_batch_export.
    h.spawn_blocking([h, s = state, id = job.id] {
      if (auto done = photo_edit::run_batch_export(h, *s, id); !done)
        photo_edit::fail_batch_export(h, *s, id, done.error().message());
    });
    return job;
  }

  // Each event carries a whole job, so the last entry is the latest state and the earlier ones
  // show the way there. The value() calls throw if a payload cannot be read back as a job.
  std::vector<PhotoBatchExportJob> published() {
    std::vector<PhotoBatchExportJob> jobs;
    for (const auto& e : events_named("photo:batch-export-progress"))
      jobs.push_back(json::read_json_value<PhotoBatchExportJob>(json::parse_json(e.payload).value()).value());
    return jobs;
  }

  // No events yet counts as not finished, otherwise a wait could end before the worker had begun.
  bool finished() {
    auto jobs = published();
    return !jobs.empty() && !models::batch_export_is_active(jobs.back().status);
  }

  // Saved revision by photo id.
  std::map<std::string, std::uint64_t> revisions;
};

TEST_F(BatchExportTest, SelectionIsCheckedBeforeAnythingStarts) {
  const auto a = edited("a.jpg");
  const auto plain = add_panorama("plain.jpg");
  // Some cases break two rules to fix the order of the checks: 501 copies of one id are reported
  // as too many, not as duplicates. In the last case a single unedited photo refuses the whole
  // selection and is named in the message.
  const std::pair<std::vector<std::string>, std::string> refusals[] = {
      {{}, "Select at least one edited photo to export"},
      {std::vector<std::string>(501, a), "A batch export can contain at most 500 photos"},
      {{"nope"}, "Photo ID must be a UUID"},
      {{a, a}, "The batch export contains a duplicate photo"},
      {{a, plain}, "plain.jpg has no saved edits and cannot be batch exported"},
  };
  for (const auto& [ids, text] : refusals)
    EXPECT_EQ(photo_edit::validate_batch_export_selection(*state, ids).error(), text);
  std::vector<std::string> many;
  for (int i = 0; i < 500; ++i) many.push_back(new_id());
  // These ids belong to no photo, so the selection still fails, but for another reason. That is
  // enough to show that 500 is within the limit.
  EXPECT_NE(photo_edit::validate_batch_export_selection(*state, many).error(),
            "A batch export can contain at most 500 photos");  // 500 pass the count
  // Validation alone neither stores a job nor publishes an event.
  EXPECT_FALSE(photo_edit::get_batch_export(*state).value());
  EXPECT_TRUE(published().empty());
}

TEST_F(BatchExportTest, MixedPhotosGetFreeNamesBesideTheUsersFiles) {
  const auto one = edited("one/x.jpg");
  const auto two = edited("two/x.jpg");
  const auto flat = edited("flat.png", true);
  { std::ofstream(out() / "x-edited.jpg") << "mine"; }
  {
    // Held on its first photo, the job is surely still running for the second start.
    auto lock = photo_edit::work_lock(*state, one + ":" + std::to_string(revisions[one])).value();
    // The guard ends with this block, which lets the worker go on. Waiting for the job inside the
    // block would never succeed.
    std::lock_guard hold(*lock);
    auto job = start({one, two, flat});
    ASSERT_TRUE(job) << job.error();
    EXPECT_EQ(job->status, PhotoBatchExportStatus::queued);
    EXPECT_EQ(job->destination_name, "edited");
    EXPECT_EQ(job->created_at, job->updated_at);
    EXPECT_EQ(start({one}).error(), "A batch export is already running");
  }
  ASSERT_TRUE(eventually([&] { return finished(); }));

  const auto done = published().back();
  EXPECT_EQ(done.status, PhotoBatchExportStatus::completed);
  EXPECT_EQ(done.completed, 3u);
  EXPECT_EQ(done.overall_progress, 1.0);
  EXPECT_FALSE(done.current_photo_id);
  // Two photos from different folders share the name x.jpg and the user already has x-edited.jpg,
  // so they get numbers 2 and 3 in the order of the selection. The PNG source becomes a .jpg
  // because the job's format decides the extension, not the photo.
  EXPECT_EQ(done.items[0].output_file_name, "x-edited-2.jpg");
  EXPECT_EQ(done.items[1].output_file_name, "x-edited-3.jpg");
  EXPECT_EQ(done.items[2].output_file_name, "flat-edited.jpg");
  EXPECT_EQ(read_all(out() / "x-edited.jpg"), "mine");
  for (const char* name : {"x-edited-2.jpg", "x-edited-3.jpg", "flat-edited.jpg"}) {
    const auto image = photo_engine_test::read_jpeg(out() / name);
    EXPECT_EQ(image.width, 1024u) << name;
  }
  EXPECT_TRUE(hidden_files(out()).empty());
  // Every item went through rendering and copying; every record got out.
  bool saw_rendering = false, saw_copying = false;
  // The two states are short-lived, so they are looked for in the history of events and not in the
  // final job.
  for (const auto& j : published())
    for (const auto& item : j.items) {
      saw_rendering |= item.status == PhotoBatchExportItemStatus::rendering;
      saw_copying |= item.status == PhotoBatchExportItemStatus::copying;
    }
  EXPECT_TRUE(saw_rendering && saw_copying);
  // The stored job and the last published one have to agree, so a client that asks late sees the
  // same as one that listened.
  EXPECT_EQ(photo_edit::get_batch_export(*state).value(), done);

  // A finished job is answered unchanged by a cancel, and a new start replaces it.
  const auto events_before = published().size();
  // Comparing the number of events as well shows that a late cancel does not announce the finished
  // job again.
  EXPECT_EQ(photo_edit::cancel_batch_export(host(), *state, done.id).value(), done);
  EXPECT_EQ(published().size(), events_before);
  EXPECT_EQ(photo_edit::cancel_batch_export(host(), *state, new_id()).error(), "The batch export is unavailable");
  // flat-edited.jpg is already there, but the PNG has a name of its own, so it needs no number.
  auto again = start({flat}, "png");
  ASSERT_TRUE(again) << again.error();
  // finished() would be true at once here, because the last event may still be that of the first
  // job. The wait therefore checks the job id too.
  ASSERT_TRUE(eventually([&] {
    auto jobs = published();
    return jobs.back().id == again->id && !models::batch_export_is_active(jobs.back().status);
  }));
  EXPECT_EQ(published().back().items[0].output_file_name, "flat-edited.png")
      << published().back().items[0].error.value_or("");
  EXPECT_EQ(photo_engine_test::read_png(out() / "flat-edited.png").width, 1024u);
}

TEST_F(BatchExportTest, CancelMidwayKeepsFinishedFilesAndLeavesNoStaging) {
  const auto first = edited("first.jpg");
  const auto second = edited("second.jpg");
  const auto third = edited("third.jpg");
  // The second photo's rendition lock holds the worker while it renders that item.
  auto lock = photo_edit::work_lock(*state, second + ":" + std::to_string(revisions[second])).value();
  // Taken before the start, so the worker can complete the first photo but cannot get past the
  // second.
  std::unique_lock hold(*lock);
  auto job = start({first, second, third});
  ASSERT_TRUE(job) << job.error();
  // Once the second item reports rendering, the first is done and the third untouched, so the
  // cancel meets one item in each state.
  ASSERT_TRUE(eventually([&] {
    auto jobs = published();
    return !jobs.empty() && jobs.back().items[1].status == PhotoBatchExportItemStatus::rendering;
  }));
  auto answer = photo_edit::cancel_batch_export(host(), *state, job->id);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, PhotoBatchExportStatus::running);  // the worker still holds an item
  // An item that has not begun is cancelled at once in the answer. The one in work can end only
  // when the worker gets control back, which is why the job as a whole still reads as running.
  EXPECT_EQ(answer->items[2].status, PhotoBatchExportItemStatus::cancelled);
  // Lets the worker continue, notice the cancel and close the job.
  hold.unlock();
  ASSERT_TRUE(eventually([&] { return finished(); }));

  const auto done = published().back();
  EXPECT_EQ(done.status, PhotoBatchExportStatus::cancelled);
  EXPECT_EQ(done.items[0].status, PhotoBatchExportItemStatus::completed);
  EXPECT_EQ(done.items[1].status, PhotoBatchExportItemStatus::cancelled);
  // The counters keep the two outcomes apart: one photo completed before the cancel, and two
  // cancelled, the one in work and the one still waiting.
  EXPECT_EQ(done.completed, 1u);
  EXPECT_EQ(done.cancelled, 2u);
  EXPECT_TRUE(fs::exists(out() / "first-edited.jpg"));
  EXPECT_FALSE(fs::exists(out() / "second-edited.jpg"));
  EXPECT_TRUE(hidden_files(out()).empty());
}

TEST_F(BatchExportTest, CancelOfAQueuedJobEndsItAtOnce) {
  const auto a = edited("a.jpg");
  auto items = photo_edit::validate_batch_export_selection(*state, {a}).value();
  const auto job = photo_edit::new_batch_export_job(out().string(), "jpeg", items);
  // Stored without starting a worker, so the job stays queued and the cancel has nobody to wait
  // for.
  ASSERT_TRUE(photo_edit::store_batch_export(*state, job, out().string()));
  auto cancelled = photo_edit::cancel_batch_export(host(), *state, job.id);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->status, PhotoBatchExportStatus::cancelled);
  // Progress measures what is settled, not what succeeded, so a cancelled item counts as full.
  EXPECT_EQ(cancelled->items[0].progress, 1.0);
  // The worker, starting late, keeps the status and writes nothing.
  ASSERT_TRUE(photo_edit::run_batch_export(host(), *state, job.id));
  EXPECT_EQ(photo_edit::get_batch_export(*state).value()->status, PhotoBatchExportStatus::cancelled);
  EXPECT_TRUE(fs::is_empty(out()));
}

TEST_F(BatchExportTest, AFolderThatRefusesWritesFailsEachItem) {
  const auto a = edited("a.jpg");
  const auto b = edited("b.jpg");
  // Comes after the photos are prepared and before the job starts, so that the worker is subject
  // to the restriction as well.
  if (!make_read_only(out())) GTEST_SKIP() << "cannot make a read-only folder here";
  auto job = start({a, b});
  ASSERT_TRUE(job) << job.error();
  ASSERT_TRUE(eventually([&] { return finished(); }));
  const auto done = published().back();
  // A failed item does not end the job: the second photo is still tried, and even with no success
  // at all the job closes as completed with errors, at full progress.
  EXPECT_EQ(done.status, PhotoBatchExportStatus::completed_with_errors);
  EXPECT_EQ(done.failed, 2u);
  EXPECT_EQ(done.overall_progress, 1.0);
  for (const auto& item : done.items) {
    // Asserted first because the next line dereferences the error.
    ASSERT_TRUE(item.error);
    EXPECT_TRUE(item.error->starts_with("Could not create the batch export: ")) << *item.error;
    EXPECT_FALSE(item.output_file_name);
  }
  // Not even a staging file may appear, since is_empty counts hidden files too.
  EXPECT_TRUE(fs::is_empty(out()));
}

}  // namespace
}  // namespace edit_test::batch_export_cases
