/*
 * tran_system.h - the class behind the transaction API (libtxn, C++).
 *
 * The process has one instance, `sys`, reached through the exported pointer
 * `transys`; every component outside libtxn uses tran_api.h instead.
 *
 * Invariants: the table holds at most one entry per connection identifier;
 * while maxnum is not 0, insert_tran never grows it past maxnum entries
 * (maxnum is compared as an unsigned number, so a negative one never
 * refuses). The system mutex guards the table; the text mutex guards the
 * error-text pointer and is taken inside the system mutex, never the other
 * way round, so that replacing the text never waits for a holder of the
 * system lock.
 */
#ifndef WEV_TXN_TRAN_SYSTEM_H
#define WEV_TXN_TRAN_SYSTEM_H

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "include/wev_export.h"

class Connection;

class tran_id {
 public:
  explicit tran_id(int32_t id = 0) : id_(id) {}
  tran_id(const tran_id&) = default;
  tran_id& operator=(const tran_id& other) {
    if (this != &other) id_ = other.id_;
    return *this;
  }
  ~tran_id() {}
  bool operator<(const tran_id& other) const { return id_ < other.id_; }
  int32_t value() const { return id_; }

 private:
  int32_t id_;
};

class tran_connection {
 public:
  explicit tran_connection(Connection* c = nullptr) : conn_(c) {}
  tran_connection(const tran_connection&) = default;
  tran_connection& operator=(const tran_connection& other) {
    if (this != &other) conn_ = other.conn_;
    return *this;
  }
  Connection* get() const { return conn_; }

 private:
  Connection* conn_;  // not owned, never read through here
};

class tran_system {
 public:
  tran_system();
  ~tran_system();
  tran_system(const tran_system&) = delete;
  tran_system& operator=(const tran_system&) = delete;

  int init();
  int insert_tran(Connection* conn);
  int remove_tran(int connid);
  int system_lock();
  int system_unlock();
  int inc_requested();
  int inc_completed();

  // The error text: replaced as a whole (a new immutable string); a reader
  // gets a reference that stays valid however often it is replaced.
  // set_err throws std::bad_alloc before it touches the old text.
  void set_err(const char* text);
  std::shared_ptr<const std::string> err() const;

  size_t size();  // open transactions (takes the system mutex)
  bool contains(int connid);

  // Limits and counters: plain values the API reads and writes without the
  // system mutex (atomics, so that those reads are defined).
  std::atomic<int32_t> maxop{5};
  std::atomic<int32_t> maxnum{20};
  std::atomic<long> tlimit{300};
  std::atomic<int32_t> requested{0};
  std::atomic<int32_t> completed{0};

 private:
  void replace_err(const char* text);  // set_err without a throw
  void debug_error(unsigned long traceId, const char* fmt, const char* text, int line);

  bool initialised_ = false;
  std::map<tran_id, tran_connection> table_;
  // Created statically so that a caller that never ran init still finds
  // working locks; init gives them their run-time creation all the same.
  pthread_mutex_t system_mutex_ = PTHREAD_MUTEX_INITIALIZER;
  mutable std::mutex text_mutex_;
  std::shared_ptr<const std::string> err_;
  pthread_mutex_t counter_mutex_ = PTHREAD_MUTEX_INITIALIZER;
};

extern "C" WEV_EXPORT tran_system* transys;

#endif /* WEV_TXN_TRAN_SYSTEM_H */
