/*
 * host_thread.h - the host's small thread wrapper.
 *
 * A Thr runs detached: Start() creates the thread, which calls the virtual
 * Run() (by default the Runnable's Run) and ends when it returns. The new
 * thread starts with SIGTERM blocked, so that only the main thread sees it.
 * An owner that must know the thread gone before it frees what the thread
 * reads sets joinable_ before Start() and calls Join().
 */
#ifndef WEV_OFFLINE_HOST_THREAD_H
#define WEV_OFFLINE_HOST_THREAD_H

#include <pthread.h>

#include "include/wev_export.h"

class WEV_EXPORT Runnable {
 public:
  explicit Runnable(const char* name = nullptr);
  virtual ~Runnable();
  virtual void Run() = 0;
  void _doRun();
};

class WEV_EXPORT Thr {
 public:
  Thr(unsigned a, unsigned b, const char* name, bool flag);
  Thr(Runnable* r, unsigned a, unsigned b, const char* name);
  virtual ~Thr();
  virtual void Run();
  void Start();
  // Whether Start() created the thread.
  bool started() const { return started_; }
  // Waits for a joinable thread to end: 0, or an error number (EINVAL when
  // the thread is detached, was not started or was joined already).
  int Join();

  pthread_t tid_{};
  Runnable* runnable_ = nullptr;
  unsigned unused1_ = 0, unused2_ = 0;
  unsigned stack_size_ = 0;     // requested; the size used after Start
  bool joinable_ = false;       // set before Start

 protected:
  void _init();
  static void* _doRun(void* self);

 private:
  bool started_ = false;
};

#endif  // WEV_OFFLINE_HOST_THREAD_H
