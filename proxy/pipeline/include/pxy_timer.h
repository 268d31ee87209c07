/*
 * pxy_timer.h - the proxy's process-wide timer: one thread with a one-second
 * tick that calls ready() on each timed item once its count has run out.
 *
 * add(item, n) queues the item with count n; every check counts each
 * queued item down by one, and fires (and forgets) those whose count was
 * already 0. So an item fires on the (n+1)th check after add, n to n+1
 * seconds later, and add(item, 0) fires at the next check. The connections
 * use it to schedule their reconnection attempts.
 *
 * A queued item that is reference-counted (also derives from
 * Ldap::RefCounted) is held by one reference from add until it has fired;
 * the timer gives that reference back by a decrement only and never deletes
 * an item. ready() runs on the timer thread with no timer lock held, so it
 * may add its own item again: the fired entry is already out of the list,
 * so the item is listed once.
 *
 * The list, the counts and the wait for work are guarded by the timer's one
 * mutex: add() from any thread and the count-down walk never overlap.
 */
#ifndef WEV_PROXY_PXY_TIMER_H
#define WEV_PROXY_PXY_TIMER_H

#include <pthread.h>

#include "platform/host/include/slap_list.h"
#include "proxy/pipeline/include/ldap_thread.h"

namespace ProxyBackend {

class ProxyTimedItem {
 public:
  virtual ~ProxyTimedItem() = default;
  // Called on the timer thread once the count has run out.
  virtual void ready() = 0;
  // Further checks before the item fires; set by ProxyTimer::add.
  int count = 0;
};

class ProxyTimer : public Ldap::Thread {
 public:
  // tickMillis: the pause between checks (1000 for the process-wide timer).
  explicit ProxyTimer(unsigned tickMillis = 1000);
  ~ProxyTimer() override;

  // The process-wide timer, made on the first call and never destroyed.
  static ProxyTimer& getInstance();

  void add(ProxyTimedItem& item, unsigned seconds);
  // Takes a queued item out before it fires (its reference goes back);
  // whether it was queued. For an owner about to release the item.
  bool remove(ProxyTimedItem& item);
  // One tick: count every queued item down, fire those that ran out.
  void checkItems();
  // Items queued now.
  unsigned queued();

  void run() override;

 protected:
  void wake() override;

 private:
  List<ProxyTimedItem*> items;
  pthread_mutex_t lock;
  pthread_cond_t notEmpty;  // an item was added, or the timer stops
  pthread_cond_t stopped;   // the timer stops (cuts the pause short)
  unsigned m_tickMillis;
};

}  // namespace ProxyBackend

#endif  // WEV_PROXY_PXY_TIMER_H
