// K registers of lanes used as one value: each operation is issued on the K
// registers one after another, so K independent dependency chains are in
// flight together and a core overlaps their latencies. Every lane goes
// through exactly the IEEE operation it would on its own.
//
// Every loop over the parts is unrolled by a pragma: GCC leaves loops of
// three or more parts rolled, and the parts then live on the stack, each
// operation a store and a reload.
//
// Internal to the adjustment rows; every function is inlined into kernels
// built for one machine, so no value of these types crosses a call.
#pragma once

#include <cstdint>

namespace lumivora::photo_engine::lane_groups {

template <typename V, unsigned K>
struct Group {
  V part[K];
};

template <typename T>
struct IsGroup {
  static constexpr bool value = false;
};
template <typename V, unsigned K>
struct IsGroup<Group<V, K>> {
  static constexpr bool value = true;
};

// f applied to each part: part i of the result is f(part i of each argument).
template <typename F, typename V, unsigned K>
[[gnu::always_inline]] inline auto each(F f, const Group<V, K>& a) {
  Group<decltype(f(a.part[0])), K> out;
#pragma GCC unroll 16
  for (unsigned i = 0; i < K; ++i) out.part[i] = f(a.part[i]);
  return out;
}
template <typename F, typename V, typename W, unsigned K>
[[gnu::always_inline]] inline auto each(F f, const Group<V, K>& a, const Group<W, K>& b) {
  Group<decltype(f(a.part[0], b.part[0])), K> out;
#pragma GCC unroll 16
  for (unsigned i = 0; i < K; ++i) out.part[i] = f(a.part[i], b.part[i]);
  return out;
}
template <typename F, typename V, typename W, typename X, unsigned K>
[[gnu::always_inline]] inline auto each(F f, const Group<V, K>& a, const Group<W, K>& b, const Group<X, K>& c) {
  Group<decltype(f(a.part[0], b.part[0], c.part[0])), K> out;
#pragma GCC unroll 16
  for (unsigned i = 0; i < K; ++i) out.part[i] = f(a.part[i], b.part[i], c.part[i]);
  return out;
}

// A scalar operand is broadcast to every lane of every part, as with a plain vector.
#define LUMIVORA_GROUP_OPERATOR(op)                                                                        \
  template <typename V, unsigned K>                                                                        \
  [[gnu::always_inline]] inline auto operator op(const Group<V, K>& a, const Group<V, K>& b) {             \
    return each(                                                                                           \
        [](V x, V y) __attribute__((always_inline)) { return x op y; }, a, b);                             \
  }                                                                                                        \
  template <typename V, unsigned K, typename S>                                                            \
  requires(!IsGroup<S>::value) [[gnu::always_inline]] inline auto operator op(const Group<V, K>& a, S s) { \
    return each(                                                                                           \
        [s](V x) __attribute__((always_inline)) { return x op s; }, a);                                    \
  }                                                                                                        \
  template <typename V, unsigned K, typename S>                                                            \
  requires(!IsGroup<S>::value) [[gnu::always_inline]] inline auto operator op(S s, const Group<V, K>& b) { \
    return each(                                                                                           \
        [s](V y) __attribute__((always_inline)) { return s op y; }, b);                                    \
  }

LUMIVORA_GROUP_OPERATOR(+)
LUMIVORA_GROUP_OPERATOR(-)
LUMIVORA_GROUP_OPERATOR(*)
LUMIVORA_GROUP_OPERATOR(/)
LUMIVORA_GROUP_OPERATOR(&)
LUMIVORA_GROUP_OPERATOR(|)
LUMIVORA_GROUP_OPERATOR(<<)
LUMIVORA_GROUP_OPERATOR(>>)
LUMIVORA_GROUP_OPERATOR(<)
LUMIVORA_GROUP_OPERATOR(>)
LUMIVORA_GROUP_OPERATOR(>=)

#undef LUMIVORA_GROUP_OPERATOR

template <typename V, unsigned K>
[[gnu::always_inline]] inline Group<V, K> operator-(const Group<V, K>& a) {
  return each(
      [](V x) __attribute__((always_inline)) { return -x; }, a);
}

// The bits of `a` as type T (a plain vector or a group of the same shape).
template <typename T, typename V>
[[gnu::always_inline]] inline T bits_as(const V& a) {
  static_assert(sizeof(T) == sizeof(V));
  return __builtin_bit_cast(T, a);
}

}  // namespace lumivora::photo_engine::lane_groups
