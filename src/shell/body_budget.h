#pragma once
#include <cstdint>
#include <mutex>
#include <set>

namespace lumivora::shell {

// The request bodies the server holds at once, counted by the bytes each body
// holds, reserved as they arrive (a read's window at a time) rather than by
// the length it declares: bodies that come slowly hold only what came.
//
// Bodies that each hold a part could wait on one another for ever, so the
// oldest body still being read may go past the budget by up to its own
// declared length; it is then read to its end and, once answered, gives its
// bytes back to the rest.
class BodyBudget {
 public:
  explicit BodyBudget(std::uint64_t bytes) : budget_(bytes) {}
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  // One body's share, from its first byte until its answer is out.
  class Hold {
   public:
    Hold(BodyBudget& budget, std::uint64_t declared);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

    // Holds at least `bytes` in all; false when the budget has no room now.
    bool try_grow_to(std::uint64_t bytes);
    // The body is read: it asks for nothing more and makes way for the next oldest.
    void finish_reading();
    std::uint64_t bytes() const { return bytes_; }

   private:
    BodyBudget& budget_;
    const std::uint64_t declared_;
    const std::uint64_t ticket_;
    std::uint64_t bytes_ = 0;
    bool reading_ = true;
  };

  std::uint64_t held() const;

 private:
  mutable std::mutex mutex_;
  const std::uint64_t budget_;
  std::uint64_t held_ = 0;
  std::uint64_t next_ticket_ = 0;
  std::set<std::uint64_t> reading_;  // tickets of the bodies being read, oldest first
};

}  // namespace lumivora::shell
