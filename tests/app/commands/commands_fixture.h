// A library folder with photos in a real catalog, the state around it and a
// recording host, for the command bodies.
#pragma once
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include "catalog/library_roots.h"
#include "commands/command_frame.h"
#include "fixtures.h"
#include "library/photo_import.h"
#include "library_road_fixture.h"
#include "platform/uuid_text.h"

namespace commands_test {

namespace fs = std::filesystem;

// Calls `command` with an AnswerTo and waits for the answer it gives, perhaps
// from a long job after it returned.
template <class F>
lumivora::commands::AnswerText answer_of(F&& command) {
  auto answer = std::make_shared<std::promise<lumivora::commands::AnswerText>>();
  auto given = answer->get_future();
  command([answer](lumivora::commands::AnswerText a) { answer->set_value(std::move(a)); });
  return given.get();
}

class CommandsTest : public ::testing::Test {
 protected:
  CommandsTest() : state(library_road_test::open_state(dir.file("app"))) {
    fs::create_directories(folder());
    auto added = lumivora::catalog::add_library_root(catalog(), folder().string(), std::nullopt);
    EXPECT_TRUE(added) << added.error();
    root_id = added->id;
  }
  ~CommandsTest() override { recorder.join(); }

  fs::path folder() const { return dir.file("pictures"); }
  const lumivora::catalog::Catalog& catalog() { return **lumivora::app_state::catalog_handle(*state); }
  lumivora::app_state::TaskHost host() { return recorder.host(); }

  // Writes a JPEG into the folder and imports it; answers the photo id.
  std::string add_jpeg(const std::string& name, std::uint32_t w = 1024, std::uint32_t h = 512) {
    photo_engine_test::write_jpeg(folder() / name, photo_engine_test::solid(w, h, 40, 90, 160));
    return import(name);
  }
  std::string import(const std::string& name) {
    auto id = lumivora::library::import_photo(catalog(), root_id, name, (folder() / name).string(),
                                              lumivora::platform::new_uuid());
    EXPECT_TRUE(id) << id.error();
    return id.value_or("");
  }

  photo_engine_test::TempDir dir;
  std::shared_ptr<lumivora::app_state::NativeState> state;
  library_road_test::RecordingHost recorder;
  std::string root_id;
};

}  // namespace commands_test
