// The transaction table: its limit, duplicates, removal, the error text and
// the counters, on an instance of its own per test.
#include "txn/include/tran_system.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/include/host_connection.h"
#include "tests/support/test_util.h"

// Allocation failure on demand, for the calling thread only. The
// replacement pair allocates with malloc and frees with free.
static thread_local int g_failAllocations = 0;

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
  if (g_failAllocations > 0) {
    --g_failAllocations;
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr const char* kLimitText = "The number of transaction exceeds limit\n";

// Connections with identifiers 0..n-1.
std::vector<std::unique_ptr<Connection>> connections(int n) {
  std::vector<std::unique_ptr<Connection>> v;
  for (int i = 0; i < n; ++i) {
    v.push_back(std::make_unique<Connection>());
    v.back()->c_connid = i;
  }
  return v;
}

std::string errText(const tran_system& s) { return *s.err(); }

// Runs f on another thread and says whether it finished within seconds
// (scaled for the build).
template <typename F>
bool finishes(F f, int seconds = 10) {
  auto done = std::async(std::launch::async, f);
  return done.wait_for(wevtest::scaled(std::chrono::seconds(seconds))) == std::future_status::ready;
}

TEST(TranSystem, StartsEmptyWithDefaultLimits) {
  tran_system s;
  EXPECT_EQ(s.init(), 0);
  EXPECT_EQ(errText(s), "");
  EXPECT_EQ(s.size(), 0u);
  EXPECT_EQ(s.requested.load(), 0);
  EXPECT_EQ(s.completed.load(), 0);
  EXPECT_EQ(s.maxop.load(), 5);
  EXPECT_EQ(s.maxnum.load(), 20);
  EXPECT_EQ(s.tlimit.load(), 300);
  EXPECT_EQ(s.init(), 0);  // a second start-up call changes nothing
}

TEST(TranSystem, RefusesPastTheLimitOfOpenTransactions) {
  tran_system s;
  s.init();
  auto conns = connections(22);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(s.insert_tran(conns[i].get()), 0) << i;
  EXPECT_EQ(s.insert_tran(conns[20].get()), 4);
  EXPECT_EQ(errText(s), kLimitText);
  EXPECT_EQ(s.size(), 20u);
  EXPECT_FALSE(s.contains(20));
  // While full, the limit comes before the duplicate test.
  EXPECT_EQ(s.insert_tran(conns[3].get()), 4);
  // One ends: the next one gets in, and only one.
  EXPECT_EQ(s.remove_tran(7), 0);
  EXPECT_EQ(s.insert_tran(conns[20].get()), 0);
  EXPECT_EQ(s.insert_tran(conns[21].get()), 4);
  EXPECT_TRUE(s.contains(20));
}

TEST(TranSystem, ZeroOrNegativeLimitAdmitsAny) {
  for (int limit : {0, -1}) {
    tran_system s;
    s.init();
    s.maxnum = limit;
    auto conns = connections(100);
    for (auto& c : conns) ASSERT_EQ(s.insert_tran(c.get()), 0) << limit;
    EXPECT_EQ(s.size(), 100u);
  }
}

TEST(TranSystem, DuplicateConnectionKeepsTheFirstEntry) {
  tran_system s;
  s.init();
  auto conns = connections(1);
  Connection& c = *conns[0];
  ASSERT_EQ(s.insert_tran(&c), 0);
  struct Case {
    const char* id;
    const char* text;
  } cases[] = {{"1700000000127.0.0.14711", "Duplicate StartTransactions with 1700000000127.0.0.14711 issued"},
               {nullptr, "Duplicate StartTransactions with  issued"}};
  for (const Case& k : cases) {
    c.c_txn_id = k.id ? strdup(k.id) : nullptr;
    EXPECT_EQ(s.insert_tran(&c), 68);
    EXPECT_EQ(errText(s), k.text);
    free(c.c_txn_id);
    c.c_txn_id = nullptr;
  }
  EXPECT_EQ(s.size(), 1u);
  EXPECT_TRUE(s.contains(0));
}

TEST(TranSystem, RemovingAnAbsentEntryIsHarmless) {
  tran_system s;
  s.init();
  auto conns = connections(2);
  EXPECT_EQ(s.remove_tran(1), 0);
  EXPECT_EQ(s.insert_tran(conns[1].get()), 0);
  EXPECT_EQ(s.remove_tran(1), 0);
  EXPECT_EQ(s.remove_tran(1), 0);
  EXPECT_EQ(s.size(), 0u);
  EXPECT_EQ(errText(s), "");
}

TEST(TranSystem, FailuresLeaveTheSystemMutexFree) {
  tran_system s;
  s.init();
  s.maxnum = 1;
  auto conns = connections(2);
  ASSERT_EQ(s.insert_tran(conns[0].get()), 0);
  ASSERT_EQ(s.insert_tran(conns[1].get()), 4);
  s.maxnum = 0;
  ASSERT_EQ(s.insert_tran(conns[0].get()), 68);
  EXPECT_TRUE(finishes([&] {
    s.system_lock();
    s.system_unlock();
  }));
}

TEST(TranSystem, AllocationFailureGivesInternalErrorAndReleasesTheMutex) {
  tran_system s;
  s.init();
  auto conns = connections(2);
  s.set_err("before");
  // The table node cannot be made; the error text still can.
  g_failAllocations = 1;
  EXPECT_EQ(s.insert_tran(conns[0].get()), 80);
  g_failAllocations = 0;
  EXPECT_EQ(errText(s), "Internal error - exception thrown from map");
  EXPECT_EQ(s.size(), 0u);
  // Neither the node nor the failure's text: the old text stays.
  s.set_err("before");
  g_failAllocations = 2;
  EXPECT_EQ(s.insert_tran(conns[1].get()), 80);
  g_failAllocations = 0;
  EXPECT_EQ(errText(s), "before");
  EXPECT_TRUE(finishes([&] { EXPECT_EQ(s.insert_tran(conns[1].get()), 0); }));
  // set_err throws before it touches the old text.
  g_failAllocations = 1;
  EXPECT_THROW(s.set_err("after"), std::bad_alloc);
  g_failAllocations = 0;
  EXPECT_EQ(errText(s), "before");
}

TEST(TranSystem, ReplacedErrorTextLivesWhileReadAndIsFreedAfter) {
  tran_system s;
  s.set_err("abc");
  std::weak_ptr<const std::string> abc = s.err();
  {
    auto reader = s.err();
    s.set_err("xyz");
    EXPECT_EQ(*reader, "abc");  // a reader's copy survives the replacement
    EXPECT_FALSE(abc.expired());
  }
  EXPECT_TRUE(abc.expired());
  EXPECT_EQ(errText(s), "xyz");
  s.set_err(nullptr);
  EXPECT_EQ(errText(s), "");
}

TEST(TranSystem, CountersCountUp) {
  tran_system s;
  s.init();
  EXPECT_EQ(s.inc_requested(), 1);
  EXPECT_EQ(s.inc_requested(), 2);
  EXPECT_EQ(s.inc_requested(), 3);
  EXPECT_EQ(s.inc_completed(), 1);
  EXPECT_EQ(s.requested.load(), 3);
}

TEST(TranSystem, ConcurrentStartsNeverPassTheLimit) {
  tran_system s;
  s.init();
  s.maxnum = 16;
  auto conns = connections(64);
  std::atomic<int> admitted{0}, refused{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t)
    workers.emplace_back([&, t] {
      for (int i = t; i < 64; i += 8) {
        int rc = s.insert_tran(conns[i].get());
        if (rc == 0) {
          ++admitted;
        } else {
          ++refused;
          EXPECT_EQ(rc, 4);
        }
        s.inc_requested();
      }
    });
  for (auto& w : workers) w.join();
  EXPECT_EQ(admitted.load(), 16);
  EXPECT_EQ(refused.load(), 48);
  EXPECT_EQ(s.size(), 16u);
  EXPECT_EQ(s.requested.load(), 64);
}

}  // namespace
