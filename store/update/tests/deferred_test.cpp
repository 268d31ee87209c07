// Children that wait for their parent, and the two walks that use them.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "store/update/include/deferred.h"

namespace {

TEST(Deferred, UnknownParentGivesNothing) {
  deferred_t d;
  EXPECT_EQ(d.get_and_remove_deferred_for(7), nullptr);
  d.add(1, 5);
  EXPECT_EQ(d.get_and_remove_deferred_for(7), nullptr);
  EXPECT_EQ(d.waiting.count(5), 1u);
}

TEST(Deferred, ChildrenComeBackInTheirOrderAndStopWaiting) {
  deferred_t d;
  d.add(9, 4);
  d.add(9, 2);
  d.add(3, 8);
  std::vector<long>* l = d.get_and_remove_deferred_for(9);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(*l, (std::vector<long>{4, 2}));
  delete l;
  EXPECT_EQ(d.waiting.count(4), 0u);
  EXPECT_EQ(d.waiting.count(2), 0u);
  EXPECT_EQ(d.waiting.count(8), 1u);
  EXPECT_EQ(d.get_and_remove_deferred_for(9), nullptr);
}

// A waiting child with waiting children of its own: it waits until its
// parent's list is taken; its own list stays until it is taken.
TEST(Deferred, WaitingParentOfWaitingChildren) {
  deferred_t d;
  d.add(10, 6);  // 6 waits for 10
  d.add(6, 2);   // 2 waits for 6
  EXPECT_EQ(d.waiting.count(6), 1u);
  std::vector<long>* l = d.get_and_remove_deferred_for(10);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(*l, std::vector<long>{6});
  delete l;
  EXPECT_EQ(d.waiting.count(6), 0u);
  EXPECT_EQ(d.waiting.count(2), 1u);
  l = d.get_and_remove_deferred_for(6);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(*l, std::vector<long>{2});
  delete l;
  EXPECT_TRUE(d.waiting.empty());
}

// Lists still held at the end are freed with the map (the sanitizer build
// reports them otherwise).
// What nobody took is still held, and goes with the object (the
// sanitizer build's leak check sees a list left behind).
TEST(Deferred, DestroyFreesWhatIsLeft) {
  auto* d = new deferred_t;
  d->add(1, 2);
  d->add(1, 3);
  d->add(4, 5);
  std::vector<long>* taken = d->get_and_remove_deferred_for(4);
  ASSERT_NE(taken, nullptr);
  delete taken;
  EXPECT_EQ(d->waiting, (std::set<long>{2, 3}));
  delete d;
}

// The walk of rows in EID order where entries were moved under parents
// made after them: every entry comes after its parent.
TEST(Deferred, WalkHandlesEveryEntryAfterItsParent) {
  // (EID, parent EID) in EID order; 2 and 3 moved under 7, 4 under 3.
  const std::vector<std::pair<long, long>> rows = {{1, -1}, {2, 7}, {3, 7}, {4, 3}, {5, 1}, {7, 5}, {8, 4}};
  deferred_t d;
  std::vector<long> order;
  std::vector<bool> done(16);
  std::function<void(long)> handle = [&](long e) {
    order.push_back(e);
    done[e] = true;
    if (std::vector<long>* l = d.get_and_remove_deferred_for(e)) {
      for (long c : *l) handle(c);
      delete l;
    }
  };
  for (auto [e, p] : rows) {
    if (p == -1 || done[p])
      handle(e);
    else
      d.add(p, e);
  }
  EXPECT_EQ(order, (std::vector<long>{1, 5, 7, 2, 3, 4, 8}));
  EXPECT_TRUE(d.waiting.empty());
}

}  // namespace
