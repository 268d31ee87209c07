// slap_list.h - the host's list and scope-guard templates.
//
// List<T> is a doubly linked list of ListEntry nodes over a pointer type,
// with its own mutex and, for a waiting list (kind 1), a condition that an
// add to the empty list broadcasts. The "NoLock" forms expect the caller to
// hold m_lock (or to know no other thread uses the list). The list owns its
// nodes, never its items, except where clear(true) or deleteEntries() say
// so. AutoDelete<T> owns one object (or array) and deletes it when replaced
// or destroyed. Header templates: every user compiles its own instances.
#ifndef WEV_HOST_SLAP_LIST_H
#define WEV_HOST_SLAP_LIST_H

#include <pthread.h>

#include <new>

template <typename T>
class ListEntry {
 public:
  ListEntry() = default;
  explicit ListEntry(T item) : m_item(item) {}
  virtual ~ListEntry() {}
  T m_item = nullptr;
  ListEntry* m_next = nullptr;
  ListEntry* m_prev = nullptr;
};

template <typename T>
class AutoDelete {
 public:
  explicit AutoDelete(T* p = nullptr, bool isArray = false) : m_ptr(p), m_isArray(isArray) {
    pthread_mutex_init(&m_lock, nullptr);
  }
  virtual ~AutoDelete() {
    release();
    pthread_mutex_destroy(&m_lock);
  }
  AutoDelete(const AutoDelete&) = delete;
  AutoDelete& operator=(const AutoDelete&) = delete;

  void reset(T* p) {
    pthread_mutex_lock(&m_lock);
    if (p != m_ptr) {
      release();
      m_ptr = p;
    }
    pthread_mutex_unlock(&m_lock);
  }
  T* get() {
    pthread_mutex_lock(&m_lock);
    T* p = m_ptr;
    pthread_mutex_unlock(&m_lock);
    return p;
  }
  // Gives the object up without deleting it.
  T* take() {
    pthread_mutex_lock(&m_lock);
    T* p = m_ptr;
    m_ptr = nullptr;
    pthread_mutex_unlock(&m_lock);
    return p;
  }

 private:
  void release() {
    if (!m_ptr) return;
    if (m_isArray)
      delete[] m_ptr;
    else
      delete m_ptr;
    m_ptr = nullptr;
  }
  T* m_ptr;
  pthread_mutex_t m_lock;
  bool m_isArray;
};

template <typename T>
class List {
 public:
  using Entry = ListEntry<T>;

  explicit List(int kind = 0, bool flag = false) : m_waitable(kind == 1), m_flag(flag) { makeLocks(); }
  virtual ~List() {
    clear(false);
    destroyLocks();
  }
  List(const List&) = delete;
  List& operator=(const List&) = delete;

  // Empties the list (nodes only) and makes its mutex and condition again.
  void init() {
    clear(false);
    destroyLocks();
    makeLocks();
  }

  int add(T item) {
    pthread_mutex_lock(&m_lock);
    int rc = addNoLock(item);
    pthread_mutex_unlock(&m_lock);
    return rc;
  }
  // 0, or 90 when no node could be had (the list is unchanged).
  int addNoLock(T item) {
    Entry* e = new (std::nothrow) Entry(item);
    if (!e) return 90;
    if (m_last) {
      m_last->m_next = e;
      e->m_prev = m_last;
      m_last = e;
    } else {
      m_first = m_last = e;
      if (m_waitable) pthread_cond_broadcast(&m_cond);
    }
    return 0;
  }

  int remove(Entry* e) {
    pthread_mutex_lock(&m_lock);
    int rc = removeNoLock(e);
    pthread_mutex_unlock(&m_lock);
    return rc;
  }
  // Unlinks and deletes the node, not its item. 32 for a null node.
  int removeNoLock(Entry* e) {
    if (!e) return 32;
    if (e->m_prev) e->m_prev->m_next = e->m_next;
    if (e->m_next) e->m_next->m_prev = e->m_prev;
    if (m_first == e) m_first = e->m_next;
    if (m_last == e) m_last = e->m_prev;
    delete e;
    return 0;
  }

  T pop_top() {
    pthread_mutex_lock(&m_lock);
    T item = pop_topNoLock();
    pthread_mutex_unlock(&m_lock);
    return item;
  }
  // The oldest item, removed; an empty waiting list waits (the caller holds
  // m_lock), an empty plain list gives null.
  T pop_topNoLock() {
    while (!m_first) {
      if (!m_waitable) return nullptr;
      pthread_cond_wait(&m_cond, &m_lock);
    }
    Entry* e = m_first;
    m_first = e->m_next;
    if (m_first)
      m_first->m_prev = nullptr;
    else
      m_last = nullptr;
    T item = e->m_item;
    delete e;
    return item;
  }

  // Deletes every node, and with deleteItems every non-null item. No lock.
  void clear(bool deleteItems) {
    for (Entry* e = m_first; e;) {
      Entry* n = e->m_next;
      if (deleteItems && e->m_item) delete e->m_item;
      delete e;
      e = n;
    }
    m_first = m_last = nullptr;
  }
  unsigned countEntries() const {
    unsigned n = 0;
    for (Entry* e = m_first; e; e = e->m_next) ++n;
    return n;
  }
  // Deletes every non-null item; the nodes keep their (now stale) pointers.
  void deleteEntries() {
    for (Entry* e = m_first; e; e = e->m_next)
      if (e->m_item) delete e->m_item;
  }

  Entry* m_first = nullptr;
  Entry* m_last = nullptr;
  pthread_mutex_t m_lock;
  pthread_mutexattr_t m_lockAttr;
  pthread_cond_t m_cond;
  bool m_waitable;

 private:
  void makeLocks() {
    pthread_mutexattr_init(&m_lockAttr);
    pthread_mutex_init(&m_lock, &m_lockAttr);
    if (m_waitable) pthread_cond_init(&m_cond, nullptr);
  }
  void destroyLocks() {
    if (m_waitable) pthread_cond_destroy(&m_cond);
    pthread_mutex_destroy(&m_lock);
    pthread_mutexattr_destroy(&m_lockAttr);
  }
  bool m_flag;
};

#endif  // WEV_HOST_SLAP_LIST_H
