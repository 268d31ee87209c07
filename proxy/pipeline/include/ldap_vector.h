/*
 * ldap_vector.h - Ldap::Vector, a growable array of pointers with its own
 * mutex, and Ldap::OutOfRangeException, which its index checks throw.
 *
 * The vector owns its slot array, never the elements: it stores, moves and
 * compares pointers and never copies or deletes what they point to. Slots
 * at and beyond the count are never read. A full vector grows by its grow
 * step (25 in every use), copying the array; it never shrinks by itself.
 *
 * Every operation holds the vector's mutex for its whole duration, growing
 * included, so two threads adding to a full vector cannot write past the
 * array. Reading size() and then operator[] per index takes the lock once
 * per call, so another thread's remove() can make a later index throw:
 * walk a shared vector with scan(), which holds the lock for the walk.
 *
 * Header template: every user compiles its own instances.
 */
#ifndef WEV_PROXY_LDAP_VECTOR_H
#define WEV_PROXY_LDAP_VECTOR_H

#include <pthread.h>
#include <string.h>

#include <type_traits>

#include "trace/include/traceapi.h"

namespace Ldap {

// The index that a vector operation refused.
class OutOfRangeException {
 public:
  explicit OutOfRangeException(unsigned index) : m_index(index) {}
  unsigned index() const { return m_index; }

 private:
  unsigned m_index;
};

template <typename T>
class Vector {
 public:
  static constexpr unsigned kDefaultCapacity = 25;
  static constexpr unsigned kNotFound = ~0u;

  // Capacity initial (25 when 0); a grow step below 1 counts as 25.
  explicit Vector(unsigned initial = kDefaultCapacity, int growBy = 25)
      : m_capacity(initial ? initial : kDefaultCapacity), m_growBy(growBy > 0 ? growBy : 25) {
    pthread_mutex_init(&m_lock, nullptr);
    m_items = new T[m_capacity]();
    m_ownsArray = true;
  }
  // Starts empty and becomes a shallow copy of source.
  Vector(const Vector& source) : m_capacity(0), m_growBy(source.m_growBy) {
    pthread_mutex_init(&m_lock, nullptr);
    _copy(source);
  }
  Vector& operator=(const Vector& source) {
    if (this != &source) _copy(source);
    return *this;
  }
  virtual ~Vector() {
    if (m_ownsArray) clear();
    pthread_mutex_destroy(&m_lock);
    if (m_ownsArray) delete[] m_items;
  }

  // Makes this vector a shallow copy of source (the pointers, not the
  // objects). Locks this vector, then source; source is not this vector.
  void _copy(const Vector& source) {
    pthread_mutex_lock(&m_lock);
    AutoLock mine(&m_lock);
    pthread_mutex_lock(&source.m_lock);
    AutoLock theirs(&source.m_lock);
    unsigned capacity = source.m_capacity ? source.m_capacity : kDefaultCapacity;
    T* items = new T[capacity]();
    for (unsigned i = 0; i < source.m_count; ++i) items[i] = source.m_items[i];
    if (m_ownsArray) delete[] m_items;
    m_items = items;
    m_ownsArray = true;
    m_capacity = capacity;
    m_count = source.m_count;
    m_growBy = source.m_growBy;
  }

  unsigned size() const {
    pthread_mutex_lock(&m_lock);
    AutoLock held(&m_lock);
    return m_count;
  }

  // The slot at i; OutOfRangeException(i) when i is not below the count.
  T& operator[](unsigned i) {
    pthread_mutex_lock(&m_lock);
    AutoLock held(&m_lock);
    if (i >= m_count) throw OutOfRangeException(i);
    return m_items[i];
  }

  void add(T item) {
    pthread_mutex_lock(&m_lock);
    AutoLock held(&m_lock);
    if (m_count == m_capacity) resizeLocked(m_capacity + m_growBy);
    m_items[m_count++] = item;
  }

  // Puts item before the element at i (i below the count, else
  // OutOfRangeException(i)); the later elements move up one place.
  void insert(unsigned i, T item) {
    pthread_mutex_lock(&m_lock);
    AutoLock held(&m_lock);
    if (i >= m_count) throw OutOfRangeException(i);
    if (m_count == m_capacity) resizeLocked(m_capacity + m_growBy);
    for (unsigned j = m_count; j > i; --j) m_items[j] = m_items[j - 1];
    m_items[i] = item;
    ++m_count;
  }

  // Takes the element at i out (it is not deleted); the later ones move
  // down. OutOfRangeException(i) when i is not below the count.
  void remove(unsigned i) {
    pthread_mutex_lock(&m_lock);
    AutoLock held(&m_lock);
    if (i >= m_count) throw OutOfRangeException(i);
    for (unsigned j = i + 1; j < m_count; ++j) m_items[j - 1] = m_items[j];
    --m_count;
    m_items[m_count] = T();
  }

  // Empties the vector; the elements are not deleted.
  void clear() {
    pthread_mutex_lock(&m_lock);
    AutoLock held(&m_lock);
    for (unsigned i = 0; i < m_capacity; ++i) m_items[i] = T();
    m_count = 0;
  }

  // The position of the first slot holding the same pointer, or kNotFound.
  unsigned find(const T& item) const {
    pthread_mutex_lock(&m_lock);
    AutoLock held(&m_lock);
    for (unsigned i = 0; i < m_count; ++i)
      if (m_items[i] == item) return i;
    return kNotFound;
  }

  // The position of the first string equal in content to s, or kNotFound
  // (vectors of texts only).
  unsigned _strFind(const char* s) const
    requires std::is_convertible_v<T, const char*>
  {
    pthread_mutex_lock(&m_lock);
    AutoLock held(&m_lock);
    for (unsigned i = 0; i < m_count; ++i)
      if (s && m_items[i] && strcmp(m_items[i], s) == 0) return i;
    return kNotFound;
  }

  // Calls visit(element) for each element from the first, under the lock,
  // until visit returns true; returns whether it did. visit must not use
  // this vector (its mutex is not recursive).
  template <typename Visit>
  bool scan(Visit visit) const {
    pthread_mutex_lock(&m_lock);
    AutoLock held(&m_lock);
    for (unsigned i = 0; i < m_count; ++i)
      if (visit(m_items[i])) return true;
    return false;
  }

  // Gives the vector n slots, keeping the first min(n, count) elements.
  void resize(unsigned n) {
    pthread_mutex_lock(&m_lock);
    AutoLock held(&m_lock);
    resizeLocked(n);
  }

  unsigned capacity() const {
    pthread_mutex_lock(&m_lock);
    AutoLock held(&m_lock);
    return m_capacity;
  }

 private:
  void resizeLocked(unsigned n) {
    if (n == m_capacity) return;
    T* items = new T[n]();
    unsigned keep = n < m_count ? n : m_count;
    for (unsigned i = 0; i < keep; ++i) items[i] = m_items[i];
    if (m_ownsArray) delete[] m_items;
    m_items = items;
    m_ownsArray = true;
    m_capacity = n;
    m_count = keep;
  }

  T* m_items = nullptr;
  unsigned m_capacity;
  unsigned m_count = 0;
  mutable pthread_mutex_t m_lock;
  int m_growBy;
  bool m_ownsArray = false;
};

}  // namespace Ldap

#endif  // WEV_PROXY_LDAP_VECTOR_H
