#pragma once
#include <cstdint>
#include <expected>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace lumivora::models {

// What code may decide by; the text stays the one the user reads.
enum class FailureKind : std::uint8_t { Other, SessionExpired, Cancelled, StoppedForUpdate, PoisonedLock };

// A failure whose kind code reads. Any text is a failure of kind Other; its text
// is read through message(), never by a conversion.
class Failure {
 public:
  Failure(std::string message) : message_(std::move(message)) {}
  Failure(FailureKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  FailureKind kind() const { return kind_; }
  bool is(FailureKind kind) const { return kind_ == kind; }
  const std::string& message() const& { return message_; }
  // The same failure, its text led by context ("Could not save: ").
  Failure prefixed(std::string_view prefix) const { return Failure(kind_, std::string(prefix) + message_); }

  // For checks of the text the user reads, and for printing it.
  friend bool operator==(const Failure& failure, std::string_view text) { return failure.message_ == text; }
  friend std::ostream& operator<<(std::ostream& os, const Failure& failure) { return os << failure.message_; }

 private:
  FailureKind kind_ = FailureKind::Other;
  std::string message_;
};

// The kind as the page names it; empty for Other, which the page is not told.
constexpr std::string_view failure_kind_name(FailureKind kind) {
  switch (kind) {
    case FailureKind::SessionExpired:
      return "session-expired";
    case FailureKind::Cancelled:
      return "cancelled";
    case FailureKind::StoppedForUpdate:
      return "stopped-for-update";
    case FailureKind::PoisonedLock:
      return "poisoned-lock";
    case FailureKind::Other:
      break;
  }
  return {};
}

// Every fallible function's result: a value, or a failure with its kind.
template <class T>
using Outcome = std::expected<T, Failure>;

// The one way to fail: a failure of kind Other, or of the kind given.
inline std::unexpected<Failure> fail(std::string_view text) { return std::unexpected(Failure(std::string(text))); }
inline std::unexpected<Failure> fail(FailureKind kind, std::string_view text) {
  return std::unexpected(Failure(kind, std::string(text)));
}

}  // namespace lumivora::models

namespace lumivora {
using models::Failure;
using models::FailureKind;
using models::Outcome;
}  // namespace lumivora
