// The budget that keeps concurrent edit-asset decodes from holding more pixel
// memory than it allows, without ever leaving a decode waiting for good.
#include "photo_edit_assets/decode_budget.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>

namespace lumivora::photo_edit_assets {
namespace {

// A reservation on its own thread, held until `release` is set.
class Holder {
 public:
  Holder(DecodeBudget& budget, std::uint64_t bytes)
      : thread_([this, &budget, bytes] {
          auto grant = budget.reserve(bytes);
          granted_.set_value();
          release_.get_future().wait();
        }) {}
  ~Holder() {
    end();
    thread_.join();
  }
  void wait_granted() { granted_future_.wait(); }
  void end() {
    if (!ended_) release_.set_value();
    ended_ = true;
  }

 private:
  std::promise<void> granted_;
  std::shared_future<void> granted_future_ = granted_.get_future().share();
  std::promise<void> release_;
  bool ended_ = false;
  std::thread thread_;
};

TEST(DecodeBudget, DecodesThatFitRunTogetherAndOthersWaitTheirTurn) {
  DecodeBudget budget(100);
  {
    const auto a = budget.reserve(50);
    const auto b = budget.reserve(50);
    EXPECT_EQ(budget.in_use(), 100u);
  }
  EXPECT_EQ(budget.in_use(), 0u);

  std::optional<Holder> first(std::in_place, budget, 60);
  first->wait_granted();
  Holder big(budget, 60);
  budget.wait_until_waiting(1);
  Holder small(budget, 10);  // would fit, but comes after the waiting one
  budget.wait_until_waiting(2);
  EXPECT_EQ(budget.in_use(), 60u) << "nothing was granted past the budget or out of turn";
  first.reset();
  big.wait_granted();
  small.wait_granted();
  EXPECT_EQ(budget.in_use(), 70u);
}

TEST(DecodeBudget, ADecodeLargerThanTheBudgetRunsAloneInsteadOfNever) {
  DecodeBudget budget(100);
  {
    const auto alone = budget.reserve(500);
    EXPECT_EQ(budget.in_use(), 500u) << "granted at once when nothing else holds any";
  }
  std::optional<Holder> other(std::in_place, budget, 10);
  other->wait_granted();
  Holder huge(budget, 500);
  budget.wait_until_waiting(1);
  EXPECT_EQ(budget.in_use(), 10u);
  other.reset();
  huge.wait_granted();
  EXPECT_EQ(budget.in_use(), 500u);
}

}  // namespace
}  // namespace lumivora::photo_edit_assets
