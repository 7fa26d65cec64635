/*
 * Checks how a command function's signature decides the answer type it declares, and how its
 * result becomes the text that is sent. Small sample functions stand for the different result
 * forms. The first test reads only their types through decltype, the next two pass results through
 * json_text, and the last walks the real command table.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/command_binding.h"
#include "commands/command_frame.h"
#include "json/type_shape.h"
#include "models/photo_records.h"

// What a command answers, taken from its function's result type: the type the
// page is told and the text it is sent.
namespace lumivora::app::command_answers_cases {
namespace {

using binding::Answering;
using commands::Answer;
using commands::AnswerTo;
using models::LibraryRoot;

Outcome<void> nothing() { return {}; }
Answer<LibraryRoot> written_root() { return commands::json_answer(LibraryRoot{}); }
Answer<std::optional<LibraryRoot>> no_root() { return commands::null_answer(); }
Outcome<std::vector<std::string>> names() { return std::vector<std::string>{"a\"b"}; }
Answer<std::optional<json::HandTyped<"SavedPhotoFolder">>> folder() { return commands::null_answer(); }
// Returns void and answers through its AnswerTo parameter, so the answer type has to be found in
// the parameter list. It is never called here.
void later(const std::string&, const AnswerTo<LibraryRoot>&) {}
Outcome<std::string> picture() { return std::string("\xff\xd8"); }

TEST(CommandAnswers, TypeComesFromTheResult) {
  struct Case {
    const char* name;
    AnswerType type;
    json::ShapeRef shape;
    std::string type_script;
  };
  // Each row is described in one of two ways: by a shape, with no TypeScript text, or by literal
  // TypeScript with a null shape, as for void, hand-typed and byte answers.
  const Case cases[] = {
      {"void", binding::answer_type<decltype(&nothing), Answering::Json>(), nullptr, "null"},
      {"written", binding::answer_type<decltype(&written_root), Answering::Json>(), &json::shape_of<LibraryRoot>, ""},
      {"or null", binding::answer_type<decltype(&no_root), Answering::Json>(),
       &json::shape_of<std::optional<LibraryRoot>>, ""},
      {"value", binding::answer_type<decltype(&names), Answering::NetworkLane>(),
       &json::shape_of<std::vector<std::string>>, ""},
      {"by hand", binding::answer_type<decltype(&folder), Answering::Json>(), nullptr, "SavedPhotoFolder | null"},
      {"later", binding::answer_type<decltype(&later), Answering::Json>(), &json::shape_of<LibraryRoot>, ""},
      {"bytes", binding::answer_type<decltype(&picture), Answering::Bytes>(), nullptr, "ArrayBuffer | Uint8Array"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the row's name
  // tells which one failed.
  for (const auto& c : cases) {
    EXPECT_EQ(c.type.shape, c.shape) << c.name;
    EXPECT_EQ(c.type.type_script, c.type_script) << c.name;
  }
}

TEST(CommandAnswers, WrittenTextGoesOutUnchangedAndValuesAreWrittenOnce) {
  // A failed answer becomes the text "failed", which matches none of the expected texts, so it
  // shows up as a mismatch.
  EXPECT_EQ(binding::json_text(nothing()).value_or("failed"), "null");
  EXPECT_EQ(binding::json_text(no_root()).value_or("failed"), "null");
  // The one name is a"b; its quote must come out escaped exactly once inside the array.
  EXPECT_EQ(binding::json_text(names()).value_or("failed"), R"(["a\"b"])");
  const Answer<LibraryRoot> text(json::Written<LibraryRoot>(R"({"id":"r"})"));
  EXPECT_EQ(binding::json_text(text).value_or("failed"), R"({"id":"r"})");
  // A T written by its body is a T-or-null's text as it stands.
  const Answer<std::optional<LibraryRoot>> widened = written_root();
  EXPECT_EQ(widened.value_or(json::Written<std::optional<LibraryRoot>>("failed")), *written_root());
}

TEST(CommandAnswers, FailureKeepsItsKind) {
  const Answer<LibraryRoot> cancelled = models::fail(FailureKind::Cancelled, "stopped");
  const auto text = binding::json_text(cancelled);
  // Ends the test before error() is read from an answer that has none.
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().is(FailureKind::Cancelled));
  EXPECT_EQ(text.error().message(), "stopped");
}

TEST(CommandAnswers, EveryCommandInTheTableSaysWhatItAnswers) {
  // A command with neither a shape nor TypeScript text would leave the page without a type for its
  // answer.
  for (const auto& spec : command_table())
    EXPECT_TRUE(spec.answer.shape || !spec.answer.type_script.empty()) << spec.name;
}

}  // namespace
}  // namespace lumivora::app::command_answers_cases
