// tran_system.cpp - the process's table of open client transactions, its
// limit on their number, the last failure's text and the two counters.
#include "txn/include/tran_system.h"

#include <new>

#include "platform/host/include/host_connection.h"
#include "support/include/catmsg.h"
#include "txn/src/tran_internal.h"

namespace {

constexpr const char* kLimitText = "The number of transaction exceeds limit\n";
constexpr const char* kInternalText = "Internal error - exception thrown from map";

enum : unsigned long {
  kInitId = 0x3C040100,
  kInsertId = 0x3C040200,
  kRemoveId = 0x3C040300,
  kLockId = 0x3C040400,
  kUnlockId = 0x3C040500
};

// Catalog 0 messages of this system.
constexpr int kMsgTransactionLimit = 31;
constexpr int kMsgClass = 2;

}  // namespace

tran_system sys;
tran_system* transys = &sys;

namespace txn {
ThreadText& threadText() {
  static thread_local ThreadText t;
  return t;
}
}  // namespace txn

tran_system::tran_system() : err_(std::make_shared<const std::string>()) {}

tran_system::~tran_system() {
  if (initialised_) {
    pthread_mutex_destroy(&system_mutex_);
    pthread_mutex_destroy(&counter_mutex_);
  }
  err_.reset();
  table_.clear();
}

int tran_system::init() {
  ldtr_function_local<kInitId, 43, 0x10000> scope(this);
  // A second call finds the mutexes made (and possibly in use).
  if (initialised_) return scope.rc = 0;
  if (pthread_mutex_init(&system_mutex_, nullptr) != 0) {
    TXN_DEBUG(kInitId, "Error - tran_system::init: - Mutex initialization failed in file %s near line %d\n",
              __FILE__, __LINE__);
    return scope.rc = 1;
  }
  initialised_ = true;
  if (pthread_mutex_init(&counter_mutex_, nullptr) != 0) {
    TXN_DEBUG(kInitId, "Error - tran_system::init:  Mutex initialization failed in file %s near line %d\n",
              __FILE__, __LINE__);
    return scope.rc = 1;
  }
  return scope.rc = 0;
}

void tran_system::set_err(const char* text) {
  auto next = std::make_shared<const std::string>(text ? text : "");
  {
    std::lock_guard<std::mutex> hold(text_mutex_);
    err_.swap(next);
  }
  // The old text is released here, outside the lock, unless a reader still
  // holds it.
  txn::ThreadText& own = txn::threadText();
  try {
    own.text = text ? text : "";
  } catch (const std::bad_alloc&) {
    own.text.clear();
  }
  own.set = true;
}

std::shared_ptr<const std::string> tran_system::err() const {
  std::lock_guard<std::mutex> hold(text_mutex_);
  return err_;
}

void tran_system::replace_err(const char* text) {
  try {
    set_err(text);
  } catch (const std::bad_alloc&) {
    // Even the failure's text could not be made: the previous one stays.
  }
}

void tran_system::debug_error(unsigned long traceId, const char* fmt, const char* text, int line) {
  if (trcEventsOn(txn::kDebugEvents))
    ldtr_formater_local(traceId, txn::kDebugWord, this).debug(txn::kErrorLevel, fmt, text, __FILE__, line);
}

int tran_system::system_lock() {
  ldtr_function_local<kLockId, 43, 0x10000> scope(this);
  int rc = pthread_mutex_lock(&system_mutex_);
  if (rc != 0) {
    replace_err("pthread_mutex_lock failed!\n");
    debug_error(kLockId, "Error - tran_system::system_lock: %s in file %s near line %d\n",
                "pthread_mutex_lock failed!\n", __LINE__);
  }
  return scope.rc = rc;
}

int tran_system::system_unlock() {
  ldtr_function_local<kUnlockId, 43, 0x10000> scope(this);
  int rc = pthread_mutex_unlock(&system_mutex_);
  if (rc != 0) {
    replace_err("pthread_mutex_unlock failed!\n");
    debug_error(kUnlockId, "tran_system::system_unlock: %s in file %s near line %d\n",
                "pthread_mutex_unlock failed!\n", __LINE__);
  }
  return scope.rc = rc;
}

int tran_system::insert_tran(Connection* conn) {
  ldtr_function_local<kInsertId, 43, 0x10000> scope(this);
  // A failed lock is recorded by system_lock; the insertion goes on, as the
  // host relies on it.
  system_lock();
  int rc = 0;
  int32_t limit = 0;
  bool full = false;
  try {
    limit = maxnum.load();
    if (limit != 0 && table_.size() >= static_cast<size_t>(static_cast<uint32_t>(limit))) {
      set_err(kLimitText);
      full = true;
      rc = 4;
    } else {
      tran_id key(conn->c_connid);
      auto found = table_.find(key);
      if (found == table_.end()) {
        table_.emplace(key, tran_connection(conn));
      } else {
        std::string text = "Duplicate StartTransactions with ";
        text += conn->c_txn_id ? conn->c_txn_id : "";
        text += " issued";
        set_err(text.c_str());
        debug_error(kInsertId, "Error - tran_system::insert_tran: %s in file %s near line %d\n", text.c_str(),
                    __LINE__);
        rc = 68;
      }
    }
  } catch (...) {
    replace_err(kInternalText);
    debug_error(kInsertId, "Error - tran_system::insert_tran: %s in file %s near line %d\n", kInternalText,
                __LINE__);
    rc = 80;
  }
  system_unlock();
  if (full) {
    // Printed outside the system mutex: the catalog takes locks of its own.
    PrintMessage(0, kMsgClass, kMsgTransactionLimit, static_cast<int>(limit));
    TXN_DEBUG(kInsertId, "%s", kLimitText);
  }
  return scope.rc = rc;
}

int tran_system::remove_tran(int connid) {
  ldtr_function_local<kRemoveId, 43, 0x10000> scope(this);
  system_lock();
  int rc = 0;
  try {
    table_.erase(tran_id(connid));
  } catch (...) {
    replace_err(kInternalText);
    debug_error(kRemoveId, "Error - tran_system::remove_tran: %s in file %s near line %d\n", kInternalText,
                __LINE__);
    rc = 80;
  }
  system_unlock();
  return scope.rc = rc;
}

int tran_system::inc_requested() {
  pthread_mutex_lock(&counter_mutex_);
  int v = ++requested;
  pthread_mutex_unlock(&counter_mutex_);
  return v;
}

int tran_system::inc_completed() {
  pthread_mutex_lock(&counter_mutex_);
  int v = ++completed;
  pthread_mutex_unlock(&counter_mutex_);
  return v;
}

size_t tran_system::size() {
  pthread_mutex_lock(&system_mutex_);
  size_t n = table_.size();
  pthread_mutex_unlock(&system_mutex_);
  return n;
}

bool tran_system::contains(int connid) {
  pthread_mutex_lock(&system_mutex_);
  bool found = table_.count(tran_id(connid)) != 0;
  pthread_mutex_unlock(&system_mutex_);
  return found;
}
