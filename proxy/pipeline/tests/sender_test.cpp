// The sender thread: requests run one at a time in queue order, a full
// queue blocks the sender, queued requests keep themselves alive, and the
// thread ends when the server stops.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "proxy/pipeline/include/pxy_sender.h"
#include "proxy/pipeline/tests/pipeline_fixtures.h"
#include "tests/support/test_util.h"
#include "tests/support/watchdog.h"

namespace {

using ProxyBackend::SenderThread;
using pxytest::EventLog;
using pxytest::RecordingCallback;
using pxytest::TestRequest;

// Executions in the order they ran; how many ran at once at most.
class Executions {
 public:
  int execute(TestRequest& r) {
    int now = ++inside_;
    int seen = widest_.load();
    while (now > seen && !widest_.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::yield();  // give an overlap a chance to show
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tags_.push_back(r.tag);
    }
    --inside_;
    cond_.notify_all();
    return 0;
  }
  void waitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    cond_.wait(lock, [&] { return tags_.size() >= n; });
  }
  std::vector<int> tags() {
    std::lock_guard<std::mutex> lock(mutex_);
    return tags_;
  }
  int widest() const { return widest_; }

 private:
  std::atomic<int> inside_{0}, widest_{0};
  std::mutex mutex_;
  std::condition_variable cond_;
  std::vector<int> tags_;
};

class SenderTest : public ::testing::Test {
 protected:
  SenderTest() : creator_(new RecordingCallback(&log_, "creator")) {
    __atomic_store_n(&g_server_state, 1, __ATOMIC_RELEASE);
    __atomic_store_n(&g_safe_mode, 0, __ATOMIC_RELEASE);
  }
  // Queues a request tagged `tag` and lets go of it: the sender's queue
  // holds the only reference.
  void sendNew(SenderThread& sender, int tag, std::atomic<bool>* deleted = nullptr) {
    Ldap::RefPtr<TestRequest> op(new TestRequest(*creator_.get(), "cn=x", nullptr, deleted));
    op->tag = tag;
    op->onExecute = [this](TestRequest& r) { return runs_.execute(r); };
    sender.send(*op.get());
  }

  pxytest::HostStateGuard guard_;
  wevtest::Watchdog dog_{"sender test"};
  EventLog log_;
  Ldap::RefPtr<RecordingCallback> creator_;
  Executions runs_;
};

TEST_F(SenderTest, RunsQueuedRequestsInOrderOneAtATime) {
  SenderThread sender;
  for (int i = 0; i < 300; ++i) sendNew(sender, i);
  EXPECT_EQ(sender.queued(), 300);
  sender.start();
  runs_.waitFor(300);
  std::vector<int> want(300);
  for (int i = 0; i < 300; ++i) want[i] = i;
  EXPECT_EQ(runs_.tags(), want);
  EXPECT_EQ(runs_.widest(), 1);
}

TEST_F(SenderTest, RequestsOfEightThreadsRunOnceEachInEachThreadsOrder) {
  constexpr int kThreads = 8, kEach = 250;
  SenderThread sender;
  sender.start();
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t)
    producers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) sendNew(sender, t * kEach + i);
    });
  for (auto& p : producers) p.join();
  runs_.waitFor(kThreads * kEach);
  std::vector<int> last(kThreads, -1), count(kThreads * kEach, 0);
  int disorder = 0;
  for (int tag : runs_.tags()) {
    ++count[tag];
    if (tag <= last[tag / kEach]) ++disorder;
    last[tag / kEach] = tag;
  }
  EXPECT_EQ(disorder, 0);
  for (int n : count) ASSERT_EQ(n, 1);
  EXPECT_EQ(runs_.widest(), 1);
}

