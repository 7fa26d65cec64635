#pragma once
// A command is declared once, in its table entry: the command function and one
// source per parameter of it, in order. A key's kind and whether it may be
// left out come from the function's parameter type; the table binds the keys
// and the function receives them typed. No body reads a key by name, so a key
// the entry did not declare cannot be read at all.
#include <algorithm>
#include <any>
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "app/command_table.h"
#include "json/argument_source.h"
#include "json/codec.h"

namespace lumivora::app::binding {

template <std::size_t N>
struct Key {
  char chars[N]{};
  consteval Key(const char (&text)[N]) { std::copy_n(text, N, chars); }
  constexpr std::string_view view() const { return {chars, N - 1}; }
};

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
template <Key K>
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
template <Key K>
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

CommandResult answer_on_network_lane(CommandCall& call, std::function<Outcome<std::string>()> work);

// Sends an answer given after the body returned through `reply`, a failure with its kind.
std::function<void(Outcome<std::string>)> answer_through(const shell::ReplyChannel& reply);

template <Answering A, class R>
CommandResult answer(R&& result) {
  if constexpr (std::is_same_v<std::remove_cvref_t<R>, CommandResult>) {
    return std::forward<R>(result);
  } else {
    if (!result) return std::unexpected(std::forward<R>(result).error());
    return CommandOutput{A == Answering::Bytes, std::move(*result)};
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
      return answer_on_network_lane(call, [taken = std::move(taken)] { return std::apply(F, taken); });
    } else {
      return answer<A>(F(S::template take<std::tuple_element_t<I, Args>>(call, I)...));
    }
  }
  (std::index_sequence_for<S...>{});
}

template <auto F, Answering A = Answering::Json, class... S>
CommandSpec command(std::string_view name, CommandKind kind, bool takes_permit, S...) {
  static_assert(one_source_per_parameter<decltype(F), S...>(),
                "every parameter of a command function needs one source in its table entry");
  static_assert(keys_unique<S...>(), "a command declares each key once");
  using Args = typename Signature<decltype(F)>::Args;
  std::vector<CommandParam> params = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return std::vector<CommandParam>{S::template param<std::tuple_element_t<I, Args>>()...};
  }
  (std::index_sequence_for<S...>{});
  return {name, kind, std::move(params), takes_permit, &run<F, A, S...>};
}

template <auto F, class... S>
CommandSpec network_command(std::string_view name, CommandKind kind, bool takes_permit, S... sources) {
  return command<F, Answering::NetworkLane>(name, kind, takes_permit, sources...);
}

template <auto F, class... S>
CommandSpec bytes_command(std::string_view name, CommandKind kind, bool takes_permit, S... sources) {
  return command<F, Answering::Bytes>(name, kind, takes_permit, sources...);
}

}  // namespace lumivora::app::binding
