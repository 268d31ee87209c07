// tran_api.cpp - the transaction API: plain C functions over the process's
// one transaction system, each traced at the API level.
#include "txn/include/tran_api.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>

#include "txn/include/tran_system.h"
#include "txn/src/tran_internal.h"

namespace {

template <unsigned long Id>
using ApiScope = ldtr_function_local<Id, 33, 0x1000>;

// The connection locks: a fixed set, chosen by the record's address.
constexpr size_t kConnLocks = 64;
std::mutex g_connLocks[kConnLocks];
std::mutex& connLock(Connection* conn) {
  return g_connLocks[(reinterpret_cast<uintptr_t>(conn) >> 4) % kConnLocks];
}

// Functions whose entry record carries their argument.
template <unsigned long Id>
using ArgScope = txn::ArgScope<Id, 33>;

}  // namespace

extern "C" {

int tran_api_system_init(void) {
  ApiScope<0x3C020100> scope;
  return scope.rc = transys->init();
}

int tran_api_create_transaction(Connection* conn) {
  ArgScope<0x3C020200> scope("conn 0x%p", static_cast<void*>(conn));
  if (!conn) return scope.rc = 89;
  return scope.rc = transys->insert_tran(conn);
}

int tran_api_delete_transaction(int connid) {
  ArgScope<0x3C020300> scope("conn id %d", connid);
  return scope.rc = transys->remove_tran(connid);
}

void tran_api_set_maxop(int maxop) {
  ArgScope<0x3C020400> scope("maxop %d", maxop);
  transys->maxop = maxop;
}

void tran_api_set_maxnum(int maxnum) {
  ArgScope<0x3C020500> scope("maxnum %d", maxnum);
  transys->maxnum = maxnum;
}

void tran_api_set_tlimit(long seconds) {
  ArgScope<0x3C020600> scope("tlimit %ld", seconds);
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
  ArgScope<0x3C020C00> scope("err: %s", text ? text : "");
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

void tran_api_conn_lock(Connection* conn) { connLock(conn).lock(); }
void tran_api_conn_unlock(Connection* conn) { connLock(conn).unlock(); }

int tran_api_get_requested(void) { return transys->requested.load(); }
int tran_api_get_completed(void) { return transys->completed.load(); }
int tran_api_inc_requested(void) { return transys->inc_requested(); }
int tran_api_inc_completed(void) { return transys->inc_completed(); }

tran_conn_node* tran_api_conn_list_new(Connection* conn) {
  ArgScope<0x3C020E00> scope("connection 0x%p", static_cast<void*>(conn));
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
  ArgScope<0x3C020F00> scope("List head 0x%p", static_cast<void*>(head));
  while (head) {
    tran_conn_node* next = head->next;
    std::free(head);
    head = next;
  }
}

int tran_api_conn_list_insert(tran_conn_node** head, tran_conn_node* node) {
  ArgScope<0x3C021000> scope("head 0x%p, node 0x%p", static_cast<void*>(head), static_cast<void*>(node));
  if (!head || !node) return scope.rc = -1;
  // Into an empty list the node goes as it is, its next field untouched.
  if (*head) node->next = *head;
  *head = node;
  return scope.rc = 0;
}

}  // extern "C"
