// The real program driven as the page drives it: commands through the
// bridge with their answers, scripted dialogs, events and the photo scheme.
#pragma once
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "json/json.h"
#include "program.h"

namespace lumivora::testing {

// Bridge::fetch requires this prefix on a URL and cuts it off to get the path.
inline constexpr std::string_view kPhotoHost = "http://lumivora-photo.localhost";

// Text that isn't JSON is recorded as a test failure, but the caller still gets a default value
// and runs on.
inline json::Value parsed(const std::string& text) {
  auto value = json::parse_json(text);
  EXPECT_TRUE(value) << text;
  return value.value_or(json::Value());
}

// A missing key and a value that isn't a string both give an empty string, so a caller can't tell
// them apart.
inline std::string field(const json::Value& v, std::string_view key) {
  const json::Value* found = v.find(key);
  return found && found->is_string() ? found->as_string() : std::string();
}

inline json::Value object(std::initializer_list<std::pair<const char*, json::Value>> members) {
  json::Value v = json::Value::object();
  for (const auto& [key, value] : members) v[key] = value;
  return v;
}

// Owns one running program together with its event stream, and ends both. A test that uses it also
// checks, on destruction, that the program exits with status 0.
class Bridge {
 public:
  explicit Bridge(const TempDir& home) : answers_(home.path() + "/dialog-answers.txt") {
    // Creates the answers file, or empties an old one, before the program starts and is given its
    // path in the environment.
    std::ofstream{answers_};
    program_ = std::make_unique<Program>(
        home, Program::Options{{"--headless"}, {{"LUMIVORA_TEST_DIALOG_ANSWERS", answers_}}, "", true});
    events_ = std::make_unique<EventStream>(*program_);
  }
  ~Bridge() {
    // The stream was built on the program, so it goes first; only then is the program asked to end
    // and waited for.
    events_.reset();
    program_->terminate();
    EXPECT_EQ(program_->wait(), 0) << program_->stderr_text();
  }
  // Opens, appends and closes on each call, so the line is in the file when this returns.
  void answer_dialog(const std::string& line) { std::ofstream(answers_, std::ios::app) << line << "\n"; }
  HttpAnswer call(const std::string& command, const json::Value& args) {
    return program_->invoke(command, json::write_json(args));
  }
  json::Value ok(const std::string& command, const json::Value& args) {
    const auto answer = call(command, args);
    EXPECT_EQ(answer.status, 200) << command << ": " << answer.body;
    return parsed(answer.body);
  }
  // The counterpart of ok(): expects status 400 and returns the message, decoded if the body is a
  // JSON string and raw otherwise.
  std::string refused(const std::string& command, const json::Value& args) {
    const auto answer = call(command, args);
    EXPECT_EQ(answer.status, 400) << command << ": " << answer.body;
    return parsed(answer.body).is_string() ? parsed(answer.body).as_string() : answer.body;
  }
  HttpAnswer fetch(const std::string& url) {
    EXPECT_TRUE(url.starts_with(kPhotoHost)) << url;
    // The request goes to the program's own port; the Host header is what marks it as one for the
    // photo host.
    return program_->request(
        "GET", url.substr(kPhotoHost.size()),
        {{"Host", program_->host("lumivora-photo.localhost")}, {"X-Lumivora-Token", program_->token()}});
  }
  EventStream& events() { return *events_; }
  Program& program() { return *program_; }

 private:
  std::string answers_;
  std::unique_ptr<Program> program_;
  std::unique_ptr<EventStream> events_;
};

// Adds `folder` as a library root through the folder dialog, waits for its
// scan and answers the id of its first photo.
inline std::string scan_first_photo(Bridge& bridge, const std::string& folder) {
  using namespace std::chrono_literals;
  // The answer has to be in place before the command that opens the dialog.
  bridge.answer_dialog(folder);
  bridge.ok("library_add_root", json::Value::object());
  // Other changes may be reported before the scan is complete, so events are read until one says
  // so. The 30 seconds apply to each wait, not to the loop as a whole.
  while (auto changed = bridge.events().next("library:changed", 30s))
    if (changed->find("scanComplete") != std::string::npos) break;
  const json::Value page = bridge.ok("photo_list", object({{"query", json::Value::object()}}));
  const json::Value* items = page.find("items");
  EXPECT_TRUE(items && items->is_array() && !items->as_array().empty());
  // Repeats the check above because EXPECT doesn't stop the function, and at(0) needs an item.
  return items && items->is_array() && !items->as_array().empty() ? field(items->as_array().at(0), "id") : "";
}

}  // namespace lumivora::testing
