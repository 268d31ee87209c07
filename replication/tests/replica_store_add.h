// replica_store_add.h - one add through the store as the host hands it
// over, for the tests that watch what the store's add does with the
// replication hooks.
#ifndef WEV_REPLICATION_TESTS_REPLICA_STORE_ADD_H
#define WEV_REPLICATION_TESTS_REPLICA_STORE_ADD_H

#include <gtest/gtest.h>

#include <string>

#include "platform/host/include/plugapi.h"
#include "platform/host/include/srvutil.h"
#include "platform/host/include/host_operation.h"

// The store's add of the LDIF entry for the operation on the connection,
// with the request controls when given: the store's result.
inline int storeAdd(_Backend* be, Connection* conn, Operation* op, const std::string& ldif,
                    LDAPControl** ctrls = nullptr) {
  entry* e = str2entry(ldif.c_str(), 0, 0);
  EXPECT_NE(e, nullptr) << ldif;
  if (!e) return -1;
  int mdsa = 0;
  slapi_pblock* pb = slapi_pblock_new();
  slapi_pblock_set(pb, SLAPI_BACKEND, be);
  slapi_pblock_set(pb, SLAPI_CONNECTION, conn);
  slapi_pblock_set(pb, SLAPI_OPERATION, op);
  slapi_pblock_set(pb, SLAPI_ADD_ENTRY, e);
  slapi_pblock_set(pb, SLAPI_TARGET_DN, e->e_ndn);
  slapi_pblock_set(pb, SLAPI_REQCONTROLS, ctrls);
  slapi_pblock_set(pb, SLAPI_MANAGEDSAIT, &mdsa);
  slapi_set_thread_backend(be);
  const int rc = be->be_add(pb);
  slapi_set_thread_backend(nullptr);
  slapi_pblock_destroy(pb);
  entry_free(e);
  return rc;
}

#endif
