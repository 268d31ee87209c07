// Ldap::Vector, Ldap::CondFlag and Ldap::Thread: growth, refused indexes,
// shallow copies, walks under the lock, and threads that are started once
// and stopped without signals.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "proxy/pipeline/include/ldap_thread.h"
#include "proxy/pipeline/include/ldap_vector.h"
#include "tests/support/watchdog.h"

namespace {

using PtrVector = Ldap::Vector<int*>;

TEST(LdapVector, GrowsByItsStepAndKeepsTheOrder) {
  int v[26];
  PtrVector vec(0, 25);
  EXPECT_EQ(vec.capacity(), 25u);
  for (int i = 0; i < 25; ++i) vec.add(&v[i]);
  EXPECT_EQ(vec.capacity(), 25u);
  vec.add(&v[25]);
  EXPECT_EQ(vec.capacity(), 50u);
  ASSERT_EQ(vec.size(), 26u);
  for (unsigned i = 0; i < 26; ++i) EXPECT_EQ(vec[i], &v[i]);
}

TEST(LdapVector, InsertAndRemoveShiftTheLaterElements) {
  int a, b, c, d;
  PtrVector vec(2, 25);
  vec.add(&a);
  vec.add(&c);
  vec.insert(1, &b);  // full: grows first
  vec.insert(0, &d);
  std::vector<int*> got;
  vec.scan([&](int* p) {
    got.push_back(p);
    return false;
  });
  EXPECT_EQ(got, (std::vector<int*>{&d, &a, &b, &c}));
  vec.remove(0);
  vec.remove(2);
  EXPECT_EQ(vec.size(), 2u);
  EXPECT_EQ(vec[0], &a);
  EXPECT_EQ(vec[1], &b);
}

TEST(LdapVector, RefusedIndexesCarryTheIndexAndChangeNothing) {
  int a, b;
  PtrVector empty;
  PtrVector two;
  two.add(&a);
  two.add(&b);
  struct Case {
    const char* what;
    PtrVector* vec;
    std::function<void(PtrVector&)> call;
    unsigned index;
  } cases[] = {
      {"[size()]", &two, [](PtrVector& v) { (void)v[v.size()]; }, 2},
      {"[size()+5]", &two, [](PtrVector& v) { (void)v[7]; }, 7},
      {"remove(size())", &two, [](PtrVector& v) { v.remove(2); }, 2},
      {"insert(size())", &two, [&a](PtrVector& v) { v.insert(2, &a); }, 2},
      {"remove(0) empty", &empty, [](PtrVector& v) { v.remove(0); }, 0},
      {"[0] empty", &empty, [](PtrVector& v) { (void)v[0]; }, 0},
      {"insert(0) empty", &empty, [&a](PtrVector& v) { v.insert(0, &a); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unsigned before = c.vec->size();
    try {
      c.call(*c.vec);
      ADD_FAILURE() << "no exception";
    } catch (const Ldap::OutOfRangeException& e) {
      EXPECT_EQ(e.index(), c.index);
    }
    EXPECT_EQ(c.vec->size(), before);
    c.vec->add(&b);  // the lock was released as the exception left
    c.vec->remove(c.vec->size() - 1);
  }
  EXPECT_EQ(two[0], &a);
  EXPECT_EQ(two[1], &b);
}

TEST(LdapVector, FindComparesPointersAndStrFindContents) {
  int a, b;
  PtrVector vec;
  EXPECT_EQ(vec.find(&a), PtrVector::kNotFound);
  vec.add(&a);
  EXPECT_EQ(vec.find(&a), 0u);
  EXPECT_EQ(vec.find(&b), PtrVector::kNotFound);
  EXPECT_EQ(PtrVector::kNotFound, ~0u);

  char first[] = "alpha", second[] = "beta", sameAsSecond[] = "beta";
  Ldap::Vector<char*> texts;
  EXPECT_EQ(texts._strFind("beta"), Ldap::Vector<char*>::kNotFound);
  texts.add(first);
  texts.add(second);
  EXPECT_EQ(texts._strFind(sameAsSecond), 1u);  // another pointer, same text
  EXPECT_EQ(texts.find(sameAsSecond), Ldap::Vector<char*>::kNotFound);
  EXPECT_EQ(texts._strFind("gamma"), Ldap::Vector<char*>::kNotFound);
}

TEST(LdapVector, CopyIsShallowAndHasItsOwnSlots) {
  int a, b, c;
  PtrVector source(3, 25);
  source.add(&a);
  source.add(&b);
  PtrVector copy(source);
  ASSERT_EQ(copy.size(), 2u);
  EXPECT_EQ(copy[0], &a);  // the same objects
  copy[0] = &c;            // but slots of its own
  EXPECT_EQ(source[0], &a);
  source.add(&c);
  EXPECT_EQ(copy.size(), 2u);

  PtrVector zero(5, 25);
  zero.resize(0);
  EXPECT_EQ(zero.capacity(), 0u);
  PtrVector fromZero;
  fromZero._copy(zero);
  EXPECT_EQ(fromZero.capacity(), 25u);
  EXPECT_EQ(fromZero.size(), 0u);
  fromZero.add(&a);  // and usable
  EXPECT_EQ(fromZero[0], &a);
  zero.add(&b);  // a vector shrunk to nothing grows again
  EXPECT_EQ(zero[0], &b);
}

TEST(LdapVector, TwoThreadsFillingAFullVectorKeepEveryElement) {
  constexpr int kEach = 20000;
  wevtest::Watchdog dog("two threads adding");
  std::vector<int> cells(2 * kEach + 1);
  PtrVector vec(1, 25);  // full after one add; grows every 25 adds after
  vec.add(&cells[2 * kEach]);
  auto fill = [&](int from) {
    for (int i = from; i < from + kEach; ++i) vec.add(&cells[i]);
  };
  std::thread t1(fill, 0), t2(fill, kEach);
  t1.join();
  t2.join();
  ASSERT_EQ(vec.size(), static_cast<unsigned>(2 * kEach + 1));
  std::set<int*> seen;
  vec.scan([&](int* p) {
    seen.insert(p);
    return false;
  });
  EXPECT_EQ(seen.size(), cells.size());
}

// A walk under the lock never meets a slot that another thread removed.
TEST(LdapVector, ScanWhileAnotherThreadRemovesNeverThrows) {
  wevtest::Watchdog dog("scan against remove");
  std::vector<int> cells(5000);
  PtrVector vec;
  for (int& c : cells) vec.add(&c);
  std::atomic<bool> done{false};
  std::thread remover([&] {
    while (vec.size() > 0) vec.remove(0);
    done = true;
  });
  int nulls = 0;
  while (!done)
    vec.scan([&](int* p) {
      if (!p) ++nulls;
      return false;
    });
  remover.join();
  EXPECT_EQ(nulls, 0);
  EXPECT_EQ(vec.size(), 0u);
}

TEST(CondFlag, StaysSetOnceSignalled) {
  wevtest::Watchdog dog("condition flag");
  Ldap::CondFlag flag;
  EXPECT_FALSE(flag.isSet());
  std::thread waiter([&] { flag.wait(); });
  flag.signal();
  waiter.join();
  flag.signal();  // twice is harmless
  flag.wait();    // and a later wait returns at once
  EXPECT_TRUE(flag.isSet());
}

// run() counts itself, notes whether SIGTERM is blocked for it, and loops
// until asked to stop; a waiting variant waits on its own flag, which
// wake() sets.
class CountingThread : public Ldap::Thread {
 public:
  ~CountingThread() override { stop(); }
  void run() override {
    ++runs;
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    termBlocked = sigismember(&mask, SIGTERM) == 1;
    entered.signal();
    while (!stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    finished = true;
  }
  std::atomic<int> runs{0};
  std::atomic<bool> termBlocked{false};
  std::atomic<bool> finished{false};
  Ldap::CondFlag entered;
};

class WaitingThread : public Ldap::Thread {
 public:
  explicit WaitingThread(std::atomic<bool>* finished) : finished_(finished) {}
  ~WaitingThread() override { stop(); }
  void run() override {
    entered.signal();
    release.wait();
    *finished_ = true;
  }
  Ldap::CondFlag entered;

 protected:
  void wake() override { release.signal(); }

 private:
  Ldap::CondFlag release;
  std::atomic<bool>* finished_;
};

TEST(LdapThread, StartsOnceWithSigtermBlocked) {
  wevtest::Watchdog dog("thread start");
  sigset_t before, after;
  pthread_sigmask(SIG_BLOCK, nullptr, &before);
  CountingThread t;
  EXPECT_FALSE(t.started());
  t.start();
  t.start();  // no second thread
  t.entered.wait();
  EXPECT_TRUE(t.started());
  EXPECT_TRUE(t.running());
  EXPECT_TRUE(t.termBlocked);
  pthread_sigmask(SIG_BLOCK, nullptr, &after);
  EXPECT_EQ(sigismember(&before, SIGTERM), sigismember(&after, SIGTERM));  // the caller's mask is back
  t.stop();
  EXPECT_TRUE(t.finished);
  EXPECT_FALSE(t.running());
  t.start();  // after a stop it stays ended
  EXPECT_EQ(t.runs, 1);
}

TEST(LdapThread, DestroyedDuringRunStopsAndWaitsForIt) {
  wevtest::Watchdog dog("thread destruction");
  // A SIGTERM anywhere in the process would end the test run.
  struct sigaction ignore = {}, old = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGTERM, &ignore, &old);

  std::atomic<bool> finished{false};
  auto* waiting = new WaitingThread(&finished);
  waiting->start();
  waiting->entered.wait();
  delete waiting;  // run() is blocked on its own condition
  EXPECT_TRUE(finished);

  auto* counting = new CountingThread;
  counting->start();
  counting->entered.wait();
  delete counting;

  // A thread whose run() has already returned: its id may be reused, and
  // destroying the object must not touch it.
  class Brief : public Ldap::Thread {
   public:
    void run() override {}
  };
  auto* brief = new Brief;
  brief->start();
  while (brief->running()) std::this_thread::yield();
  delete brief;

  // Never started.
  delete new Brief;
  sigaction(SIGTERM, &old, nullptr);
}

TEST(LdapThread, RunMayDestroyItsOwnObject) {
  wevtest::Watchdog dog("self-destroying thread");
  static Ldap::CondFlag done;
  class SelfDeleting : public Ldap::Thread {
   public:
    void run() override {
      delete this;
      done.signal();
    }
  };
  (new SelfDeleting)->start();
  done.wait();
}

}  // namespace