TEST_F(SenderTest, TheSendAfter2048WaitsUntilOneIsTaken) {
  SenderThread sender;  // not started: nothing is taken yet
  for (int i = 0; i < SenderThread::kQueueSize; ++i) sendNew(sender, i);
  std::atomic<bool> sending{false}, sent{false};
  std::thread producer([&] {
    sending = true;
    sendNew(sender, SenderThread::kQueueSize);
    sent = true;
  });
  // Its send under way, a while to see it stay blocked on the full queue.
  ASSERT_TRUE(wevtest::waitFor([&] { return sending.load(); }));
  std::this_thread::sleep_for(wevtest::scaled(std::chrono::milliseconds(100)));
  EXPECT_FALSE(sent);
  EXPECT_EQ(sender.queued(), SenderThread::kQueueSize);
  sender.start();
  producer.join();
  runs_.waitFor(SenderThread::kQueueSize + 1);
  std::vector<int> tags = runs_.tags();
  ASSERT_EQ(tags.size(), static_cast<size_t>(SenderThread::kQueueSize + 1));
  for (int i = 0; i <= SenderThread::kQueueSize; ++i) ASSERT_EQ(tags[i], i);
}

TEST_F(SenderTest, ARequestDroppedWhileQueuedRunsAndIsThenDeleted) {
  SenderThread sender;
  std::atomic<bool> deleted{false};
  std::atomic<bool> deletedAtExecute{true};
  {
    Ldap::RefPtr<TestRequest> op(new TestRequest(*creator_.get(), "cn=x", nullptr, &deleted));
    op->onExecute = [&](TestRequest& r) {
      deletedAtExecute = deleted.load();
      return runs_.execute(r);
    };
    sender.send(*op.get());
    // Its last other holder lets go while it waits in the queue.
  }
  EXPECT_FALSE(deleted);
  sender.start();
  runs_.waitFor(1);
  EXPECT_FALSE(deletedAtExecute);
  while (!deleted) std::this_thread::yield();
}

TEST_F(SenderTest, AFailedRequestIsNotRetriedAndTheNextRuns) {
  SenderThread sender;
  Ldap::RefPtr<TestRequest> failing(new TestRequest(*creator_.get()));
  failing->tag = 1;
  failing->onExecute = [this](TestRequest& r) {
    r.requestFailed(true, 53);
    return runs_.execute(r);
  };
  sender.send(*failing.get());
  sendNew(sender, 2);
  sender.start();
  runs_.waitFor(2);
  EXPECT_EQ(runs_.tags(), (std::vector<int>{1, 2}));
  EXPECT_EQ(log_.events(), (std::vector<std::string>{"creator -1 rc=53"}));
}

TEST_F(SenderTest, AfterTheServerStopsAnIdleSenderRunsOneMoreAndEnds) {
  std::atomic<bool> leftDeleted{false};
  {
    SenderThread sender;
    sender.start();
    sendNew(sender, 1);
    runs_.waitFor(1);
    // Back to waiting on the empty queue, past its reading of the state
    // (the first take was the one of request 1).
    ASSERT_TRUE(wevtest::waitFor([&] { return sender.takes() >= 2; }));
    __atomic_store_n(&g_server_state, 2, __ATOMIC_RELEASE);
    sendNew(sender, 2);
    while (sender.running()) std::this_thread::yield();
    EXPECT_EQ(runs_.tags(), (std::vector<int>{1, 2}));
    sendNew(sender, 3, &leftDeleted);
    EXPECT_EQ(sender.queued(), 1);  // stays queued, not executed
    EXPECT_FALSE(leftDeleted);
    // Destroying the sender drops the queue's reference.
  }
  EXPECT_EQ(runs_.tags(), (std::vector<int>{1, 2}));
  EXPECT_TRUE(leftDeleted);
}

TEST_F(SenderTest, SafeModeEndsTheSenderAndDestructionStopsAnIdleOne) {
  {
    SenderThread idle;
    idle.start();
    // Destroyed while it waits on its empty queue.
  }
  __atomic_store_n(&g_safe_mode, 1, __ATOMIC_RELEASE);
  SenderThread sender;
  sendNew(sender, 1);
  sender.start();
  while (sender.running()) std::this_thread::yield();
  EXPECT_TRUE(runs_.tags().empty());
}

}  // namespace
