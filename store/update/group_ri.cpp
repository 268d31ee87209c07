// group_ri.cpp - group entries taken for update, with the flags that say
// their member values wait in the tables.
#include "store/update/include/group_ri.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/srvutil.h"
#include "store/core/include/codepage.h"
#include "store/core/include/dbx.h"
#include "store/core/include/rdbm_debug.h"
#include "store/core/include/tables.h"
#include "store/search/include/dn_cache.h"
#include "store/search/include/entry_cache.h"
#include "store/update/include/group_sets.h"
#include "store/update/include/ordered_mods.h"

// Hands out a group entry locked for writing, after checking the tables for member values the
// entry itself does not show. GetGroupEntry first requests the group's state in the DN cache by
// name, then fetches the entry by EID, and last passes it to refresh_member_flags. That step acts
// on entries with one of the listed group classes, and asks the database about member and
// uniquemember only where the entry lacks the attribute. Entries of other classes pass through
// with 0.
int refresh_member_flags(_RDBMRequest* req, entry* e) {
  if (!req || !req->hdbc_entry || !e) return 0;
  static const char* const kGroupClasses[] = {"groupOfNames", "accessGroup", "accessRole", "orv-staticGroup",
                                              "orv-globalAdminGroup", "orv-proxyGroup", "groupOfUniqueNames"};
  bool group = false;
  if (attr* oc = attr_find(e, "objectclass", 1, nullptr))
    for (berval** v = oc->a_vals; v && *v && !group; ++v)
      for (const char* c : kGroupClasses)
        if (strcasecmp((*v)->bv_val, c) == 0) group = true;
  if (!group) return 0;
  for (const char* type : {"member", "uniquemember"}) {
    if (attr_find(e, type, 1, nullptr)) continue;
    asyntaxinfo* info = attr_get_info(type);
    if (!info) continue;
    int rc = SetMemberFlagFromDB(req->hdbc_entry->hdbc, e, type, info);
    if (rc == 32 || rc == 16) rc = 0;  // no table yet: no rows
    if (rc) return rc;
  }
  return 0;
}

int GetGroupEntry(entry** out, int eid, _RDBMRequest* req, char* dn) {
  *out = nullptr;
  uint32_t id = static_cast<uint32_t>(eid);
  std::string name = dn ? dn : "";
  int rc = 32;
  // The first pass tries the caller's DN. Only a 32 leads to a second pass, which reads the DN
  // from the EID, so a name that no longer matches does not fail the call. Without a name, both
  // passes start from the EID.
  for (int pass = 0; pass < 2 && rc == 32; ++pass) {
    if (name.empty() || pass == 1) {
      char* found = nullptr;
      if (entry_cache_get_dn_by_eid(id, req, &found, true)) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - GetGroupEntry: entry_cache_get_dn_by_eid() failed.\n");
        free(found);
        return 32;
      }
      if (!found) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - GetGroupEntry: Out of memeory\n");
        return RDBM_LDAP_NO_MEMORY;
      }
      name = found;
      free(found);
    }
    rc = dn_cache_request_group_state(name.c_str(), &id, req);
  }
  if (rc) return rc;
  EntryCacheOptions opts;
  opts.normalise = true;
  opts.backend = rdbm_info(req->be);
  rc = entry_cache_get_entry(id, req, out, ENTRY_WRITE_LOCK, opts);
  // The entry is not released here: on success the caller receives it with the write lock still
  // held.
  if (rc == 0) rc = refresh_member_flags(req, *out);
  return rc;
}
