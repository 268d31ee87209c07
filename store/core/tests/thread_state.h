// thread_state.h - whether a thread of the test's own process sleeps on a
// futex (a mutex or a condition variable): a request that waits on one of
// the store's in-memory states is seen there, not on the database, whose
// waits sit in a socket read.
#ifndef WEV_STORE_CORE_TESTS_THREAD_STATE_H
#define WEV_STORE_CORE_TESTS_THREAD_STATE_H

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace storetest {

inline pid_t currentTid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

inline bool inFutexWait(pid_t tid) {
  std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long nr = -1;
  return f >> nr && nr == SYS_futex;
}

}  // namespace storetest

#endif
