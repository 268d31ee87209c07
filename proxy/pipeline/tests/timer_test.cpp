// The proxy timer: which check fires an item, the order of several items,
// items that re-add themselves, the reference a counted item keeps while it
// waits, and the timer's thread starting, firing and stopping.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "proxy/pipeline/include/pxy_timer.h"
#include "proxy/pipeline/tests/pipeline_fixtures.h"
#include "platform/host/include/host_refcount.h"
#include "tests/support/watchdog.h"

namespace {

using ProxyBackend::ProxyTimedItem;
using ProxyBackend::ProxyTimer;
using Firing = std::pair<int, std::string>;  // (check number, item)

// Notes the check it fired on; optionally adds itself again.
class NamedItem : public ProxyTimedItem {
 public:
  NamedItem(std::string name, std::vector<Firing>* fired, const int* check)
      : name_(std::move(name)), fired_(fired), check_(check) {}
  void ready() override {
    fired_->push_back({*check_, name_});
    if (timer) timer->add(*this, again);
  }
  ProxyTimer* timer = nullptr;  // set: re-add with `again` seconds
  unsigned again = 0;

 private:
  std::string name_;
  std::vector<Firing>* fired_;
  const int* check_;
};

// The count-down, check by check, on a timer whose thread is not started.
TEST(ProxyTimer, ItemsFireOnTheCheckAfterTheirCount) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, unsigned>> adds;
    int checks;
    std::vector<Firing> fired;
  } cases[] = {
      {"5 s: counted down five times, fired on the sixth check", {{"a", 5}}, 10, {{6, "a"}}},
      {"0 s: the next check", {{"a", 0}}, 3, {{1, "a"}}},
      {"1 s and 3 s, in that order", {{"late", 3}, {"early", 1}}, 6, {{2, "early"}, {4, "late"}}},
      {"equal counts fire in the order added", {{"x", 2}, {"y", 2}}, 4, {{3, "x"}, {3, "y"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Firing> fired;
    int check = 0;
    std::vector<std::unique_ptr<NamedItem>> items;  // outlive the timer
    ProxyTimer timer;
    for (const auto& [name, seconds] : c.adds) {
      items.push_back(std::make_unique<NamedItem>(name, &fired, &check));
      timer.add(*items.back(), seconds);
    }
    for (check = 1; check <= c.checks; ++check) timer.checkItems();
    EXPECT_EQ(fired, c.fired);
    EXPECT_EQ(timer.queued(), 0u);
  }
}

TEST(ProxyTimer, AnItemReAddingItselfIsListedOnce) {
  for (bool last : {true, false}) {
    SCOPED_TRACE(last ? "the re-adding item is the list's last" : "another item follows it");
    std::vector<Firing> fired;
    int check = 0;
    NamedItem again("again", &fired, &check);
    NamedItem other("other", &fired, &check);
    ProxyTimer timer;
    again.timer = &timer;
    again.again = 2;
    timer.add(again, 0);
    if (!last) timer.add(other, 100);
    for (check = 1; check <= 9; ++check) {
      timer.checkItems();
      EXPECT_EQ(timer.queued(), last ? 1u : 2u);
    }
    // Every re-add counts from the next check, wherever the item sat.
    EXPECT_EQ(fired, (std::vector<Firing>{{1, "again"}, {4, "again"}, {7, "again"}}));
  }
}

class CountedItem : public ProxyTimedItem, public Ldap::RefCounted {
 public:
  void ready() override { countAtFiring = refCount().get(); }
  int countAtFiring = -1;
};

TEST(ProxyTimer, ACountedItemKeepsOneReferenceUntilItFired) {
  ProxyTimer timer;
  CountedItem item;  // the timer never deletes: a stack object is safe
  timer.add(item, 1);
  EXPECT_EQ(item.refCount().get(), 1);
  timer.checkItems();
  EXPECT_EQ(item.refCount().get(), 1);
  timer.checkItems();
  EXPECT_EQ(item.countAtFiring, 1);  // still held while ready() runs
  EXPECT_EQ(item.refCount().get(), 0);

  // A timer destroyed with the item queued gives the reference back.
  {
    ProxyTimer gone;
    gone.add(item, 50);
    EXPECT_EQ(item.refCount().get(), 1);
  }
  EXPECT_EQ(item.refCount().get(), 0);
}

class SignallingItem : public ProxyTimedItem {
 public:
  void ready() override {
    ++fired;
    done.signal();
  }
  std::atomic<int> fired{0};
  Ldap::CondFlag done;
};

TEST(ProxyTimer, ThreadFiresItemsAndEndsWhenTheServerStops) {
  pxytest::HostStateGuard guard;
  wevtest::Watchdog dog("timer thread");
  __atomic_store_n(&g_server_state, 1, __ATOMIC_RELEASE);
  SignallingItem item, late;  // outlive the timer
  ProxyTimer timer(5);        // 5 ms ticks
  timer.start();
  timer.add(item, 3);
  item.done.wait();
  EXPECT_EQ(item.fired, 1);
  EXPECT_EQ(timer.queued(), 0u);

  // Stopping: the timer waits on its empty list, wakes for the next item,
  // sees the state and ends without firing it.
  __atomic_store_n(&g_server_state, 2, __ATOMIC_RELEASE);
  timer.add(late, 0);
  while (timer.running()) std::this_thread::yield();
  EXPECT_EQ(late.fired, 0);
  EXPECT_EQ(timer.queued(), 1u);
}

TEST(ProxyTimer, ThreadEndsInSafeModeAndOnDestruction) {
  pxytest::HostStateGuard guard;
  wevtest::Watchdog dog("timer stop");
  {
    ProxyTimer idle(5);
    idle.start();
    // Destroyed while it waits on its empty list: told to stop, woken,
    // waited for.
  }
  {
    SignallingItem item;
    ProxyTimer busy(5);
    busy.add(item, 1000000);  // counting down, pausing between checks
    busy.start();
    // Destroyed while it counts down or pauses.
  }
  __atomic_store_n(&g_safe_mode, 1, __ATOMIC_RELEASE);
  SignallingItem item;
  ProxyTimer safe(5);
  safe.add(item, 0);
  safe.start();
  while (safe.running()) std::this_thread::yield();
  EXPECT_EQ(item.fired, 0);
}

TEST(ProxyTimer, OneInstancePerProcess) {
  EXPECT_EQ(&ProxyTimer::getInstance(), &ProxyTimer::getInstance());
  EXPECT_FALSE(ProxyTimer::getInstance().started());
}

}  // namespace
