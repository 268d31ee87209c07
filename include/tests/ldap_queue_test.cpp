// Ldap::Queue: capacity bounds, order across the ring's wrap, blocking and
// non-blocking puts and takes, the wait for empty, and many producers and
// consumers that must neither lose nor double an item.
#include "include/ldap_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "tests/support/test_util.h"
#include "tests/support/watchdog.h"

namespace {

using PtrQueue = Ldap::Queue<const char*>;

// How long a part that must finish may take before the watchdog calls it
// a hang: minutes, stretched for the build (the sanitizers are slower).
const std::chrono::seconds kHangLimit = wevtest::scaled(std::chrono::seconds(120));

TEST(LdapQueue, CapacityIsCappedAndNeverBelowOne) {
  struct Case {
    int asked;
    int capacity;
  } cases[] = {{40000, 30000}, {50000, 30000}, {30000, 30000}, {10, 10}, {1, 1}, {0, 1}, {-5, 1}};
  static const char item[] = "x";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    PtrQueue q(c.asked);
    EXPECT_EQ(q.capacity(), c.capacity);
    for (int i = 0; i < c.capacity; ++i) ASSERT_TRUE(q.enQueue(item, false)) << i;
    EXPECT_EQ(q.size(), c.capacity);
    EXPECT_FALSE(q.enQueue(item, false));  // full: refused, unchanged
    EXPECT_EQ(q.size(), c.capacity);
  }
}

TEST(LdapQueue, CapacityOneAlternatesBetweenFullAndEmpty) {
  PtrQueue q(1);
  const char* a = "a";
  const char* b = "b";
  const char* out = nullptr;
  for (int round = 0; round < 3; ++round) {
    EXPECT_TRUE(q.enQueue(a, false));
    EXPECT_FALSE(q.enQueue(b, false));
    EXPECT_TRUE(q.deQueue(&out, false));
    EXPECT_EQ(out, a);
    out = nullptr;
    EXPECT_FALSE(q.deQueue(&out, false));
    EXPECT_EQ(out, nullptr);  // a refused take leaves the target alone
    std::swap(a, b);
  }
  EXPECT_TRUE(q.removed());
  EXPECT_EQ(q.highWater(), 1);
}

bool recordVisit(std::vector<const char*>* seen, const char* wanted, const char* queued) {
  seen->push_back(queued);
  return queued == wanted;
}

TEST(LdapQueue, OrderHoldsAcrossTheWrapOfTheRing) {
  const char *a = "a", *b = "b", *c = "c", *d = "d", *e = "e";
  PtrQueue q(3);
  for (const char* s : {a, b, c}) ASSERT_TRUE(q.enQueue(s, false));
  const char* out;
  ASSERT_TRUE(q.deQueue(&out, false));
  ASSERT_TRUE(q.deQueue(&out, false));
  ASSERT_TRUE(q.enQueue(d, false));
  ASSERT_TRUE(q.enQueue(e, false));  // the write index is now behind the read index

  std::vector<const char*> seen;
  auto visit = [&seen](const char* wanted, const char* queued) { return recordVisit(&seen, wanted, queued); };
  EXPECT_FALSE(q.testQueue(nullptr, visit));
  EXPECT_EQ(seen, (std::vector<const char*>{c, d, e}));
  seen.clear();
  EXPECT_TRUE(q.testQueue(d, visit));  // stops at the first match
  EXPECT_EQ(seen, (std::vector<const char*>{c, d}));

  for (const char* want : {c, d, e}) {
    ASSERT_TRUE(q.deQueue(&out, false));
    EXPECT_EQ(out, want);
  }
  seen.clear();
  EXPECT_FALSE(q.testQueue(a, visit));  // empty: the predicate is not called
  EXPECT_TRUE(seen.empty());
}

// The plain function-pointer form callers of the queue use.
bool samePointer(const char* a, const char* b) { return a == b; }

TEST(LdapQueue, TestQueueTakesAPlainPredicate) {
  PtrQueue q(4);
  const char* a = "a";
  q.enQueue(a, false);
  EXPECT_TRUE(q.testQueue(a, samePointer, true));
  EXPECT_FALSE(q.testQueue("other", samePointer));
}

TEST(LdapQueue, HighWaterMarkIsTheLargestCount) {
  PtrQueue q(10);
  const char* out;
  EXPECT_FALSE(q.removed());
  for (int i = 0; i < 3; ++i) q.enQueue("x", false);
  while (q.deQueue(&out, false)) {
  }
  EXPECT_EQ(q.highWater(), 3);
  EXPECT_EQ(q.size(), 0);
  q.enQueue("x", false);
  EXPECT_EQ(q.highWater(), 3);
}

