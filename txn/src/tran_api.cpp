// tran_api.cpp - the transaction API: plain C functions over the process's
// one transaction system, each traced at the API level.
#include "txn/include/tran_api.h"

#include <cstdlib>
#include <new>

#include "txn/include/tran_system.h"
#include "txn/src/tran_internal.h"

namespace {

template <unsigned long Id>
using ApiScope = ldtr_function_local<Id, 33, 0x1000>;

// The entry record carrying the function's argument.
void entryText(unsigned long id, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void entryText(unsigned long id, const char* fmt, ...) {
  if (!trcEventsOn(0x1000)) return;
  va_list args;
  va_start(args, fmt);
  ldtr_write(0x03200000UL, id, nullptr, fmt, args);
  va_end(args);
}

// Entry records with an argument are written by entryText; the scope then
// writes only the exit record.
template <unsigned long Id>
struct ExitScope {
  long rc = 0;
  ~ExitScope() {
    if (trcEventsOn(0x1000 | 0x2000)) ldtr_exit_errcode(Id, 33, 0x1000, rc, nullptr);
  }
};

}  // namespace

extern "C" {

int tran_api_system_init(void) {
  ApiScope<0x3C020100> scope;
  return scope.rc = transys->init();
}

int tran_api_create_transaction(Connection* conn) {
  entryText(0x3C020200, "conn 0x%p", static_cast<void*>(conn));
  ExitScope<0x3C020200> scope;
  if (!conn) return scope.rc = 89;
  return scope.rc = transys->insert_tran(conn);
}

int tran_api_delete_transaction(int connid) {
  entryText(0x3C020300, "conn id %d", connid);
  ExitScope<0x3C020300> scope;
  return scope.rc = transys->remove_tran(connid);
}

void tran_api_set_maxop(int maxop) {
  entryText(0x3C020400, "maxop %d", maxop);
  ExitScope<0x3C020400> scope;
  transys->maxop = maxop;
}

void tran_api_set_maxnum(int maxnum) {
  entryText(0x3C020500, "maxnum %d", maxnum);
  ExitScope<0x3C020500> scope;
  transys->maxnum = maxnum;
}

void tran_api_set_tlimit(long seconds) {
  entryText(0x3C020600, "tlimit %ld", seconds);
  ExitScope<0x3C020600> scope;
  transys->tlimit = seconds;
}

int tran_api_system_maxop(void) {
  ApiScope<0x3C020700> scope;
  return static_cast<int>(scope.rc = transys->maxop.load());
}

int tran_api_system_maxnum(void) {
  ApiScope<0x3C020800> scope;
  return static_cast<int>(scope.rc = transys->maxnum.load());
}

long tran_api_system_tlimit(void) {
  ApiScope<0x3C020900> scope;
  return scope.rc = transys->tlimit.load();
}

void tran_api_system_lock(void) {
  ApiScope<0x3C020A00> scope;
  transys->system_lock();
}

void tran_api_system_unlock(void) {
  ApiScope<0x3C020B00> scope;
  transys->system_unlock();
}

void tran_api_set_err(const char* text) {
  entryText(0x3C020C00, "err: %s", text ? text : "");
  ExitScope<0x3C020C00> scope;
  // No exception leaves a C function: without memory the old text stays.
  try {
    transys->set_err(text);
  } catch (const std::bad_alloc&) {
    TXN_DEBUG(0x3C020C00, "Error - tran_api_set_err: no memory for the error text in file %s near line %d\n",
              __FILE__, __LINE__);
  }
}

const char* tran_api_system_err(void) {
  ApiScope<0x3C021100> scope;
  // A copy per thread: the caller may read it however often another thread
  // replaces the text meanwhile.
  static thread_local std::string snapshot;
  try {
    snapshot = *transys->err();
  } catch (const std::bad_alloc&) {
    snapshot.clear();
  }
  return snapshot.c_str();
}

const char* tran_api_thread_err(void) {
  txn::ThreadText& own = txn::threadText();
  return own.set ? own.text.c_str() : "";
}

void tran_api_thread_err_clear(void) {
  txn::ThreadText& own = txn::threadText();
  own.set = false;
  own.text.clear();
}

int tran_api_get_requested(void) { return transys->requested.load(); }
int tran_api_get_completed(void) { return transys->completed.load(); }
int tran_api_inc_requested(void) { return transys->inc_requested(); }
int tran_api_inc_completed(void) { return transys->inc_completed(); }

tran_conn_node* tran_api_conn_list_new(Connection* conn) {
  entryText(0x3C020E00, "connection 0x%p", static_cast<void*>(conn));
  ExitScope<0x3C020E00> scope;
  auto* node = static_cast<tran_conn_node*>(std::calloc(1, sizeof(tran_conn_node)));
  if (!node) {
    TXN_DEBUG(0x3C020E00, "Error - calloc failed  in making a llist of transactions in file %s near line %d\n",
              __FILE__, __LINE__);
    return nullptr;
  }
  node->connection = conn;
  return node;
}

void tran_api_conn_list_delete(tran_conn_node* head) {
  entryText(0x3C020F00, "List head 0x%p", static_cast<void*>(head));
  ExitScope<0x3C020F00> scope;
  while (head) {
    tran_conn_node* next = head->next;
    std::free(head);
    head = next;
  }
}

int tran_api_conn_list_insert(tran_conn_node** head, tran_conn_node* node) {
  entryText(0x3C021000, "head 0x%p, node 0x%p", static_cast<void*>(head), static_cast<void*>(node));
  ExitScope<0x3C021000> scope;
  if (!head || !node) return scope.rc = -1;
  // Into an empty list the node goes as it is, its next field untouched.
  if (*head) node->next = *head;
  *head = node;
  return scope.rc = 0;
}

}  // extern "C"
