// watchdog.h - fails a test that hangs instead of letting it hang.
//
// A Watchdog lives for the part of a test that must finish (threads that
// could deadlock): when it is still alive after its limit, it reports what
// was running and aborts the process, so the run shows a failure with a
// reason rather than a time-out. The limit is generous (minutes, not the
// expected duration): it catches hangs, it does not measure speed.
#ifndef WEV_TESTS_SUPPORT_WATCHDOG_H
#define WEV_TESTS_SUPPORT_WATCHDOG_H

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace wevtest {

class Watchdog {
 public:
  explicit Watchdog(std::string what, std::chrono::seconds limit = std::chrono::seconds(120))
      : what_(std::move(what)), thread_([this, limit] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!cond_.wait_for(lock, limit, [this] { return done_; })) {
            std::fprintf(stderr, "watchdog: %s did not finish within %lld s\n", what_.c_str(),
                         static_cast<long long>(limit.count()));
            std::fflush(stderr);
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cond_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::string what_;
  std::mutex mutex_;
  std::condition_variable cond_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace wevtest

#endif  // WEV_TESTS_SUPPORT_WATCHDOG_H
