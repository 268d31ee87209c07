// The matched DN of a noSuchObject answer as the requester may be told it.
#include "store/access/include/matched_dn.h"

#include <stdlib.h>
#include <string.h>

#include "store/access/include/acl.h"
#include "store/access/include/acl_eval.h"
#include "store/core/include/rdbm_debug.h"
#include "store/search/include/entry_reads.h"

void matched_dn_for_requester(_RDBMRequest* req, char** matched) {
  if (!matched || !*matched) return;
  char* ndn = *matched;
  *matched = nullptr;
  if (!*ndn || !req || !req->op || !req->hdbc_entry) {
    free(ndn);
    return;
  }
  // A copy of the row: the entry cache's copy may be locked by this very
  // update (or its transaction).
  entry* e = nullptr;
  int rc = dn_cache_dn2entry(req, ndn, nullptr, &e, 0, nullptr);
  free(ndn);
  if (rc || !e) {
    if (e) entry_free(e);
    return;
  }
  accessrequestinfo* ari = nullptr;
  if ((rc = CreateAccessRequestStruct(&ari)) == 0) {
    set_access_req_info_vals(ari, req->op);
    ari->req = req;
    ari->targeteid = static_cast<int>(e->e_id);
    ari->targetdn = e->e_ndn;
    ari->parenteid = -1;
    // The name is what a search as this requester would show of the entry.
    rc = ProcessAcls(ari, ACL_OP_SEARCH, nullptr, nullptr, e);
    FreeAccessRequestInfoStruct(ari);
  }
  if (rc == 0 && e->e_dn) *matched = strdup(e->e_dn);
  else if (rc) RDBM_DEBUG(RDBM_LEVEL_TRACE, "matched_dn_for_requester: the matched entry is not named, rc=%d\n", rc);
  entry_free(e);
}
