/*
 * host_refcount.h - the reference counting shared by the host's objects.
 *
 * Ldap::AtomicValue is a value changed only under its own mutex;
 * Ldap::RefCounted is the base of Operation and Connection; Ldap::RefPtr
 * holds one reference and deletes the object when it drops the last one,
 * on the dropping thread. Each class has one virtual operation, its
 * destructor. A destroyed counter reads -100, so a use after release shows.
 */
#ifndef WEV_STORE_HOST_REFCOUNT_H
#define WEV_STORE_HOST_REFCOUNT_H

#include <pthread.h>

#include <cstdint>

namespace Ldap {

class AtomicValue {
 public:
  explicit AtomicValue(int32_t v = 0) : value_(v) { pthread_mutex_init(&mutex_, nullptr); }
  AtomicValue(const AtomicValue&) = delete;
  AtomicValue& operator=(const AtomicValue&) = delete;
  virtual ~AtomicValue() {
    pthread_mutex_destroy(&mutex_);
    value_ = -100;
  }

  int32_t get() {
    lock();
    int32_t v = value_;
    unlock();
    return v;
  }
  void set(int32_t v) {
    lock();
    value_ = v;
    unlock();
  }
  // Adds d and returns the value before the change.
  int32_t add(int32_t d) {
    lock();
    int32_t before = value_;
    value_ += d;
    unlock();
    return before;
  }
  void lock() { pthread_mutex_lock(&mutex_); }
  void unlock() { pthread_mutex_unlock(&mutex_); }
  // Only under lock().
  int32_t& raw() { return value_; }
  // The value without locking, for a destroyed object's check.
  int32_t peek() const { return value_; }

 private:
  pthread_mutex_t mutex_;
  int32_t value_;
};

class RefCounted {
 public:
  RefCounted() : count_(0) {}
  virtual ~RefCounted() = default;  // count_'s destructor sets -100
  AtomicValue& refCount() { return count_; }

 private:
  AtomicValue count_;
};

// One counted reference. Taking a reference increments the count; dropping
// it decrements, and deletes the object when the count was 1 or less.
template <class T>
class RefPtr {
 public:
  RefPtr() = default;
  explicit RefPtr(T* p) { reset(p); }
  RefPtr(const RefPtr& o) { reset(o.ptr_); }
  RefPtr& operator=(const RefPtr& o) {
    if (this != &o) reset(o.ptr_);
    return *this;
  }
  virtual ~RefPtr() { release(); }

  void reset(T* p) {
    if (p) p->refCount().add(1);
    release();
    ptr_ = p;
  }
  void release() {
    if (!ptr_) return;
    T* p = ptr_;
    ptr_ = nullptr;
    p->refCount().lock();
    int32_t before = p->refCount().raw()--;
    p->refCount().unlock();
    if (before <= 1) delete p;
  }
  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

 private:
  T* ptr_ = nullptr;
};

}  // namespace Ldap

#endif  // WEV_STORE_HOST_REFCOUNT_H
