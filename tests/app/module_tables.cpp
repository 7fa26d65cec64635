// Compiled as it stands, and with THROWING_ENTRY, which must not compile.
#include <string>

#include "program_module/program_module.h"

namespace lumivora::program_module::table_cases {

// Takes the same parameter as wide_length and differs from it in the return type alone, so
// Counting and Widening differ only in what their entry point returns.
int text_length(const std::string& text) { return static_cast<int>(text.size()); }
long wide_length(const std::string& text) { return static_cast<long>(text.size()); }
int add(int a, int b) { return a + b; }

struct Counting {
  std::uint32_t version;
  EntryPoint<decltype(text_length)> length;
};
struct Widening {
  std::uint32_t version;
  EntryPoint<decltype(wide_length)> length;
};
struct Summing {
  std::uint32_t version;
  EntryPoint<decltype(add)> sum;
};

// A table whose entry points change gets another version.
static_assert(table_version<Counting>() == table_version<Counting>());
// An int result against a long one: the return type has to count towards the version, not just the
// parameters.
static_assert(table_version<Counting>() != table_version<Widening>());
static_assert(table_version<Counting>() != table_version<Summing>());

// text_length is not declared noexcept, but the pointer that edge makes from it has to be, as the
// next assertion checks at compile time.
constexpr Counting kCounting{table_version<Counting>(), edge<&text_length, &answers<-1>>};
static_assert(noexcept(kCounting.length(std::string())));

#if defined(THROWING_ENTRY)
// Holds a plain function pointer without noexcept, where the tables above go through EntryPoint.
struct Throwing {
  std::uint32_t version;
  decltype(&text_length) length;
};
constexpr auto kThrowing = table_version<Throwing>();
#endif

}  // namespace lumivora::program_module::table_cases
