// pblock_call.h - one request's parameter block for the proxy back end's
// entry points, as the host fills it: back end, connection, a fresh
// operation, and the slots a test sets.
#ifndef WEV_PROXY_BACKEND_TESTS_PBLOCK_CALL_H
#define WEV_PROXY_BACKEND_TESTS_PBLOCK_CALL_H

#include <stdlib.h>

#include <memory>
#include <vector>

#include "platform/host/include/host_connection.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/srvutil.h"
#include "platform/host/include/host_operation.h"

namespace pxytest {

struct PbCall {
  PbCall(_Backend* be, Connection* conn) : op(new Operation) {
    pb = slapi_pblock_new();
    slapi_pblock_set(pb, SLAPI_BACKEND, be);
    slapi_pblock_set(pb, SLAPI_CONNECTION, conn);
    slapi_pblock_set(pb, SLAPI_OPERATION, op.get());
  }
  ~PbCall() {
    // A requester DN the entry point put there is the host's to free.
    char* who = nullptr;
    if (ownsRequester && slapi_pblock_get(pb, SLAPI_CONN_DN, &who) == 0) free(who);
    slapi_pblock_destroy(pb);
    free_ldap_escDN(&esc);
  }
  PbCall(const PbCall&) = delete;
  PbCall& operator=(const PbCall&) = delete;

  void setInt(int slot, int v) {
    ints.push_back(std::make_unique<int>(v));
    slapi_pblock_set(pb, slot, ints.back().get());
  }
  // The target as the host gives it: its parse, and its normal form.
  void setDn(const char* dn) {
    esc = dn_normalize_esc(dn);
    slapi_pblock_set(pb, SLAPI_TARGET_ESCDN, esc);
    slapi_pblock_set(pb, SLAPI_TARGET_DN, esc && esc->ndn ? esc->ndn : const_cast<char*>(dn));
  }

  Ldap::RefPtr<Operation> op;
  slapi_pblock* pb;
  ldap_escDN* esc = nullptr;
  bool ownsRequester = true;  // false when the test set slot 143 itself
  std::vector<std::unique_ptr<int>> ints;
};

}  // namespace pxytest

#endif  // WEV_PROXY_BACKEND_TESTS_PBLOCK_CALL_H
