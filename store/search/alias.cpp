// alias.cpp - alias chains followed with loop detection.
#include "store/search/include/alias.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "platform/host/include/srvutil.h"
#include "store/core/include/rdbm_debug.h"
#include "store/search/include/dn_cache.h"
#include "store/search/include/eid_list.h"
#include "store/search/include/entry_cache.h"

// Follows a chain of alias entries, starting from a DN or from an alias entry the caller already
// holds, to the first entry that is not an alias. derefAlias looks up each DN with a read lock,
// asks isAliasObjectClass whether to go on, and takes the next DN from the alias's target
// attribute. The eids passed on the way are kept in a list, which is how a loop is noticed. The
// caller's eid is written only when the chain ends at a real entry.
int isAliasObjectClass(const entry* e) {
  attr* oc = e ? attr_find(e, "objectclass", 0, nullptr) : nullptr;
  if (!oc) return 0;
  if (value_find_short_list(oc, "aliasobject", 11) == 0) return 1;
  return value_find_short_list(oc, "alias", 5) == 0 ? 1 : 0;
}

int derefAlias(_RDBMRequest* req, const char* ndn, int* eid, char** matched, entry* aliasEntry) {
  int rc = 0;
  std::string current = ndn ? ndn : "";
  vec_base* visited = nullptr;
  char* lastMatched = nullptr;
  entry* e = aliasEntry;
  bool ours = false;  // a read lock this call took
  rdbminfo* ri = req ? rdbm_info(req->be) : nullptr;
  int id = -1;
  while (rc == 0) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "Checking for aliasness of %s ", current.c_str());
    if (!e) {
      free(lastMatched);
      lastMatched = nullptr;
      uint32_t found = DN_CACHE_NO_EID;
      rc = dn_cache_map_entry_locked(current.c_str(), &found, &e, &lastMatched, req, nullptr);
      id = static_cast<int>(found);
      if (rc) {
        e = nullptr;
        // The DN being followed does not exist, which is reported as an alias dereferencing
        // problem.
        if (rc == 32) rc = 36;
        break;
      }
      if (!e) {
        rc = 36;
        break;
      }
      ours = true;
      int alias = isAliasObjectClass(e);
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "Entry with eid %d is aliasObject: %d ", id, alias);
      if (!alias) {
        *eid = id;
        break;
      }
    } else {
      id = static_cast<int>(e->e_id);
    }
    // With A pointing to B and B to A, the list holds both when A comes up again, and the result
    // is 33, alias problem.
    if (visited && eidInList(visited->first.elements, static_cast<unsigned long>(id))) {
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "Alias %s already found in list ", current.c_str());
      rc = 33;
      break;
    }
    int arc = addToEidList(&visited, static_cast<unsigned long>(id), false, nullptr, 100);
    attr* target = attr_find(e, "aliasedobjectname", 0, nullptr);
    if (!target || !target->a_vals || !target->a_vals[0]) target = attr_find(e, "aliasedentryname", 0, nullptr);
    if (!target || !target->a_vals || !target->a_vals[0]) {
      rc = 16;
    } else {
      ldap_escDN* d = dn_normalize_esc(target->a_vals[0]->bv_val);
      if (!d || d->errcode) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - derefAlias: dn_normalize_esc() failed.");
        rc = 90;
      } else if (!d->udn) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - derefAlias: lDn->pcDNupper is null.");
        rc = 90;
      } else {
        current = d->udn;
      }
      if (d) free_ldap_escDN(&d);
    }
    if (rc == 0 && arc) rc = arc;
    // current already holds a copy of the target, so the entry can be let go before the next
    // lookup.
    if (ours) entry_cache_release_entry_lock(ri, static_cast<uint32_t>(id), nullptr, 0);
    ours = false;
    e = nullptr;
  }
  if (ours && e) entry_cache_release_entry_lock(ri, static_cast<uint32_t>(id), nullptr, 0);
  if (matched) {
    // The old string is freed and the new one becomes the caller's, so *matched must be null or
    // heap memory on entry.
    free(*matched);
    *matched = lastMatched;
  } else {
    free(lastMatched);
  }
  free_vec_base(&visited);
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "Alias Entry %s resolves to: %d", ndn ? ndn : "", rc == 0 ? *eid : -1);
  return rc;
}
