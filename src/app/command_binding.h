#pragma once
// A command is declared once, in its table entry: the command function and one
// source per parameter of it, in order. A key's kind and whether it may be
// left out come from the function's parameter type; the table binds the keys
// and the function receives them typed. No body reads a key by name, so a key
// the entry did not declare cannot be read at all. What it answers comes
// from the function's result type (AnswerType), for the page's generated types.
#include <any>
#include <array>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "app/command_table.h"
#include "json/argument_source.h"
#include "json/codec.h"
#include "json/json.h"
#include "json/written.h"

namespace lumivora::app::binding {

// A request key is written in the entry as a string literal (json::Literal).

template <class F>
struct Signature;
template <class R, class... A>
struct Signature<R (*)(A...)> {
  using Result = R;
  using Args = std::tuple<A...>;
};
template <class R, class... A>
struct Signature<R (*)(A...) noexcept> : Signature<R (*)(A...)> {};

// What a key parameter of type P is read as, and whether it may be absent.
template <class P>
struct KeyShape {
  using Read = std::remove_cvref_t<P>;
  static constexpr bool optional = false;
  static Read take(std::any& slot) { return std::move(*std::any_cast<Read>(&slot)); }
};
template <class P>
requires requires {
  typename std::remove_cvref_t<P>::value_type;
} && std::is_same_v<std::remove_cvref_t<P>, std::optional<typename std::remove_cvref_t<P>::value_type>>
struct KeyShape<P> {
  using Read = typename std::remove_cvref_t<P>::value_type;
  static constexpr bool optional = true;
  static std::optional<Read> take(std::any& slot) {
    if (!slot.has_value()) return std::nullopt;
    return std::move(*std::any_cast<Read>(&slot));
  }
};
// A record the function takes by pointer, null when the key was left out.
template <class T>
struct KeyShape<const T*> {
  using Read = T;
  static constexpr bool optional = true;
  static const T* take(std::any& slot) { return std::any_cast<T>(&slot); }
};

template <class T>
std::optional<std::string> read_into(json::ArgumentSource& body, std::any& slot) {
  T read{};
  if constexpr (std::is_same_v<T, json::Value>) {
    if (auto st = body.read_value(read); !st) return st.error().message();
  } else {
    if (auto st = json::Codec<T>::read(body, read); !st) return st.error().message();
  }
  slot = std::move(read);
  return std::nullopt;
}

// A parameter read from the request's JSON body at member K.
template <json::Literal K>
struct KeySource {
  static constexpr std::string_view key = K.view();
  template <class P>
  static CommandParam param() {
    using Shape = KeyShape<P>;
    return {Shape::optional ? ParamSource::Optional : ParamSource::Required, key, &read_into<typename Shape::Read>,
            &json::shape_of<typename Shape::Read>};
  }
  template <class P>
  static decltype(auto) take(CommandCall& call, std::size_t index) {
    return KeyShape<P>::take(call.args[index]);
  }
};
template <json::Literal K>
inline constexpr KeySource<K> arg{};

template <class S>
concept KeyParameter = requires {
  S::key;
};

// Each command function's parameters have one source apiece.
template <class F, class... S>
consteval bool one_source_per_parameter() {
  return std::tuple_size_v<typename Signature<F>::Args> == sizeof...(S);
}

template <class... S>
consteval bool keys_unique() {
  std::array<std::string_view, sizeof...(S)> keys{};
  std::size_t n = 0;
  auto note = [&]<class One>() {
    if constexpr (KeyParameter<One>) keys[n++] = One::key;
  };
  (void)note;
  (note.template operator()<S>(), ...);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j)
      if (keys[i] == keys[j]) return false;
  return true;
}

// Json and Bytes answer from the lane the command runs on. NetworkLane takes
// the arguments and answers from the network lane: a peer that never answers
// holds none of the threads that serve the page.
enum class Answering { Json, Bytes, NetworkLane };

template <class T>
struct IsWritten : std::false_type {};
template <class T>
struct IsWritten<json::Written<T>> : std::true_type {};

// The page's type of a value T answered: its record's shape, or the name of
// the type a body writes by hand.
template <class T>
struct Described {
  static AnswerType type() { return {&json::shape_of<T>}; }
};
template <json::Literal N>
struct Described<json::HandTyped<N>> {
  static AnswerType type() { return {nullptr, std::string(N.view())}; }
};
template <json::Literal N>
struct Described<std::optional<json::HandTyped<N>>> {
  static AnswerType type() { return {nullptr, std::string(N.view()) + " | null"}; }
};

// A result type: Outcome<void> answers null, Outcome<Written<T>> the text a
// body wrote for a T, Outcome<T> a T written here.
template <class R>
struct Answered;
template <class E>
struct Answered<std::expected<void, E>> {
  static AnswerType type() { return {nullptr, "null"}; }
};
template <class T, class E>
struct Answered<std::expected<T, E>> : Described<T> {};
template <class T, class E>
struct Answered<std::expected<json::Written<T>, E>> : Described<T> {};

