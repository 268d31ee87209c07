// Checks of replication-configuration entries when they are written: the
// nesting of the replication classes (agreement under subentry under group
// under context), and the access-control settings a replication context
// must carry.
#include <string.h>
#include <strings.h>

#include "platform/host/include/srv_misc.h"
#include "platform/host/include/srvutil.h"
#include "store/access/include/acl.h"
#include "store/access/include/acl_tables.h"
#include "store/core/include/rdbm_debug.h"
#include "store/repltables/include/repl_tables.h"
#include "store/search/include/entry_cache.h"

namespace {

// Index k must sit under an entry of class k + 1.
const char* const kReplClasses[] = {"orv-replicationAgreement", "orv-replicasubentry", "orv-replicagroup",
                                    "orv-replicationcontext"};
// The catalog message of a misplaced entry of class k.
const int kMisplacedMessage[] = {8, 7, 6};

// Compares without regard to case; a missing attribute or an empty value list gives false.
bool has_value(const attr* a, const char* v) {
  for (struct berval** b = a ? a->a_vals : nullptr; b && *b; ++b)
    if ((*b)->bv_val && strcasecmp((*b)->bv_val, v) == 0) return true;
  return false;
}

// The first modification of name that adds or replaces: its first value,
// or null when there is none.
const char* first_setting(const attrstruct* mods, const char* name) {
  // The 0x80 bit is masked off before the comparison, so 0x81 is passed over as a delete just like
  // 1, while 0x82 counts as a replace. A setting without a value yields an empty string, which
  // keeps it apart from the null of no setting.
  for (const attrstruct* m = mods; m; m = m->next)
    if (m->name && strcasecmp(m->name, name) == 0 && (m->op & ~0x80) != 1) return m->value ? m->value : "";
  return nullptr;
}

}  // namespace

// Looks at the direct parent alone. Returns 0 when the place is right or the entry has none of the
// three nested classes, 1 without an objectclass, 19 when misplaced, and 32 or the cache's code
// when the parent can't be had.
int verify_repl_parent_objectclass(_Backend* be, _RDBMRequest* req, entry* e, int32_t parentEid) {
  if (parentEid == -1) return 0;
  attr* oc = e ? attr_find(e, "objectclass", 0, nullptr) : nullptr;
  if (!oc || !oc->a_vals || !oc->a_vals[0]) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - verify_repl_subentry_exists: no objectclass in entry.\n");
    return 1;
  }
  int k = -1;
  // The first value that matches decides. With orv-replicasubentry k is 1, so the parent must
  // carry class 2, orv-replicagroup, and message 7 reports a failure. Class 3, the context, is
  // left out of the search: it may sit under any parent.
  for (struct berval** v = oc->a_vals; *v && k < 0; ++v)
    for (int i = 0; i < 3 && k < 0; ++i)
      if ((*v)->bv_val && strcasecmp((*v)->bv_val, kReplClasses[i]) == 0) k = i;
  if (k < 0) return 0;
  entry* parent = nullptr;
  int rc = entry_cache_get_entry(static_cast<uint32_t>(parentEid), req, &parent, ENTRY_READ_LOCK);
  if (rc || !parent) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - verify_repl_parent_objectclass: dn_cache_dn2entry failed.\n");
    return rc ? rc : 32;
  }
  if (!has_value(attr_find(parent, "objectclass", 0, nullptr), kReplClasses[k + 1])) {
    slapi_printmessage(5, 2, kMisplacedMessage[k], e->e_dn ? e->e_dn : "");
    // Sets rc rather than returning, so that the parent's read lock is released below.
    rc = 19;
  }
  entry_cache_release_entry_lock(rdbm_info(be), static_cast<uint32_t>(parentEid), &parent, 0);
  return rc;
}

// Returns 0 to accept and 53 to refuse. A suffix of the backend is exempt, but the comparison is
// byte for byte, so dn must be written as be_suffix holds it.
int checkReplCtxtAcls(_Backend* be, const char* dn, attrstruct* restrList, accessrequestinfo* accessInfo) {
  for (char** s = be && dn ? be->be_suffix : nullptr; s && *s; ++s)
    if (strlen(*s) == strlen(dn) && memcmp(*s, dn, strlen(dn)) == 0) return 0;
  bool aclprop = false, ownerprop = false;
  if (restrList) {
    if (const char* v = first_setting(restrList, "ACLPROPAGATE")) {
      if (strcasecmp(v, "false") == 0) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - checkReplCtxtAcls:aclpropagate should be True!\n");
        return 53;
      }
      aclprop = true;
    }
    if (const char* v = first_setting(restrList, "OWNERPROPAGATE")) {
      if (strcasecmp(v, "false") == 0) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - checkReplCtxtAcls:ownerpropagate should be True!\n");
        return 53;
      }
      ownerprop = true;
    }
    // A request that sets this attribute is settled here, without reading stored values: anything
    // but "true" passes, and "true" passes only if the same request sets both propagation
    // attributes.
    if (const char* v = first_setting(restrList, "ORV-FILTERACLINHERIT")) {
      if (strcasecmp(v, "true") != 0) return 0;
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - checkReplCtxtAcls:orv-filterAclInherit should be False!\n");
      return aclprop && ownerprop ? 0 : 53;
    }
    if (aclprop && ownerprop) return 0;
  }
  accessrequestinfo* ari = nullptr;
  // The request left something open, so the stored settings decide; without accessInfo they can't
  // be read and the entry is refused. From here on failures set rc, so that ari is freed at the
  // end.
  if (!accessInfo || CreateAccessRequestStruct(&ari) != 0) return 53;
  ari->targeteid = accessInfo->targeteid;
  ari->req = accessInfo->req;
  ari->parenteid = accessInfo->parenteid;
  int rc = 0;
  if (GetExplicitAclAttributes(ari) != 0) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - checkReplCtxtAcls:GetExplicitAclAttributes failed!\n");
    rc = 53;
  } else if (ari->aclinfo->acltype == 1) {
    // A setting in the request outweighs the stored one, which counts only if explicit and 1. If
    // the request sets just ACLPROPAGATE, the owner side still needs ownerexplicit and ownerprop
    // at 1.
    const bool acl_ok = aclprop || (ari->aclexplicit == 1 && ari->aclinfo->aclprop == 1);
    const bool owner_ok = ownerprop || (ari->ownerexplicit == 1 && ari->ownerinfo->ownerprop == 1);
    if (!acl_ok || !owner_ok) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - checkReplCtxtAcls:the resulting non-filter acl attributes are invalid!\n");
      rc = 53;
    }
  } else if (ari->aclinfo->inherit != 1) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - checkReplCtxtAcls:the resulting filter acl attributes are invalid!\n");
    rc = 53;
  }
  FreeAccessRequestInfoStruct(ari);
  return rc;
}