// Gives a thread that should be blocked time to get there. The "not yet"
// checks after it can only pass wrongly on a slow machine, never fail.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

TEST(LdapQueue, BlockedInsertGoesOnWhenOneItemIsRemoved) {
  wevtest::Watchdog dog("blocked insert", kHangLimit);
  PtrQueue q(2);
  const char *a = "a", *b = "b", *x = "x";
  q.enQueue(a, false);
  q.enQueue(b, false);
  std::atomic<bool> in{false};
  std::thread producer([&] {
    EXPECT_TRUE(q.enQueue(x, true));
    in = true;
  });
  settle();
  EXPECT_FALSE(in);
  const char* out;
  ASSERT_TRUE(q.deQueue(&out, false));
  EXPECT_EQ(out, a);
  producer.join();
  EXPECT_TRUE(in);
  for (const char* want : {b, x}) {
    ASSERT_TRUE(q.deQueue(&out, false));
    EXPECT_EQ(out, want);
  }
}

TEST(LdapQueue, BlockedTakeGoesOnWhenAnItemArrives) {
  wevtest::Watchdog dog("blocked take", kHangLimit);
  PtrQueue q(2);
  const char* got = nullptr;
  std::thread consumer([&] { EXPECT_TRUE(q.deQueue(&got, true)); });
  settle();
  const char* x = "x";
  q.enQueue(x, true);
  consumer.join();
  EXPECT_EQ(got, x);
}

TEST(LdapQueue, WaitEmptyReturnsWhenTheLastItemIsTaken) {
  wevtest::Watchdog dog("waitEmpty", kHangLimit);
  PtrQueue q(4);
  q.waitEmpty();  // empty: at once
  q.enQueue("a", false);
  q.enQueue("b", false);
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    q.waitEmpty();
    returned = true;
  });
  const char* out;
  q.deQueue(&out, false);
  settle();
  EXPECT_FALSE(returned);  // one item is still there
  q.deQueue(&out, false);
  waiter.join();
  EXPECT_TRUE(returned);
}

// Eight producers and eight consumers: every item is taken exactly once, and
// one consumer sees each producer's items in the order they were put.
TEST(LdapQueue, ManyProducersAndConsumersLoseAndDoubleNothing) {
  constexpr int kProducers = 8, kConsumers = 8, kPerProducer = 4000;
  constexpr std::intptr_t kStop = -1;
  wevtest::Watchdog dog("8 producers and 8 consumers", kHangLimit);
  for (int capacity = 1; capacity <= 16; ++capacity) {
    SCOPED_TRACE(capacity);
    Ldap::Queue<std::intptr_t> q(capacity);
    std::vector<std::atomic<int>> taken(kProducers * kPerProducer);
    std::atomic<int> disorder{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < kConsumers; ++c)
      threads.emplace_back([&] {
        std::vector<int> last(kProducers, -1);
        for (unsigned turn = 0;; ++turn) {
          std::intptr_t v;
          // Alternate the blocking and the polling take.
          if (!q.deQueue(&v, turn % 2 == 0)) {
            std::this_thread::yield();
            continue;
          }
          if (v == kStop) return;
          int producer = static_cast<int>(v / kPerProducer), seq = static_cast<int>(v % kPerProducer);
          if (seq <= last[producer]) ++disorder;
          last[producer] = seq;
          taken[v]++;
        }
      });
    for (int p = 0; p < kProducers; ++p)
      threads.emplace_back([&q, p] {
        for (int i = 0; i < kPerProducer; ++i) {
          std::intptr_t v = static_cast<std::intptr_t>(p) * kPerProducer + i;
          // Every other item goes in by polling, to mix the two forms.
          if (i % 2 == 0) {
            q.enQueue(v, true);
          } else {
            while (!q.enQueue(v, false)) std::this_thread::yield();
          }
        }
      });
    for (int p = 0; p < kProducers; ++p) threads[kConsumers + p].join();
    for (int c = 0; c < kConsumers; ++c) q.enQueue(kStop, true);
    for (int c = 0; c < kConsumers; ++c) threads[c].join();
    int lost = 0, doubled = 0;
    for (auto& n : taken) {
      if (n == 0) ++lost;
      if (n > 1) ++doubled;
    }
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(doubled, 0);
    EXPECT_EQ(disorder, 0);
    EXPECT_EQ(q.size(), 0);
    EXPECT_LE(q.highWater(), capacity);
  }
}

}  // namespace
