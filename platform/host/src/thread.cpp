// The thread wrapper: detached (or, when asked, joinable) threads with
// SIGTERM blocked and a stack at least as large as asked for.
#include "platform/host/include/host_thread.h"

#include <errno.h>
#include <signal.h>

#include "support/include/debuglog.h"

// Runs a Runnable, or a Thr's own Run, on a new pthread. Start calls _init, which settles the
// stack size, creates the thread and passes this to the static _doRun, which calls Run. The Thr
// must therefore outlive the thread's use of it. Join works only for a joinable thread that was
// started.
Runnable::Runnable(const char*) {}
Runnable::~Runnable() = default;
void Runnable::_doRun() { Run(); }

Thr::Thr(unsigned, unsigned, const char*, bool) {}
Thr::Thr(Runnable* r, unsigned, unsigned, const char*) : runnable_(r) {}
Thr::~Thr() = default;

void Thr::Run() {
  if (runnable_) runnable_->_doRun();
}

void Thr::Start() { _init(); }

int Thr::Join() {
  if (!joinable_ || !started_) return EINVAL;
  // Cleared first, so that a second Join returns EINVAL instead of joining the same thread ID
  // twice, which is undefined.
  started_ = false;
  return pthread_join(tid_, nullptr);
}

void* Thr::_doRun(void* self) {
  static_cast<Thr*>(self)->Run();
  return nullptr;
}

void Thr::_init() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  size_t def = 0;
  pthread_attr_getstacksize(&attr, &def);
  unsigned used = static_cast<unsigned>(def);
  if (def < stack_size_) {
    if (pthread_attr_setstacksize(&attr, stack_size_) == 0) {
      PrintDebug(LDAP_DEBUG_LEVEL_TRACE, "Thr::_init: thread stack size increased from %u to %u\n",
                 used, stack_size_);
      used = stack_size_;
    } else {
      PrintDebug(LDAP_DEBUG_LEVEL_TRACE,
                 "Thr::_init: FAILED to increase the thread stack size from %u to %u\n", used,
                 stack_size_);
    }
  } else {
    PrintDebug(LDAP_DEBUG_LEVEL_TRACE,
               "Thr::_init: Default thread stack size of %u >= requested size of %u\n", used,
               stack_size_);
  }
  // From here on stack_size_ holds the size in effect, not the size asked for.
  stack_size_ = used;
  pthread_attr_setdetachstate(&attr, joinable_ ? PTHREAD_CREATE_JOINABLE : PTHREAD_CREATE_DETACHED);
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  // A new thread inherits its creator's mask, so SIGTERM is blocked around pthread_create and the
  // caller's own mask is restored afterwards.
  pthread_sigmask(SIG_BLOCK, &block, &old);
  int rc = pthread_create(&tid_, &attr, &Thr::_doRun, this);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  started_ = rc == 0;
  if (rc == 0)
    PrintDebug(LDAP_DEBUG_LEVEL_TRACE, "Thr::_init: Daemon successfully created a new thread ID=%d\n",
               static_cast<int>(tid_));
  else
    PrintDebug(LDAP_DEBUG_LEVEL_TRACE, "Thr::_init: Daemon failed to create new thread, rc=%d\n", rc);
  pthread_attr_destroy(&attr);
}
