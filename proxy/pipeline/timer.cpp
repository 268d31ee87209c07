// timer.cpp - the proxy timer's thread, its count-down and its items'
// reference while queued.
#include "proxy/pipeline/include/pxy_timer.h"

#include <errno.h>
#include <time.h>

#include <vector>

#include "proxy/pipeline/pxy_host.h"
#include "proxy/pipeline/pxy_trace.h"
#include "platform/host/include/host_refcount.h"

namespace ProxyBackend {

namespace {

// Gives null for an item that is not reference counted. The timer then holds no reference, and the
// item's owner must keep it alive while it is queued.
Ldap::RefCounted* counted(ProxyTimedItem* item) { return dynamic_cast<Ldap::RefCounted*>(item); }

}  // namespace

ProxyTimer::ProxyTimer(unsigned tickMillis) : items(0), m_tickMillis(tickMillis) {
  PXY_SCOPE(0x61250100, this);
  pthread_mutex_init(&lock, nullptr);
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  // run() computes its deadline from the monotonic clock, so the condition it waits on with a
  // timeout must use the same clock. The other condition has no timeout and needs no attribute.
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&notEmpty, nullptr);
  pthread_cond_init(&stopped, &attr);
  pthread_condattr_destroy(&attr);
}

ProxyTimer::~ProxyTimer() {
  PXY_SCOPE(0x61250200, this);
  // This comes first because run() uses the list, the lock and both conditions that are torn down
  // below.
  stop();
  // Items still queued keep nothing of the timer: their references go back.
  for (ListEntry<ProxyTimedItem*>* e = items.m_first; e; e = e->m_next)
    if (Ldap::RefCounted* rc = counted(e->m_item)) rc->refCount().add(-1);
  items.clear(false);
  pthread_cond_destroy(&stopped);
  pthread_cond_destroy(&notEmpty);
  pthread_mutex_destroy(&lock);
}

ProxyTimer& ProxyTimer::getInstance() {
  PXY_SCOPE(0x61250300, nullptr);
  // The instance is created on first use and is not deleted, so its destructor does not run at
  // process exit.
  static ProxyTimer* instance = new ProxyTimer();
  return *instance;
}

void ProxyTimer::add(ProxyTimedItem& item, unsigned seconds) {
  PXY_SCOPE(0x61250600, this);
  pthread_mutex_lock(&lock);
  // The count drops by one per check and the item is due when a check finds 0. Added with 2 to an
  // idle timer, it goes to 1 at once, to 0 a tick later, and is ready after two ticks.
  item.count = static_cast<int>(seconds);
  // run() waits on notEmpty just while the list is empty, so later additions need no signal.
  bool wasEmpty = items.m_first == nullptr;
  if (Ldap::RefCounted* rc = counted(&item)) rc->refCount().add(1);
  if (items.addNoLock(&item) != 0) {
    // No node: the item is not queued, so it keeps no reference either.
    if (Ldap::RefCounted* rc = counted(&item)) rc->refCount().add(-1);
  } else if (wasEmpty) {
    pthread_cond_signal(&notEmpty);
  }
  pthread_mutex_unlock(&lock);
}

// False can also mean that checkItems() has already taken the item off, in which case its ready()
// may still be running or about to run.
bool ProxyTimer::remove(ProxyTimedItem& item) {
  pthread_mutex_lock(&lock);
  bool found = false;
  for (ListEntry<ProxyTimedItem*>* e = items.m_first; e; e = e->m_next) {
    if (e->m_item != &item) continue;
    items.removeNoLock(e);
    found = true;
    break;
  }
  pthread_mutex_unlock(&lock);
  if (found)
    if (Ldap::RefCounted* rc = counted(&item)) rc->refCount().add(-1);
  return found;
}

unsigned ProxyTimer::queued() {
  pthread_mutex_lock(&lock);
  unsigned n = items.countEntries();
  pthread_mutex_unlock(&lock);
  return n;
}

void ProxyTimer::checkItems() {
  PXY_SCOPE(0x61250400, this);
  // Due items are collected under the lock and called after it is released, so ready() may call
  // add() or remove(). The list's reference moves along with the item and is dropped after
  // ready().
  std::vector<ProxyTimedItem*> due;
  pthread_mutex_lock(&lock);
  for (ListEntry<ProxyTimedItem*>* e = items.m_first; e;) {
    // Read before the entry may be removed below.
    ListEntry<ProxyTimedItem*>* next = e->m_next;
    if (e->m_item->count > 0) {
      --e->m_item->count;
    } else {
      due.push_back(e->m_item);
      items.removeNoLock(e);
    }
    e = next;
  }
  pthread_mutex_unlock(&lock);
  for (ProxyTimedItem* item : due) {
    // An item's failure must not end the timer of every other item.
    try {
      item->ready();
    } catch (...) {
      PXY_DEBUG(0xC8110000, "ProxyTimer: item %p failed in ready\n", static_cast<void*>(item));
    }
    if (Ldap::RefCounted* rc = counted(item)) rc->refCount().add(-1);
  }
}

void ProxyTimer::run() {
  PXY_SCOPE(0x61250500, this);
  PXY_DEBUG(0xC80B0000, "ProxyTimer: running\n");
  while (hostLetsProxyRun() && !stopping()) {
    pthread_mutex_lock(&lock);
    while (!items.m_first && !stopping()) pthread_cond_wait(&notEmpty, &lock);
    pthread_mutex_unlock(&lock);
    if (stopping() || !hostLetsProxyRun()) break;
    checkItems();

    timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += m_tickMillis / 1000;
    // With a tick of 1500 ms and a clock at 0.7 s, the nanoseconds reach 1200000000, which is
    // carried into one more second and 200000000.
    until.tv_nsec += static_cast<long>(m_tickMillis % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
      until.tv_sec += 1;
      until.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&lock);
    // The deadline is absolute, so an early wake-up resumes the same wait and does not lengthen
    // the tick.
    while (!stopping() && pthread_cond_timedwait(&stopped, &lock, &until) != ETIMEDOUT) {
    }
    pthread_mutex_unlock(&lock);
  }
}

void ProxyTimer::wake() {
  pthread_mutex_lock(&lock);
  pthread_cond_broadcast(&notEmpty);
  pthread_cond_broadcast(&stopped);
  pthread_mutex_unlock(&lock);
}

}  // namespace ProxyBackend