// A body that answers later takes where its answer goes, typed by the answer.
template <class P>
struct Deferred : std::false_type {
  static AnswerType type() { return {}; }
};
template <class T>
struct Deferred<std::function<void(Outcome<json::Written<T>>)>> : std::true_type {
  using Type = T;
  static AnswerType type() { return Described<T>::type(); }
};
template <class Args>
struct DeferredAnswer;
template <class... A>
struct DeferredAnswer<std::tuple<A...>> {
  static constexpr bool one = (int(Deferred<std::remove_cvref_t<A>>::value) + ... + 0) == 1;
  static AnswerType type() {
    AnswerType found;
    ((Deferred<std::remove_cvref_t<A>>::value ? void(found = Deferred<std::remove_cvref_t<A>>::type()) : void()), ...);
    return found;
  }
};

inline constexpr std::string_view kBytesType = "ArrayBuffer | Uint8Array";

template <class F, Answering A>
AnswerType answer_type() {
  using R = typename Signature<F>::Result;
  if constexpr (A == Answering::Bytes) {
    static_assert(std::is_same_v<typename R::value_type, std::string>, "a bytes command answers its bytes as a string");
    return {nullptr, std::string(kBytesType)};
  } else if constexpr (std::is_void_v<R>) {
    static_assert(DeferredAnswer<typename Signature<F>::Args>::one,
                  "a command that answers later takes one AnswerTo<T> for its answer");
    return DeferredAnswer<typename Signature<F>::Args>::type();
  } else {
    return Answered<R>::type();
  }
}

// An answer's JSON text: as its body wrote it, or written here from its value.
template <class R>
Outcome<std::string> json_text(R&& result) {
  using T = typename std::remove_cvref_t<R>::value_type;
  if (!result) return std::unexpected(std::forward<R>(result).error());
  if constexpr (std::is_void_v<T>) return std::string("null");
  else if constexpr (IsWritten<T>::value) return std::string(std::move(*result));
  else return json::write_json(*result);
}

CommandResult answer_on_network_lane(CommandCall& call, std::function<Outcome<std::string>()> work);

// Sends an answer's text given after the body returned through `reply`, a failure with its kind.
std::function<void(Outcome<std::string>)> answer_text_through(const shell::ReplyChannel& reply);

template <class T>
std::function<void(Outcome<json::Written<T>>)> answer_through(const shell::ReplyChannel& reply) {
  return [send = answer_text_through(reply)](Outcome<json::Written<T>> answer) { send(json_text(std::move(answer))); };
}

template <Answering A, class R>
CommandResult answer(R&& result) {
  if constexpr (A == Answering::Bytes) {
    if (!result) return std::unexpected(std::forward<R>(result).error());
    return CommandOutput{true, std::move(*result)};
  } else {
    auto text = json_text(std::forward<R>(result));
    if (!text) return std::unexpected(std::move(text).error());
    return CommandOutput{false, std::move(*text)};
  }
}

template <auto F, Answering A, class... S>
CommandResult run(CommandCall& call) {
  using Args = typename Signature<decltype(F)>::Args;
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    if constexpr (std::is_void_v<typename Signature<decltype(F)>::Result>) {
      // The body answers through the call's reply channel itself, now or from a long job.
      F(S::template take<std::tuple_element_t<I, Args>>(call, I)...);
      return CommandResult(CommandOutput{false, "", true});
    } else if constexpr (A == Answering::NetworkLane) {
      std::tuple<std::decay_t<std::tuple_element_t<I, Args>>...> taken{
          S::template take<std::tuple_element_t<I, Args>>(call, I)...};
      return answer_on_network_lane(call, [taken = std::move(taken)] { return json_text(std::apply(F, taken)); });
    } else {
      return answer<A>(F(S::template take<std::tuple_element_t<I, Args>>(call, I)...));
    }
  }
  (std::index_sequence_for<S...>{});
}

// A command's name, and the name of the page's generated call that only sends
// it (none where the page's own call does more).
struct Names {
  std::string_view command;
  std::string_view page_call{};
  Names(const char* command) : command(command) {}
  Names(const char* command, const char* page_call) : command(command), page_call(page_call) {}
};

template <auto F, Answering A = Answering::Json, class... S>
CommandSpec command(Names names, CommandKind kind, bool takes_permit, S...) {
  static_assert(one_source_per_parameter<decltype(F), S...>(),
                "every parameter of a command function needs one source in its table entry");
  static_assert(keys_unique<S...>(), "a command declares each key once");
  using Args = typename Signature<decltype(F)>::Args;
  std::vector<CommandParam> params = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return std::vector<CommandParam>{S::template param<std::tuple_element_t<I, Args>>()...};
  }
  (std::index_sequence_for<S...>{});
  return {names.command,  kind, std::move(params), takes_permit, &run<F, A, S...>, answer_type<decltype(F), A>(),
          names.page_call};
}

template <auto F, class... S>
CommandSpec network_command(Names names, CommandKind kind, bool takes_permit, S... sources) {
  return command<F, Answering::NetworkLane>(names, kind, takes_permit, sources...);
}

template <auto F, class... S>
CommandSpec bytes_command(Names names, CommandKind kind, bool takes_permit, S... sources) {
  return command<F, Answering::Bytes>(names, kind, takes_permit, sources...);
}

}  // namespace lumivora::app::binding
