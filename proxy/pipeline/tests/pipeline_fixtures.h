// pipeline_fixtures.h - small stand-ins the pipeline's tests share: a
// callback that records what it is told, a request whose execute() runs a
// test's function, and a result thread that records what requests ask of it.
#ifndef WEV_PROXY_PIPELINE_TESTS_FIXTURES_H
#define WEV_PROXY_PIPELINE_TESTS_FIXTURES_H

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/host/include/srv_globals.h"
#include "proxy/pipeline/include/pxy_request.h"

namespace pxytest {

// What happened, in order, across the objects of one test.
class EventLog {
 public:
  void add(std::string e) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(e));
  }
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};

// Records each handleResult with the request's result code at that moment;
// sets *deleted when destroyed.
class RecordingCallback : public ProxyBackend::LDAPCallback {
 public:
  RecordingCallback(EventLog* log, std::string name, bool* deleted = nullptr)
      : log_(log), name_(std::move(name)), deleted_(deleted) {}
  ~RecordingCallback() override {
    if (deleted_) *deleted_ = true;
  }
  int handleResult(int type, ProxyBackend::LDAPOperation& op) override {
    ProxyBackend::LDAPResult* r = op.getResult();
    log_->add(name_ + " " + std::to_string(type) + " rc=" + (r ? std::to_string(r->getRc()) : "none"));
    return 0;
  }

 private:
  EventLog* log_;
  std::string name_;
  bool* deleted_;
};

// A request whose execute() calls the test's function; sets *deleted when
// destroyed.
class TestRequest : public ProxyBackend::LDAPOperation {
 public:
  TestRequest(ProxyBackend::LDAPCallback& creator, const char* dn = "cn=x", LDAPControl** controls = nullptr,
              std::atomic<bool>* deleted = nullptr)
      : LDAPOperation(creator, ProxyBackend::OP_SEARCH, dn, controls, true), deleted_(deleted) {}
  ~TestRequest() override {
    if (deleted_) *deleted_ = true;
  }
  int execute() override { return onExecute ? onExecute(*this) : 0; }
  bool requiresWrite() override { return false; }

  std::function<int(TestRequest&)> onExecute;
  int tag = 0;

 private:
  std::atomic<bool>* deleted_;
};

class RecordingResultThread : public ProxyBackend::IResultThread {
 public:
  explicit RecordingResultThread(EventLog* log) : log_(log) {}
  void getResults(ProxyBackend::LDAPOperation& op) override {
    log_->add("getResults msgId=" + std::to_string(op.getMsgId()));
  }
  void sigCheckConnection() override { log_->add("sigCheckConnection"); }
  void decUseCount() override { log_->add("decUseCount"); }

 private:
  EventLog* log_;
};

// Puts the host's server state and safe-mode flag back after a test.
class HostStateGuard {
 public:
  HostStateGuard() : state_(g_server_state), safe_(g_safe_mode) {}
  ~HostStateGuard() {
    __atomic_store_n(&g_server_state, state_, __ATOMIC_RELEASE);
    __atomic_store_n(&g_safe_mode, safe_, __ATOMIC_RELEASE);
  }

 private:
  int state_;
  int safe_;
};

}  // namespace pxytest

#endif  // WEV_PROXY_PIPELINE_TESTS_FIXTURES_H
