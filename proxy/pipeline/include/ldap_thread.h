/*
 * ldap_thread.h - Ldap::Thread, the base of the proxy's and the replication
 * agent's long-lived threads, and Ldap::CondFlag, the one-shot event a
 * waiting thread is released by.
 *
 * A subclass supplies run(). start() creates the thread once (later calls
 * do nothing) with SIGTERM blocked, so the process's signal handling never
 * lands on it. Nothing ever signals the thread: a thread id may be reused
 * once the thread has ended, so a signal could hit an unrelated thread.
 * Instead every run() loop tests stopping(); stop() sets the flag, calls
 * wake() so that a run() blocked on its own condition or queue notices, and
 * waits until run() has returned.
 *
 * A subclass whose run() waits for something, or uses the subclass's
 * members, calls stop() first thing in its destructor: by the time the base
 * destructor runs, the subclass's members (and its wake()) are gone. The
 * base destructor stops the thread too, for subclasses whose run() only
 * loops on stopping().
 *
 * Header only, so that any library can derive from it without linking more.
 */
#ifndef WEV_PROXY_LDAP_THREAD_H
#define WEV_PROXY_LDAP_THREAD_H

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <memory>

namespace Ldap {

class Thread {
 public:
  Thread() {
    pthread_attr_init(&m_attr);
    pthread_mutex_init(&m_startLock, nullptr);
  }
  virtual ~Thread() {
    stop();
    pthread_mutex_destroy(&m_startLock);
    pthread_attr_destroy(&m_attr);
  }
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // The body of the thread; it ends when run() returns.
  virtual void run() = 0;

  // Starts the thread unless it was started already. Throws the text
  // "Unable to create thread" when it cannot be created; the object then
  // stays not started and a later start() tries again.
  void start() {
    pthread_mutex_lock(&m_startLock);
    if (m_started) {
      pthread_mutex_unlock(&m_startLock);
      return;
    }
    m_stop.store(false);
    m_running->store(true);
    sigset_t term, previous;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, &previous);
    int rc = pthread_create(&m_thread, &m_attr, &Thread::startRoutine, this);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (rc != 0) {
      m_running->store(false);
      pthread_mutex_unlock(&m_startLock);
      throw "Unable to create thread";
    }
    m_started = true;
    m_joinable = true;
    pthread_mutex_unlock(&m_startLock);
  }

  // Asks run() to end, wakes it and waits for it to return. Called on the
  // thread itself (a run() that destroys its own object), it only asks and
  // lets the thread end on its own. Harmless when not started or repeated.
  void stop() {
    pthread_mutex_lock(&m_startLock);
    m_stop.store(true);
    bool join = m_joinable;
    m_joinable = false;
    pthread_t thread = m_thread;
    pthread_mutex_unlock(&m_startLock);
    if (!join) return;
    wake();
    if (pthread_equal(thread, pthread_self()))
      pthread_detach(thread);
    else
      pthread_join(thread, nullptr);
  }

  bool started() {
    pthread_mutex_lock(&m_startLock);
    bool s = m_started;
    pthread_mutex_unlock(&m_startLock);
    return s;
  }
  // True from start() until run() has returned.
  bool running() const { return m_running->load(); }

 protected:
  // What every run() loop tests between turns.
  bool stopping() const { return m_stop.load(); }
  // Called by stop() after the flag is set: releases whatever run() waits
  // on (a subclass's condition or queue). The default does nothing.
  virtual void wake() {}

 private:
  // The running flag outlives the object, for a run() that destroys it.
  static void* startRoutine(void* self) {
    Thread* t = static_cast<Thread*>(self);
    std::shared_ptr<std::atomic<bool>> running = t->m_running;
    // start() is done with the object once it has let go of this mutex.
    pthread_mutex_lock(&t->m_startLock);
    pthread_mutex_unlock(&t->m_startLock);
    t->run();
    running->store(false);
    return nullptr;
  }

  pthread_t m_thread{};
  pthread_attr_t m_attr;
  bool m_started = false;
  bool m_joinable = false;  // started and not yet joined or detached
  pthread_mutex_t m_startLock;  // guards m_thread, m_started, m_joinable
  std::atomic<bool> m_stop{false};
  std::shared_ptr<std::atomic<bool>> m_running = std::make_shared<std::atomic<bool>>(false);
};

// A one-shot event: once signalled it stays signalled, and wait() returns
// at once from then on.
class CondFlag {
 public:
  CondFlag() {
    pthread_mutex_init(&m_lock, nullptr);
    pthread_cond_init(&m_cond, nullptr);
  }
  virtual ~CondFlag() {
    pthread_cond_destroy(&m_cond);
    pthread_mutex_destroy(&m_lock);
  }
  CondFlag(const CondFlag&) = delete;
  CondFlag& operator=(const CondFlag&) = delete;

  void wait() {
    pthread_mutex_lock(&m_lock);
    while (!m_done) pthread_cond_wait(&m_cond, &m_lock);
    pthread_mutex_unlock(&m_lock);
  }
  void signal() {
    pthread_mutex_lock(&m_lock);
    m_done = true;
    pthread_cond_broadcast(&m_cond);
    pthread_mutex_unlock(&m_lock);
  }
  bool isSet() {
    pthread_mutex_lock(&m_lock);
    bool done = m_done;
    pthread_mutex_unlock(&m_lock);
    return done;
  }

 private:
  pthread_mutex_t m_lock;
  pthread_cond_t m_cond;
  bool m_done = false;
};

}  // namespace Ldap

#endif  // WEV_PROXY_LDAP_THREAD_H
