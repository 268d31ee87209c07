/*
 * ldap_queue.h - Ldap::Queue, the bounded first-in-first-out queue that
 * threads hand work items over with (the proxy's sender threads, the
 * replication agent's sender and receiver threads).
 *
 * A ring of fixed capacity (at most 30000 slots, at least 1), allocated once;
 * no operation allocates. Insertion and removal block or refuse at once as
 * the caller asks. The queue owns its ring, never the items: whoever removes
 * an item owns it, and items still held at destruction are left alone.
 *
 * Invariants (under the main mutex): 0 <= count <= capacity; when count > 0
 * the items are the slots from the read index to the write index, wrapping
 * from capacity - 1 to 0; write index == (read index + count - 1) mod
 * capacity once anything was inserted.
 *
 * Waiting inserters and waiting removers sleep on separate conditions, so a
 * wake-up always reaches a thread that can go on, whatever the number of
 * producers and consumers. The empty condition has a mutex of its own, so
 * waitEmpty() never holds the main mutex: the count is decremented before a
 * removal takes the empty mutex, and read under it, so the wake-up of the
 * removal that empties the queue cannot be missed. A put that comes between
 * that removal and its signal only delays the waiter until the queue is
 * empty again.
 *
 * The main mutex is recursive: a thread holding it may lock it again (the
 * predicate of testQueue may read size()), but must not block in enQueue or
 * deQueue while holding it more than once.
 *
 * Header template: every user compiles its own instances.
 */
#ifndef WEV_LDAP_QUEUE_H
#define WEV_LDAP_QUEUE_H

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <type_traits>

namespace Ldap {

template <typename T>
class Queue {
 public:
  static constexpr int kMaxCapacity = 30000;

  // Capacity min(size, 30000); a size below 1 gives capacity 1.
  explicit Queue(int size)
      : m_capacity(size < 1 ? 1 : (size > kMaxCapacity ? kMaxCapacity : size)) {
    m_items = new T[m_capacity];
    for (int i = 0; i < m_capacity; ++i) m_items[i] = unusedSlot();
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_lock, &attr);
    pthread_mutexattr_destroy(&attr);
    pthread_cond_init(&m_roomCond, nullptr);
    pthread_cond_init(&m_itemCond, nullptr);
    pthread_mutex_init(&m_emptyLock, nullptr);
    pthread_cond_init(&m_emptyCond, nullptr);
  }

  virtual ~Queue() {
    pthread_cond_destroy(&m_emptyCond);
    pthread_mutex_destroy(&m_emptyLock);
    pthread_cond_destroy(&m_itemCond);
    pthread_cond_destroy(&m_roomCond);
    pthread_mutex_destroy(&m_lock);
    delete[] m_items;
  }

  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // Appends item. On a full queue: false at once without wait, else waits
  // for room. True once the item is in.
  bool enQueue(const T& item, bool wait) {
    pthread_mutex_lock(&m_lock);
    while (m_count.load(std::memory_order_relaxed) == m_capacity) {
      if (!wait) {
        pthread_mutex_unlock(&m_lock);
        return false;
      }
      pthread_cond_wait(&m_roomCond, &m_lock);
    }
    m_tail = m_tail + 1 == m_capacity ? 0 : m_tail + 1;
    m_items[m_tail] = item;
    int count = m_count.load(std::memory_order_relaxed) + 1;
    m_count.store(count, std::memory_order_release);
    if (count > m_highWater) m_highWater = count;
    pthread_cond_signal(&m_itemCond);
    pthread_mutex_unlock(&m_lock);
    return true;
  }

  // Takes the oldest item into *out. On an empty queue: false at once
  // without wait, else waits for an item. True once an item was taken.
  bool deQueue(T* out, bool wait) {
    pthread_mutex_lock(&m_lock);
    while (m_count.load(std::memory_order_relaxed) == 0) {
      if (!wait) {
        pthread_mutex_unlock(&m_lock);
        return false;
      }
      pthread_cond_wait(&m_itemCond, &m_lock);
    }
    *out = m_items[m_head];
    m_head = m_head + 1 == m_capacity ? 0 : m_head + 1;
    m_count.store(m_count.load(std::memory_order_relaxed) - 1, std::memory_order_release);
    m_removed = true;
    pthread_cond_signal(&m_roomCond);
    pthread_mutex_unlock(&m_lock);

    pthread_mutex_lock(&m_emptyLock);
    if (m_count.load(std::memory_order_acquire) == 0) pthread_cond_broadcast(&m_emptyCond);
    pthread_mutex_unlock(&m_emptyLock);
    return true;
  }

  // True when predicate(item, q) holds for a held item q, tried from the
  // oldest to the newest; the walk stops at the first true. An empty queue
  // answers false without calling the predicate. Inserters and removers
  // wait while the walk runs. The last argument has no effect.
  template <typename Predicate>
  bool testQueue(T item, Predicate predicate, const bool = false) {
    pthread_mutex_lock(&m_lock);
    bool found = false;
    int count = m_count.load(std::memory_order_relaxed);
    for (int i = 0, slot = m_head; i < count && !found; ++i) {
      found = predicate(item, m_items[slot]);
      slot = slot + 1 == m_capacity ? 0 : slot + 1;
    }
    pthread_mutex_unlock(&m_lock);
    return found;
  }

  // Returns when the queue holds no item (at once when it is empty).
  void waitEmpty() {
    pthread_mutex_lock(&m_emptyLock);
    while (m_count.load(std::memory_order_acquire) != 0) pthread_cond_wait(&m_emptyCond, &m_emptyLock);
    pthread_mutex_unlock(&m_emptyLock);
  }

  // The number of items held, read under the main mutex.
  int size() {
    pthread_mutex_lock(&m_lock);
    int n = m_count.load(std::memory_order_relaxed);
    pthread_mutex_unlock(&m_lock);
    return n;
  }
  int capacity() const { return m_capacity; }
  // The largest count reached since construction.
  int highWater() {
    pthread_mutex_lock(&m_lock);
    int n = m_highWater;
    pthread_mutex_unlock(&m_lock);
    return n;
  }
  // True once any item was removed.
  bool removed() {
    pthread_mutex_lock(&m_lock);
    bool r = m_removed;
    pthread_mutex_unlock(&m_lock);
    return r;
  }

 private:
  // What an unused slot holds: all bits set for pointers and integers, so a
  // slot read by mistake stands out; a value-initialised T otherwise.
  static T unusedSlot() {
    if constexpr (std::is_pointer_v<T>)
      return reinterpret_cast<T>(~std::uintptr_t{0});
    else if constexpr (std::is_integral_v<T>)
      return static_cast<T>(~T{});
    else
      return T{};
  }

  T* m_items = nullptr;
  int m_head = 0;   // read index: the oldest item
  int m_tail = -1;  // write index: the newest item
  const int m_capacity;
  std::atomic<int> m_count{0};
  bool m_removed = false;
  int m_highWater = 0;
  pthread_mutex_t m_lock;        // recursive; guards the ring, indexes, count
  pthread_cond_t m_roomCond;     // inserters wait here while the queue is full
  pthread_cond_t m_itemCond;     // removers wait here while it is empty
  pthread_mutex_t m_emptyLock;   // guards the empty hand-off
  pthread_cond_t m_emptyCond;    // broadcast by the removal that empties it
};

}  // namespace Ldap

#endif  // WEV_LDAP_QUEUE_H
