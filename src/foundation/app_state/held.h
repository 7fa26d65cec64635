#pragma once
// A record of another module held in the shared state, which only declares
// its type: the record is made and destroyed through functions instantiated
// where the module that owns the type (and so sees it whole) stores it. Reads
// are typed; nothing casts.
#include <utility>

namespace lumivora::app_state {

template <class T>
class Held {
 public:
  Held() = default;
  // Called where T is complete.
  Held(T value) : value_(new T(std::move(value))), destroy_(&destroy) {}
  Held(Held&& other) noexcept : value_(std::exchange(other.value_, nullptr)), destroy_(other.destroy_) {}
  Held& operator=(Held&& other) noexcept {
    Held taken(std::move(other));
    std::swap(value_, taken.value_);
    std::swap(destroy_, taken.destroy_);
    return *this;
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  // By reference, so `map[record.key] = std::move(record)` reads the key before the move.
  Held& operator=(T&& value) { return *this = Held(std::move(value)); }
  Held& operator=(const T& value) { return *this = Held(value); }
  ~Held() { reset(); }

  // The record, or null when none is held.
  T* get() const { return value_; }
  explicit operator bool() const { return value_ != nullptr; }
  void reset() {
    if (value_) destroy_(std::exchange(value_, nullptr));
  }

 private:
  static void destroy(T* value) { delete value; }

  T* value_ = nullptr;
  void (*destroy_)(T*) = nullptr;
};

}  // namespace lumivora::app_state
