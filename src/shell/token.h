#pragma once
#include <string>
#include <string_view>

namespace lumivora::shell {

// A fresh 128-bit secret as 32 lower-case hex digits.
std::string make_launch_token();

// Compares without an early exit, so timing tells nothing about the token.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace lumivora::shell
