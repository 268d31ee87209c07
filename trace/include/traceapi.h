/*
 * traceapi.h - the trace API every traced component calls (libtraceapi).
 *
 * A traced function builds one ldtr_function_local on its stack: it writes
 * the entry record when built and the exit record (with the return code
 * stored in `rc`) when destroyed. Text trace points test their bit of
 * trcEvents before they build a formatter or evaluate an argument:
 *
 *   long copyFile(...) {
 *     ldtr_function_local<0x3E020300, 33, 0x1000> scope(nullptr);
 *     if (trcEventsOn(0x4000000))
 *       ldtr_formater_local(scope.traceId(), 0x03400000, nullptr).debug(0xC8010000, "copyFile: %s", from);
 *     ...
 *     return scope.rc = rc;
 *   }
 *
 * With tracing off a trace point costs one load and one branch and never
 * enters the library. Also here: the scope guards AutoFree and AutoLock.
 * This interface is C++.
 */
#ifndef WEV_TRACE_TRACEAPI_H
#define WEV_TRACE_TRACEAPI_H

#include <pthread.h>
#include <stdarg.h>

#include "trace/include/trcbuf.h"

WEV_EXPORT void ldtr_init();
/* A record without data (entry records). */
WEV_EXPORT void ldtr_write(unsigned long word, unsigned long traceId, const void* object);
/* A text record formatted from fmt and args. */
WEV_EXPORT void ldtr_write(unsigned long word, unsigned long traceId, const void* object, const char* fmt,
                           va_list args);
WEV_EXPORT void ldtr_exit_errcode(unsigned long traceId, unsigned long exitKind, unsigned long entryMask, long rc,
                                  const void* object);
WEV_EXPORT void ldtr_cpp_exit(unsigned long traceId, unsigned long kind, unsigned long mask);
WEV_EXPORT void ldtr_cpp_exit(unsigned long traceId, unsigned long kind, unsigned long mask, const void* object);
/* A bounded formatter no operation here uses; 0 or an error code 1..9. */
WEV_EXPORT int safer_vsprintf(int size, char* dst, const char* fmt, va_list args);

/* Formatter of a trace point inside a scope. */
class WEV_EXPORT ldtr_formater_local {
 public:
  unsigned long traceId;
  unsigned long word;
  const void* object;
  ldtr_formater_local(unsigned long id, unsigned long recordWord, const void* obj)
      : traceId(id), word(recordWord), object(obj) {}
  void operator()(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void operator()(unsigned long point, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  /* Also hands the text to the debug log; the error level 0xC8110000 turns
     this formatter's kind into 7 (NON-FATAL_ERROR) for good. */
  void debug(unsigned long level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  void new_delete(const void* obj, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  void new_delete(unsigned long point, const void* obj, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
};

/* Formatter of code without a scope. */
class WEV_EXPORT ldtr_formater_global {
 public:
  unsigned long word;
  explicit ldtr_formater_global(unsigned long recordWord) : word(recordWord) {}
  void operator()(unsigned long traceId, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  void debug(unsigned long level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  void new_delete(unsigned long traceId, const void* obj, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
};

class WEV_EXPORT ldtr_function_global {
 public:
  ldtr_function_global();
};
WEV_EXPORT extern ldtr_function_global ldtr_fun;

/* The scope of one traced function: Id is its identifier 0xCCFFNN00,
   ExitKind 33 (entry mask 0x1000) or 43 (entry mask 0x10000). */
template <unsigned long Id, unsigned long ExitKind, unsigned long EntryMask>
class ldtr_function_local {
 public:
  long rc;             /* set before each return; 0 until then */
  const void* object;  /* this of a method, null for a free function */

  explicit ldtr_function_local(const void* obj = nullptr) : rc(0), object(obj) {
    if (trcEventsOn(EntryMask)) ldtr_write(0x03000000UL | ((ExitKind - 1) << 16), Id, obj);
  }
  ~ldtr_function_local() {
    if (trcEventsOn(EntryMask | (EntryMask << 1))) ldtr_exit_errcode(Id, ExitKind, EntryMask, rc, object);
  }
  ldtr_function_local(const ldtr_function_local&) = delete;
  ldtr_function_local& operator=(const ldtr_function_local&) = delete;

  static constexpr unsigned long traceId() { return Id; }
};

/* Owns a heap pointer with its free function; reads and replacements of
   the pointer are serialised. */
template <typename T>
class AutoFree {
 public:
  AutoFree(T* p, void (*freeFn)(void*)) : ptr_(p), free_(freeFn) { pthread_mutex_init(&mutex_, nullptr); }
  virtual ~AutoFree() {
    if (ptr_ && free_) free_(ptr_);
    pthread_mutex_destroy(&mutex_);
  }
  AutoFree(const AutoFree&) = delete;
  AutoFree& operator=(const AutoFree&) = delete;
  T* get() {
    pthread_mutex_lock(&mutex_);
    T* p = ptr_;
    pthread_mutex_unlock(&mutex_);
    return p;
  }
  /* Holds p instead, releasing the old pointer unless it is p. */
  void reset(T* p) {
    pthread_mutex_lock(&mutex_);
    T* old = ptr_;
    ptr_ = p;
    pthread_mutex_unlock(&mutex_);
    if (old && old != p && free_) free_(old);
  }

 private:
  T* ptr_;
  void (*free_)(void*);
  pthread_mutex_t mutex_;
};
extern template class WEV_EXPORT AutoFree<char>;

/* Unlocks a locked mutex when it goes out of scope. */
class WEV_EXPORT AutoLock {
 public:
  explicit AutoLock(pthread_mutex_t* locked) : mutex_(locked) {}
  virtual ~AutoLock();
  AutoLock(const AutoLock&) = delete;
  AutoLock& operator=(const AutoLock&) = delete;

 private:
  pthread_mutex_t* mutex_;
};

#endif /* WEV_TRACE_TRACEAPI_H */
