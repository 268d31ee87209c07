// The simplest forms of what compare calls in the group code
// (compare_bind.h). Each is weak: the file that carries the full code
// defines the same name.
#include <stdlib.h>
#include <string.h>

#include "platform/host/include/srvutil.h"
#include "store/core/include/dbx.h"
#include "store/search/include/compare_bind.h"
#include "store/search/include/dn_cache.h"
#include "store/search/include/search_core.h"
#include "store/search/include/entry_reads.h"
#include "store/update/include/group_sets.h"

#define RDBM_PENDING __attribute__((weak))

// The group's values of the attribute read from its table into a copy of
// the entry, then looked for.
RDBM_PENDING int rdbm_compare_member(_RDBMRequest* req, char* ndn, asyntaxinfo* info, berval* value) {
  uint32_t eid = 0;
  entry* e = nullptr;
  char* matched = nullptr;
  rdbminfo* ri = rdbm_info(req->be);
  int rc = dn_cache_map_entry_locked(ndn, &eid, &e, &matched, req, nullptr);
  free(matched);
  if (rc || !e) return rc ? rc : 32;
  entry* copy = entry_dup(e, ri);
  entry_cache_release_entry_lock(ri, eid, &e, 0);
  if (!copy) return RDBM_LDAP_NO_MEMORY;
  connection_entry* ce = request_connection(req);
  SQLHDBC hdbc = ce ? ce->hdbc : SQL_NULL_HDBC;
  allOpStruct* a = ce ? ce->allOpInfo : nullptr;
  updateStruct* u = ce ? ce->updateInfo : nullptr;
  int found = 0;
  const char* type = info->asi_names[0];
  rc = ce ? GetAdditionalValues(req, &hdbc, &a, &u, copy, type, static_cast<int>(eid), 0, &found, 0) : DBX_ERROR;
  if (dbx_ok(rc) || rc == DBX_NO_DATA) {
    attr* at = attr_find(copy, type, 0, nullptr);
    rc = at && value_find(at, value, static_cast<int>(info->asi_syntax), 1) == 0 ? 6 : 5;
  } else {
    rc = rc < 0 ? dbx_to_ldap(rc) : rc;
  }
  entry_free(copy);
  return rc;
}

// Nested and dynamic membership is the group code's; until it is there
// the question is refused rather than answered wrongly.
RDBM_PENDING int rdbm_compare_allMembers(_RDBMRequest*, char*, char*) {
  return RDBM_LDAP_UNWILLING_TO_PERFORM;
}
RDBM_PENDING int rdbm_compare_allGroups(_RDBMRequest*, char*, char*) {
  return RDBM_LDAP_UNWILLING_TO_PERFORM;
}
