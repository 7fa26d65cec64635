#pragma once
// Bounds the pixel memory that concurrent asset decodes hold. A decode asks
// for its bytes before it allocates them and waits, first come first served,
// while earlier decodes hold the budget. A decode larger than the whole budget
// runs once nothing else holds any, alone rather than never.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace lumivora::photo_edit_assets {

class DecodeBudget {
 public:
  explicit DecodeBudget(std::uint64_t limit) : limit_(limit) {}
  DecodeBudget(const DecodeBudget&) = delete;
  DecodeBudget& operator=(const DecodeBudget&) = delete;

  // Bytes held until the grant ends. Hold one at a time: a task that waits
  // for a second grant while holding one could wait forever.
  class Grant {
   public:
    Grant(Grant&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) { other.budget_ = nullptr; }
    Grant(const Grant&) = delete;
    Grant& operator=(const Grant&) = delete;
    Grant& operator=(Grant&&) = delete;
    ~Grant() {
      if (budget_) budget_->release(bytes_);
    }

   private:
    friend class DecodeBudget;
    Grant(DecodeBudget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
    DecodeBudget* budget_;
    std::uint64_t bytes_;
  };

  Grant reserve(std::uint64_t bytes);

  std::uint64_t in_use() const;
  // Returns once at least `count` reservations are waiting.
  void wait_until_waiting(std::size_t count) const;

 private:
  void release(std::uint64_t bytes);

  const std::uint64_t limit_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::uint64_t used_ = 0;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

// The budget of edit-asset decodes: two of the largest at once.
DecodeBudget& asset_decode_budget();

}  // namespace lumivora::photo_edit_assets
