// A real catalog in a temporary folder, a real NativeState, and a host that
// records every event and runs blocking work on its own threads.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app_state/native_state.h"
#include "catalog/catalog.h"
#include "catalog/library_roots.h"
#include "fixtures.h"
#include "json/json.h"
#include "app_state/task_host.h"

namespace library_road_test {

// One emitted event. Both texts are owned copies, because the views handed to the emit callback
// need not outlive that call.
struct Event {
  std::string name;
  std::string payload;
};

// Tasks may emit and spawn from several threads at once, so mutex_ guards both the event list and
// the thread list. The destructor joins what is still running, since destroying a joinable
// std::thread would end the process.
class RecordingHost {
 public:
  ~RecordingHost() { join(); }
  // Both callbacks capture `this`, so the recorder must outlive every copy of the returned host
  // that is still in use.
  lumivora::app_state::TaskHost host() {
    return {[this](std::string_view name, std::string_view payload) {
              std::lock_guard hold(mutex_);
              events_.push_back({std::string(name), std::string(payload)});
              changed_.notify_all();
              return std::size_t{1};
            },
            [this](std::function<void()> task) {
              // The flag is shared between the thread and its list entry, so it stays valid when
              // the entry moves within the vector or is swapped out by join().
              auto done = std::make_shared<std::atomic<bool>>(false);
              std::lock_guard hold(mutex_);
              reap_finished();
              threads_.push_back({std::thread([task = std::move(task), done] {
                                    task();
                                    done->store(true);
                                  }),
                                  done});
            }};
  }
  // Returns a copy, so a test can walk the events without the lock while tasks go on emitting.
  std::vector<Event> events() {
    std::lock_guard hold(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard hold(mutex_);
    events_.clear();
  }
  // Waits until `count` events named "library:changed" have arrived.
  bool wait_changed(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock hold(mutex_);
    return changed_.wait_for(hold, timeout, [&] { return changed_count() >= count; });
  }
  // Takes no lock, because wait_changed() calls it with mutex_ held and std::mutex cannot be
  // locked twice by one thread. The tests call it directly after join().
  std::size_t changed_count() const {
    std::size_t n = 0;
    for (const auto& e : events_) n += e.name == "library:changed";
    return n;
  }
  // Takes the list out under the lock and joins without it: a task needs mutex_ to emit or spawn,
  // so joining with the lock held would deadlock. The loop repeats because a joined task may have
  // spawned another; it ends once a round finds the list empty.
  void join() {
    for (;;) {
      std::vector<Spawned> running;
      {
        std::lock_guard hold(mutex_);
        running.swap(threads_);
      }
      if (running.empty()) return;
      for (auto& s : running) s.thread.join();
    }
  }

 private:
  struct Spawned {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  // Finished threads are joined as new ones start: a test spawning thousands of
  // short tasks would otherwise keep every stack mapped until the end.
  void reap_finished() {
    std::erase_if(threads_, [](Spawned& s) {
      // Threads still at work are skipped. Once the flag is set, the thread has left its task and
      // takes mutex_ no more, so joining it under the lock is brief and cannot deadlock.
      if (!s.done->load()) return false;
      s.thread.join();
      return true;
    });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
  std::vector<Spawned> threads_;
};

// Builds the data and cache folders under `base`. A failed opening is recorded as a test failure,
// but the state is returned all the same.
inline std::shared_ptr<lumivora::app_state::NativeState> open_state(const std::filesystem::path& base) {
  auto state = std::make_shared<lumivora::app_state::NativeState>();
  auto opened = lumivora::app_state::open_catalog(
      *state, base / "data", base / "local",
      [](const std::filesystem::path& db,
         const std::filesystem::path& cache) -> lumivora::Outcome<std::shared_ptr<lumivora::catalog::Catalog>> {
        return lumivora::catalog::init_catalog(db.string(), cache.string());
      });
  EXPECT_TRUE(opened) << (opened ? "" : opened.error().message());
  return state;
}

// An empty folder added to a fresh catalog as a library root.
class LibraryRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state = open_state(dir.file("app"));
    root = dir.file("library");
    std::filesystem::create_directories(root);
    // The folder has to exist before it is added; the id given back is what scans and row queries
    // use from here on.
    auto added = lumivora::catalog::add_library_root(catalog(), root.string(), std::nullopt);
    ASSERT_TRUE(added) << added.error();
    root_id = added->id;
  }
  // The first dereference takes the handle out of the result, the second reaches the catalog
  // behind it, so open_state() must have succeeded.
  const lumivora::catalog::Catalog& catalog() { return **lumivora::app_state::catalog_handle(*state); }

  // The root's rows by relative path: `columns` follow the path, and `read`
  // makes a T of a row whose column 0 is the path.
  template <class T, class Read>
  std::map<std::string, T> rows_by_path(const std::string& columns, Read read) {
    using Entry = std::pair<std::string, T>;
    auto rows = catalog().with_connection([&](const lumivora::catalog::Connection& conn) {
      return conn.query_rows<Entry>("SELECT relative_path, " + columns + " FROM photos WHERE root_id = ?1", {root_id},
                                    [&](const lumivora::catalog::Row& r) -> lumivora::catalog::Result<Entry> {
                                      return Entry{*r.text(0), read(r)};
                                    });
    });
    EXPECT_TRUE(rows) << rows.error();
    return rows ? std::map<std::string, T>(rows->begin(), rows->end()) : std::map<std::string, T>{};
  }

  photo_engine_test::TempDir dir;
  std::shared_ptr<lumivora::app_state::NativeState> state;
  std::filesystem::path root;
  std::string root_id;
  // Declared last and so destroyed first: its destructor joins the remaining tasks while the state
  // and the temporary folder they work on still exist.
  RecordingHost recorder;
};

// An XMP packet with the panorama properties written as XML attributes. The cropped area equals
// the full size at offset 0,0, so the picture claims to cover the whole sphere.
inline std::string gpano_attributes(std::uint32_t w, std::uint32_t h) {
  return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
         "<rdf:Description xmlns:GPano=\"http://ns.google.com/photos/1.0/panorama/\" "
         "GPano:ProjectionType=\"equirectangular\" GPano:FullPanoWidthPixels=\"" +
         std::to_string(w) + "\" GPano:FullPanoHeightPixels=\"" + std::to_string(h) +
         "\" GPano:CroppedAreaImageWidthPixels=\"" + std::to_string(w) + "\" GPano:CroppedAreaImageHeightPixels=\"" +
         std::to_string(h) +
         "\" GPano:CroppedAreaLeftPixels=\"0\" GPano:CroppedAreaTopPixels=\"0\"/></rdf:RDF></x:xmpmeta>";
}

// The same properties as child elements, the other form RDF allows, so that a reader has to
// understand both.
inline std::string gpano_elements(std::uint32_t w, std::uint32_t h) {
  return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
         "<rdf:Description xmlns:GPano=\"http://ns.google.com/photos/1.0/panorama/\">"
         "<GPano:ProjectionType>equirectangular</GPano:ProjectionType>"
         "<GPano:FullPanoWidthPixels>" +
         std::to_string(w) +
         "</GPano:FullPanoWidthPixels>"
         "<GPano:FullPanoHeightPixels>" +
         std::to_string(h) +
         "</GPano:FullPanoHeightPixels>"
         "<GPano:CroppedAreaImageWidthPixels>" +
         std::to_string(w) +
         "</GPano:CroppedAreaImageWidthPixels>"
         "<GPano:CroppedAreaImageHeightPixels>" +
         std::to_string(h) +
         "</GPano:CroppedAreaImageHeightPixels>"
         "<GPano:CroppedAreaLeftPixels>0</GPano:CroppedAreaLeftPixels>"
         "<GPano:CroppedAreaTopPixels>0</GPano:CroppedAreaTopPixels>"
         "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

// One second at 10 frames per second, so ten frames. Width and height must be even for yuv420p
// with libx264. Standard input comes from /dev/null, so ffmpeg cannot wait for or swallow the test
// runner's input.
inline void make_mp4(const std::filesystem::path& path, int w, int h) {
  std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=" + std::to_string(w) + "x" + std::to_string(h) +
                    ":rate=10:duration=1 -c:v libx264 -pix_fmt yuv420p '" + path.string() + "' </dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace library_road_test
