// The access test hook (be_test_authority): whether the requester of an
// operation could write attributes of an entry (8) or add below it (16)
// under the store's access control, without doing either.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "platform/host/include/host_connection.h"
#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/srvutil.h"
#include "store/access/include/acl.h"
#include "store/access/include/acl_eval.h"
#include "store/core/include/dbx.h"
#include "platform/host/include/host_operation.h"
#include "store/core/include/pool.h"
#include "store/core/include/rdbm_debug.h"
#include "store/core/include/rdbm_slots.h"
#include "store/search/include/dn_cache.h"
#include "store/search/include/entry_cache.h"
#include "support/include/catmsg.h"

namespace {

enum { kWrite = 8, kAddBelow = 16 };

// The engine's negative answers as LDAP results.
int map_result(int rc, const char* dn) {
  if (rc >= 0) return rc;
  switch (rc) {
    case -4:
    case -3: PrintMessage(2, 2, 88, dn ? dn : ""); return 21;
    case -9: return 92;
    case -8:
    case -7: return 16;
    default: return 50;
  }
}

// The decision alone: the access-table upkeep that follows a granted
// update is not run, since nothing is updated.
int decide(rdbminfo* ri, accessrequestinfo* ari, int optype, attrstruct* attrs, entry* e) {
  const Operation* op = ari->req->op;
  const Connection* conn = ari->req->conn;
  const bool lock = !(op && op->o_txn) && !(conn && conn->c_acl_wr_locked);
  if (lock) _rdbm_rd_lock(&ri->acl_lock);
  int rc;
  if (optype == ACL_OP_ADD) {
    rc = CheckObjectOperationPermission(ri, ari, ACL_OP_ADD, e);
  } else {
    rc = CheckAttrAccess(ari, ACL_OP_MODIFY, nullptr, 1, e);
    if (rc == 0 && attrs) rc = CheckAttrAccess(ari, ACL_OP_MODIFY, attrs, 1, e);
  }
  if (lock) _rdbm_rd_unlock(&ri->acl_lock);
  return rc;
}

}  // namespace

int rdbm_test_auth(_Backend* be, Connection* conn, Operation* op, const char* dn, int kind, char** attrs) {
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "rdbm_test_auth: entering\n");
  const int optype = kind == kWrite ? ACL_OP_MODIFY : kind == kAddBelow ? ACL_OP_ADD : 0;
  if (!optype) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "rdbm_test_auth: unsupported operation specified.\n");
    return RDBM_LDAP_OTHER;
  }
  rdbminfo* ri = rdbm_info(be);
  if (!ri || !op || !dn) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "rdbm_test_auth: could not fill RDBMRequest.\n");
    return RDBM_LDAP_OTHER;
  }
  // A client transaction's own connection and work are used as they are;
  // otherwise the test takes a connection of its own, so that an update in
  // progress on the client connection is never rolled back by it.
  const bool inTxn = op->o_txn && conn && conn->hdbc_entry;
  _RDBMRequest req{be, conn, op, nullptr, 0};
  req.hdbc_entry = inTxn ? static_cast<connection_entry*>(conn->hdbc_entry) : getODBCConnectionForThread(ri, 1);
  if (!req.hdbc_entry) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "rdbm_test_auth: could not fill RDBMRequest.\n");
    return RDBM_LDAP_OTHER;
  }

  attrstruct* list = nullptr;
  for (char** a = attrs; a && *a; ++a) {
    asyntaxinfo* info = ldcf_api_attr_get_info(*a, 0);
    if (!info) continue;  // names the schema does not know are skipped
    const char* name = info->asi_names && info->asi_names[0] ? info->asi_names[0] : *a;
    AddAttribute(&list, name, nullptr, 0, static_cast<unsigned>(info->asi_access_class), info, 0);
  }

  int rc = 0;
  std::string ndn;
  if (ldap_escDN* n = dn_normalize_esc(dn)) {
    rc = n->errcode;
    ndn = n->ndn ? n->ndn : "";
    free_ldap_escDN(&n);
  } else {
    rc = RDBM_LDAP_NO_MEMORY;
  }
  uint32_t eid = 0;
  entry* e = nullptr;
  if (rc == 0) rc = dn_cache_map_entry_locked(ndn.c_str(), &eid, &e, nullptr, &req, &DnCacheOptions::Default());
  if (rc) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "rdbm_test_auth: could not lock entry in dn cache.\n");
  } else {
    accessrequestinfo* ari = nullptr;
    if (CreateAccessRequestStruct(&ari) != 0 || !ari) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "rdbm_test_auth: CreateAccessRequestStruct failed!\n");
      rc = RDBM_LDAP_NO_MEMORY;
    } else {
      set_access_req_info_vals(ari, op);
      ari->req = &req;
      ari->targeteid = ari->parenteid = static_cast<int>(eid);
      ari->targetdn = ndn.data();
      ari->entry_ = e;
      rc = map_result(decide(ri, ari, optype, list, e), ndn.c_str());
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "Access has been determined!! rc = %d ", rc);
      ari->targetdn = nullptr;
      FreeAccessRequestInfoStruct(ari);
    }
    entry_cache_release_entry_lock(ri, eid, &e, 0);
  }
  if (!inTxn) {
    DBXTransact(ri->henv, req.hdbc_entry->hdbc, SQL_ROLLBACK);  // nothing was written
    give_connection_back_to_pool(ri, req.hdbc_entry, nullptr, &req, rc);
  }
  FreeAttrStruct(list);
  return rc;
}
