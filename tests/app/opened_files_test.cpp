// Recognising launch arguments, file URLs and sign-in callbacks; the table.
#include <gtest/gtest.h>

#include <set>

#include "app/command_table.h"
#include "app/opened_files.h"

namespace lumivora::app::opened_files_cases {
namespace {

// Dropped here are the bare program name, the empty argument, both dashed options and the text
// file. What remains keeps the order of the arguments: paths become file URLs, with "rel/clip.mp4"
// joined to the given folder and a space written as %20, while arguments that are URLs already
// pass unchanged.
TEST(OpenedFiles, TurnArgumentsIntoUrls) {
  const std::vector<std::string> args = {"lumivora",
                                         "",
                                         "--headless",
                                         "-x",
                                         "/p/A.JPG",
                                         "rel/clip.mp4",
                                         "notes.txt",
                                         "file:///p/b.png",
                                         "app.lumivora.desktop:/oauth/callback?x=1",
                                         "/p/with space.heic"};
  EXPECT_EQ(queue_open_files(args, "/home/u"),
            (std::vector<std::string>{"file:///p/A.JPG", "file:///home/u/rel/clip.mp4", "file:///p/b.png",
                                      "app.lumivora.desktop:/oauth/callback?x=1", "file:///p/with%20space.heic"}));
}

TEST(OpenedFiles, ClassifyCallbacksAndLocalMediaOnly) {
  struct Case {
    std::string url;
    std::string callback, file;  // what it becomes; both empty: dropped
  };
  // A callback may carry a query, but a fragment, a host or a user name drops it. A file URL may
  // name no host or localhost; its path is percent-decoded, and %FF is dropped because that byte
  // is not valid UTF-8.
  const std::vector<Case> cases = {
      {"app.lumivora.desktop:/oauth/callback?code=a", "app.lumivora.desktop:/oauth/callback?code=a", ""},
      {"app.lumivora.desktop:/oauth/callback", "app.lumivora.desktop:/oauth/callback", ""},
      {"app.lumivora.desktop:/oauth/callback#f", "", ""},
      {"app.lumivora.desktop://host/oauth/callback", "", ""},
      {"app.lumivora.desktop:/oauth/other", "", ""},
      {"app.lumivora.desktop://user@/oauth/callback", "", ""},
      {"file:///p/a.jpg", "", "/p/a.jpg"},
      {"file://localhost/p/a.INSV", "", "/p/a.INSV"},
      {"file:///p/a%20b.osv", "", "/p/a b.osv"},
      {"file:///p/a.jpg?x", "", ""},
      {"file:///p/a.jpg#x", "", ""},
      {"file://server/share/a.jpg", "", ""},
      {"file:///p/a.txt", "", ""},
      {"file:///p/%FF.jpg", "", ""},
      {"https://example.com/a.jpg", "", ""},
  };
  for (const auto& c : cases) {
    // Classified one at a time and checked against both lists, so a URL that landed in the wrong
    // list, or in both, fails.
    const auto items = classify_incoming_urls({c.url});
    EXPECT_EQ(items.callbacks, c.callback.empty() ? std::vector<std::string>{} : std::vector{c.callback}) << c.url;
    EXPECT_EQ(items.files, c.file.empty() ? std::vector<std::string>{} : std::vector{c.file}) << c.url;
  }
  // The same file opened twice in one batch is handed on once.
  EXPECT_EQ(classify_incoming_urls({"file:///p/a.jpg", "file:///p/a.jpg"}).files.size(), 1u);
}

TEST(CommandTable, NamesAreUniqueAndFoundExactly) {
  std::set<std::string_view> names;
  for (const auto& spec : command_table()) {
    EXPECT_TRUE(names.insert(spec.name).second) << spec.name;
    // Compares addresses, not contents: the lookup has to return the table's own entry, so the
    // table must live in one lasting place and not be built anew for a call.
    EXPECT_EQ(find_command(spec.name), &spec);
  }
  // Near misses of one name: other case, one character short, one too many and a trailing space. A
  // lookup by prefix or without regard to case would fail here.
  for (std::string_view miss : {"Photo_get", "photo_ge", "photo_get_", "photo_get "})
    EXPECT_EQ(find_command(miss), nullptr) << miss;
}

}  // namespace
}  // namespace lumivora::app::opened_files_cases
