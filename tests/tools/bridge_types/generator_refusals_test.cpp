// The page's type and call generator refuses a table it cannot write truthfully, and says why.
#include <gtest/gtest.h>

#include <vector>

#include "command_types.h"
#include "page_calls.h"

namespace lumivora::bridge_types::refusal_cases {
namespace {

using app::ParamSource;

// A record named `Photo`; each N is a record of its own.
template <int N>
const json::TypeShape& photo_record() {
  // The static is built once per N, so photo_record<1> and photo_record<2> return references to
  // two different objects that carry the same name. The duplicate-record case needs exactly that,
  // since one shape used twice would not be two records.
  static const json::TypeShape shape = [] {
    json::TypeShape s;
    s.kind = json::ShapeKind::Record;
    s.name = "Photo";
    return s;
  }();
  return shape;
}

// The shape is a string for every key, so the source alone decides how a key is written: `path:
// string` when required, `name?: string | null` when optional.
app::CommandParam key(std::string_view name, ParamSource source = ParamSource::Required) {
  return {source, name, nullptr, &json::shape_of<std::string>};
}

// The default answer has no shape, only the text "null", which is where `answer: null` comes from.
// Passing {} for the answer leaves out both, and that is the entry refused as having no type. An
// empty page call means the command gets no method on the page.
app::CommandSpec command(std::string_view name, std::vector<app::CommandParam> params, std::string_view page_call,
                         app::AnswerType answer = {nullptr, "null"}) {
  return {name, app::CommandKind::Sync, std::move(params), false, nullptr, std::move(answer), page_call};
}

struct Refusal {
  const char* what;
  std::vector<app::CommandSpec> commands;
  std::string message;
};

TEST(BridgeTypes, RefusesWhatThePageCannotBeGivenAndSaysWhy) {
  const Refusal cases[] = {
      {"a page call for a command that takes the whole request",
       {command("photo_upload", {{ParamSource::WholeRequest, {}}}, "uploadPhoto")},
       "photo_upload takes the whole request, so the page's call for it is written by hand"},
      {"a page call whose keys cannot be passed in the command's order",
       {command("photo_rename", {key("name", ParamSource::Optional), key("path")}, "renamePhoto")},
       "photo_rename has a required key after an optional one, which a page call cannot take in order"},
      {"one page call for two commands",
       {command("photo_get", {key("path")}, "photo"), command("photo_find", {key("name")}, "photo")},
       "two commands name the page call photo"},
      {"two records of one name",
       {command("photo_get", {}, {}, {&photo_record<1>}), command("photo_find", {}, {}, {&photo_record<2>})},
       "two records are both named Photo"},
      {"an answer with no type",
       {command("photo_get", {key("path")}, "photo"), command("photo_touch", {}, {}, {})},
       "photo_touch answers nothing the page's types can name"},
  };
  for (const auto& c : cases) {
    // Both generators run on every table, because a fault may concern only the types or only the
    // calls.
    const auto types = command_types(c.commands, {});
    const auto calls = page_calls(c.commands);
    // The message from the types comes first; the one from the calls counts only when the types
    // were accepted.
    const std::string& error = types.error.empty() ? calls.error : types.error;
    EXPECT_EQ(error, c.message) << c.what;
    // An error and text must not come together, so a refused table cannot leave half-written
    // output behind.
    EXPECT_TRUE(types.error.empty() || types.text.empty()) << c.what;
    EXPECT_TRUE(calls.error.empty() || calls.text.empty()) << c.what;
  }
}

// The same kinds of entry, declared as the generator can write them, are written.
TEST(BridgeTypes, WritesTheCallsAndTypesOfATableItAccepts) {
  // These are the keys of the refused photo_rename in the other order, with the optional one last.
  // Photo appears once, so its name is free.
  const std::vector<app::CommandSpec> commands{
      command("photo_rename", {key("path"), key("name", ParamSource::Optional)}, "renamePhoto"),
      command("photo_get", {key("path")}, {}, {&photo_record<1>}),
  };
  const auto types = command_types(commands, {});
  const auto calls = page_calls(commands);
  ASSERT_EQ(types.error, "");
  ASSERT_EQ(calls.error, "");
  EXPECT_NE(types.text.find("  photo_rename: { args: { path: string; name?: string | null }; answer: null }\n"),
            std::string::npos);
  EXPECT_NE(types.text.find("  photo_get: { args: { path: string }; answer: Photo }\n"), std::string::npos);
  // The parameters look their types up in CommandArgs by command and key, so the calls depend on
  // the names written by command_types.
  EXPECT_NE(calls.text.find("  renamePhoto(path: CommandArgs<'photo_rename'>['path'], name?: "
                            "CommandArgs<'photo_rename'>['name']) {\n    return this.send('photo_rename', "
                            "{ path, name })\n  }\n"),
            std::string::npos);
}

}  // namespace
}  // namespace lumivora::bridge_types::refusal_cases
