// tran_values.cpp - the transaction identifier and the raw values of the
// start and end operations: the response value is the identifier's bytes;
// the end request is a flag byte followed by the identifier.
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "platform/host/include/host_connection.h"
#include "support/include/strfmt.h"
#include "txn/include/tran_extop.h"
#include "txn/src/tran_internal.h"

namespace {
constexpr unsigned long kInfoLevel = 0xC8130000UL;
}

extern "C" {

char* get_tranid(Connection* conn) {
  txn::ArgScope<0x3C030700, 43> scope("conn=0x%p", static_cast<void*>(conn));
  if (!conn) return nullptr;
  char timestr[512];
  int n = wev_snprintf(timestr, sizeof timestr, "%ld", static_cast<long>(time(nullptr)));
  if (n < 0 || n >= static_cast<int>(sizeof timestr)) {
    TXN_DEBUG(scope.traceId(), "Error - get_tranid: wev_snprintf(timestr) failed rc=%d\n", n);
    return nullptr;
  }
  char portstr[64];
  n = wev_snprintf(portstr, sizeof portstr, "%d", conn->c_client_port);
  if (n < 0 || n >= static_cast<int>(sizeof portstr)) {
    TXN_DEBUG(scope.traceId(), "Error - get_tranid: wev_snprintf(portstr) failed rc=%d\n", n);
    return nullptr;
  }
  char* id = nullptr;
  if (wev_asprintf(&id, "%s%s%s", timestr, conn->c_client_ip ? conn->c_client_ip : "", portstr) < 0) {
    TXN_DEBUG(scope.traceId(), "Error - get_tranid: wev_asprintf(id) failed\n");
    free(id);
    return nullptr;
  }
  TXN_DEBUG_AT(scope.traceId(), kInfoLevel, "get_tranid <== id=[%s]\n", id ? id : "NULL");
  return id;
}

int createResultValue(const char* id, struct berval** value) {
  txn::ArgScope<0x3C030500, 43> scope("id=%s", id ? id : "NULL");
  *value = nullptr;
  size_t n = id ? strlen(id) : 0;
  auto* bv = static_cast<struct berval*>(calloc(1, sizeof(struct berval)));
  // Exactly the identifier's bytes: the value carries no terminator.
  char* bytes = static_cast<char*>(calloc(n ? n : 1, 1));
  if (!bv || !bytes) {
    TXN_DEBUG(scope.traceId(), "Error - calloc failed! in file %s near line %d\n", __FILE__, __LINE__);
    free(bv);
    free(bytes);
    return static_cast<int>(scope.rc = 90);
  }
  if (n) memcpy(bytes, id, n);
  bv->bv_val = bytes;
  bv->bv_len = static_cast<ber_len_t>(n);
  *value = bv;
  return 0;
}

int parseRequestValue(const struct berval* value, int* commit, char** id) {
  txn::ArgScope<0x3C030600, 43> scope("value=0x%p", static_cast<const void*>(value));
  *id = nullptr;
  *commit = 0;
  // Without its flag byte the request says neither what to do nor which
  // transaction: nothing outside the value is read.
  if (!value || !value->bv_val || value->bv_len < 1) return static_cast<int>(scope.rc = 2);
  *commit = value->bv_val[0] != 0 ? 1 : 0;
  char* text = static_cast<char*>(calloc(value->bv_len + 1, 1));
  if (!text) return static_cast<int>(scope.rc = 90);
  memcpy(text, value->bv_val + 1, value->bv_len - 1);
  *id = text;
  return 0;
}

}  // extern "C"
