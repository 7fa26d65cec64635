// Compiled as it stands, and once per misdeclaration that must not compile.
#include "app/command_binding.h"

namespace lumivora::app::declaration_cases {

std::expected<std::string, std::string> rename(const std::string& from, const std::string& to) { return from + to; }
void answers_nowhere(const std::string&) {}

// Each macro selects one wrong declaration: `rename` takes two parameters, so one key or the same
// key twice does not cover them, and `answers_nowhere` returns void without an AnswerTo parameter.
// With no macro set, the correct form is compiled.
CommandSpec declared() {
  using binding::arg;
#if defined(UNDECLARED_KEY)
  return binding::command<&rename>("rename", CommandKind::Sync, false, arg<"from">);
#elif defined(KEY_TWICE)
  return binding::command<&rename>("rename", CommandKind::Sync, false, arg<"from">, arg<"from">);
#elif defined(NO_ANSWER_TO)
  return binding::command<&answers_nowhere>("answers_nowhere", CommandKind::Sync, false, arg<"from">);
#else
  return binding::command<&rename>("rename", CommandKind::Sync, false, arg<"from">, arg<"to">);
#endif
}

}  // namespace lumivora::app::declaration_cases
