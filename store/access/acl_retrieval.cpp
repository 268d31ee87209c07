// Loading the ACL and owners in force for an entry: through the caches
// when they are on, else from the tables; filter ACLs collected from the
// entry's source and its ancestors.
#include <limits.h>
#include <stdlib.h>

#include <initializer_list>

#include "platform/host/include/srvutil.h"
#include "store/access/include/acl_cache.h"
#include "store/access/include/acl_tables.h"
#include "store/core/include/rdbm_debug.h"
#include "support/include/catmsg.h"

namespace {

// Null stands for reading the tables directly: there is no request, no gat for its backend, or
// caching is switched off.
gatstruct* cachesOn(_RDBMRequest* req) {
  gatstruct* g = req ? rdbm_gat(req->be) : nullptr;
  return g && g->cache_on ? g : nullptr;
}

// A record with the subjects of work whose filter matches e (null when
// none matches); *rc gets a failure.
aclinfostruct* matching(const aclinfostruct* work, const entry* e, int* rc) {
  aclinfostruct* rec = nullptr;
  for (aclstruct* s = work->acls; s; s = s->next) {
    if (!s->filter) continue;
    filter* f = slapi_str2filter(s->filter);
    bool match = f && e && test_filter(e, f) == 0;
    filter_free(f);
    if (!match) continue;
    // The record is made only at the first match, so a null result with *rc still 0 means that
    // nothing matched, while a null result with *rc set means a failure.
    if (!rec) {
      if ((*rc = CreateAclInfoStruct(&rec)) != 0) return nullptr;
      rec->srceid = work->srceid;
      rec->acltype = work->acltype;
      rec->inherit = work->inherit;
    }
    for (permstruct* p = s->perms; p; p = p->next)
      if ((*rc = AddAclValue(s->dn, s->dntype, p->attrclass, p->grant, p->deny, &rec->acls, p->attrname, s->filter)) !=
          0) {
        FreeAclInfoStruct(rec);
        return nullptr;
      }
  }
  return rec;
}

// Loads the filter ACL rows of eid into *work (emptied first).
int loadFilterRows(aclinfostruct** work, _RDBMRequest* req, int eid) {
  FreeAclInfoList(work);
  int rc = CreateAclInfoStruct(work);
  if (rc) return rc;
  (*work)->acltype = 2;
  // GetAclInfo picks the filter table by the record's acltype, so the 2 has to be in place before
  // this call.
  return GetAclInfo(work, req, eid);
}

// Brings the records in ari up to date for targeteid and reloads only the part whose source
// changed. With held sources 7 and 7 and found sources 7 and 9, an ACL of type 1 stays and just
// the owner is read again; with type 2 and matchFilters the ACL is read again too.
int loadInForce(accessrequestinfo* ari, entry* e, bool matchFilters) {
  if (!ari || !ari->aclinfo || !ari->ownerinfo) return 0;
  _RDBMRequest* req = ari->req;
  int aclsrc = 0, ownsrc = 0, acltype = 0;
  int rc = GetSrcInfo(&aclsrc, &ownsrc, &acltype, ari->targeteid, req);
  if (rc) return rc;
  // Settled before any reset, while ownerinfo still shows the source it was loaded from.
  bool ownerDiffers = ownsrc != ari->ownerinfo->srceid;
  // Matched filter ACLs belong to the entry they were matched against:
  // another entry of the same source matches afresh.
  bool matched = acltype == 2 && matchFilters;
  if (aclsrc != ari->aclinfo->srceid || matched) {
    ResetAccessRequestStruct(ari, ownerDiffers ? ARI_RESET_ACL | ARI_RESET_OWNER : ARI_RESET_ACL);
    ari->aclinfo->acltype = acltype;
    rc = matched ? GetFilterAclInfo(&ari->aclinfo, req, aclsrc, e) : GetAclInfo(&ari->aclinfo, req, aclsrc);
    if (rc == 0 && ownerDiffers) rc = GetOwnerInfo(&ari->ownerinfo, req, ownsrc);
  } else if (ownerDiffers) {
    ResetAccessRequestStruct(ari, ARI_RESET_OWNER);
    rc = GetOwnerInfo(&ari->ownerinfo, req, ownsrc);
  }
  if (rc == 0) {
    // Worked out even when nothing was reloaded, because two entries can share a source: with
    // source 7, entry 7 holds its ACL explicitly and entry 12 inherits it.
    ari->aclexplicit = ari->aclinfo && ari->aclinfo->srceid == ari->targeteid ? 1 : 0;
    ari->ownerexplicit = ari->ownerinfo && ari->ownerinfo->srceid == ari->targeteid ? 1 : 0;
  }
  return rc;
}

}  // namespace

int GetSrcInfo(int* aclsrc, int* ownsrc, int* acltype, int eid, _RDBMRequest* req) {
  gatstruct* g = cachesOn(req);
  if (g) {
    // The cache calls take the owner source before the ACL source, the reverse of GetSrcTableInfo;
    // mixing up the two orders would silently exchange the sources.
    int rc = SourceCacheFindEntry(eid, ownsrc, aclsrc, acltype, g);
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "GetSrcInfo: Finding entry in sourceCache => %d\n", 0);
    // Code 32 means not found and is the only one that leads on to the tables; a hit or another
    // failure is returned at once.
    if (rc != 32) return rc;
  }
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "GetSrcInfo: Entry not found in source Cache - going  to db \n");
  // An entry without a row keeps the caller's values and is not cached:
  // a cached "no row" would outlive the row written for it later.
  int a = INT_MIN, o = INT_MIN, t = INT_MIN;
  int rc = GetSrcTableInfo(&a, &o, &t, eid, req);
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "GetSrcInfo: Retrieving source information from datbase => %d\n", 0);
  if (rc) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - GetSrcInfo: %d Getting Source Info failed rc = %d \n",
               static_cast<int>(pthread_self()), rc);
    return rc;
  }
  // INT_MIN still in a shows that no row was read. The callers here start from 0, so they go on
  // with source 0 and type 0, which is not the filter type.
  if (a == INT_MIN) return 0;
  *aclsrc = a;
  *ownsrc = o;
  *acltype = t;
  if (g) {
    rc = SourceCacheAddEntry(eid, o, a, t, g);
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "GetSrcInfo: Adding entry to source Cache=> %d\n", 0);
  }
  return rc;
}

namespace {

// The one pattern of the two loaders: the cache first, else the tables,
// and a copy of what was read into the cache.
template <typename T, typename Find, typename Load, typename Add>
int cachedLoad(T** info, _RDBMRequest* req, int srceid, const char* fn, const char* what, Find find, Load load,
               Add add) {
  if (!info || !*info) return 89;
  gatstruct* g = cachesOn(req);
  if (g) {
    int rc = find(srceid, info, g);
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "%s: Finding entry in %sCache => %d\n", fn, what, 0);
    if (rc != 32) return rc;
  }
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "%s: Entry not found in %s Cache - going  to db \n", fn, what);
  // load fills the caller's record in place. A failed read returns before the add below, so it
  // leaves nothing in the cache.
  int rc = load(*info);
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "%s: Retrieving %s information from datbase => %d\n", fn, what, 0);
  if (rc) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - %s: %d Getting %s Info failed rc = %d \n", fn,
               static_cast<int>(pthread_self()), what, rc);
    return rc;
  }
  if (g) {
    rc = add(srceid, *info, g);
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "%s: Adding entry to %s Cache=> %d\n", fn, what, 0);
  }
  return rc;
}

}  // namespace

int GetAclInfo(aclinfostruct** info, _RDBMRequest* req, int srceid) {
  return cachedLoad(
      info, req, srceid, "GetAclInfo", "acl", AclCacheFindEntry,
      [&](aclinfostruct* i) {
        // The type comes from the caller's record, as srceid alone does not tell which table to
        // read.
        return i->acltype == 2 ? GetFilterAclTableInfo(i, req, srceid) : GetAclTableInfo(i, req, srceid);
      },
      AclCacheAddEntry);
}

int GetOwnerInfo(ownerinfostruct** info, _RDBMRequest* req, int srceid) {
  return cachedLoad(
      info, req, srceid, "GetOwnerInfo", "owner", OwnerCacheFindEntry,
      [&](ownerinfostruct* i) { return GetOwnerTableInfo(i, req, srceid); }, OwnerCacheAddEntry);
}

// Builds the chain of matched records for e, from the source upwards. Each match is put in front,
// so matches at 12, 7 and 3, met in that order, end as 3, 7, 12. *chain is emptied first and gets
// a record even on failure, except when none can be created (90).
int GetFilterAclInfo(aclinfostruct** chain, _RDBMRequest* req, int srceid, entry* e) {
  FreeAclInfoList(chain);
  aclinfostruct* work = nullptr;
  aclinfostruct* built = nullptr;
  int rc = loadFilterRows(&work, req, srceid);
  if (rc == 0) {
    built = matching(work, e, &rc);
  }
  int inherit = work ? work->inherit : -1;
  // Upwards from the source while inheritance is not switched off.
  for (int eid = srceid; rc == 0 && inherit != 0;) {
    int parent = -1;
    rc = acl_parent_eid(req, eid, &parent);
    if (rc == 32) PrintMessage(2, 2, 56, "");
    // A parent of 0 or less ends the walk without an error; a failed lookup ends it too, and its
    // code becomes the result.
    if (rc || parent <= 0) break;
    eid = parent;
    int aclsrc = 0, ownsrc = 0, acltype = 0;
    rc = GetSrcInfo(&aclsrc, &ownsrc, &acltype, eid, req);
    if (rc || acltype != 2) continue;
    rc = loadFilterRows(&work, req, eid);
    if (rc) break;
    // Taken from the ancestor's rows whether or not a filter matches, so an ancestor that switches
    // inheritance off stops the walk even when it adds nothing itself.
    inherit = work->inherit;
    if (aclinfostruct* rec = matching(work, e, &rc)) {
      rec->chain = built;
      built = rec;
    }
  }
  // Nothing matched on the way up, so the default filter ACL of entry -2, written by
  // InitializeAclTables, applies. It is marked with inherit 0 if switched-off inheritance ended
  // the walk, so the caller sees that setting and not the default's.
  if (rc == 0 && !built) {
    rc = CreateAclInfoStruct(&built);
    if (rc == 0) {
      built->acltype = 2;
      rc = GetAclInfo(&built, req, -2);
      if (built && inherit == 0) built->inherit = 0;
    }
  }
  FreeAclInfoList(&work);
  // The request record always keeps an ACL information.
  if (!built && CreateAclInfoStruct(&built) != 0) return 90;
  *chain = built;
  return rc;
}

int GetEffectiveAclAttributes(accessrequestinfo* ari, entry* e) { return loadInForce(ari, e, true); }

int GetAclAttributes(accessrequestinfo* ari) { return loadInForce(ari, nullptr, false); }

// Loads only what the target holds itself. For an inherited ACL or owner it just clears the
// explicit flag and does not read the values.
int GetExplicitAclAttributes(accessrequestinfo* ari) {
  if (!ari || !ari->aclinfo || !ari->ownerinfo) return 0;
  int aclsrc = 0, ownsrc = 0, acltype = 0;
  int rc = GetSrcInfo(&aclsrc, &ownsrc, &acltype, ari->targeteid, ari->req);
  if (rc) return rc;
  ari->aclinfo->acltype = acltype;
  ari->aclexplicit = aclsrc == ari->targeteid ? 1 : 0;
  if (ari->aclexplicit) rc = GetAclInfo(&ari->aclinfo, ari->req, aclsrc);
  ari->ownerexplicit = ownsrc == ari->targeteid ? 1 : 0;
  if (rc == 0 && ari->ownerexplicit) rc = GetOwnerInfo(&ari->ownerinfo, ari->req, ownsrc);
  return rc;
}

int MergeEffectiveFilterAcls(aclinfostruct* chain, aclstruct** out) {
  for (aclinfostruct* r = chain; r; r = r->chain)
    for (aclstruct* s = r->acls; s; s = s->next)
      for (permstruct* p = s->perms; p; p = p->next) {
        int rc = AddAclValue(s->dn, s->dntype, p->attrclass, p->grant, p->deny, out, p->attrname, s->filter);
        if (rc) return rc;
      }
  return 0;
}

// Seeds the defaults under -1 (plain ACL and owner) and -2 (filter ACL). Each step runs only while
// rc is 0, so the first failure stops the rest and is returned.
int InitializeAclTables(_RDBMRequest* req) {
  int rc = AddToSrcTable(-1, -1, -1, 1, req);
  if (rc == 0) rc = AddToSrcTable(-2, -1, -2, 2, req);
  if (rc == 0) rc = CreateEntryInOwnerPropTable(-1, 1, req);
  if (rc == 0) rc = CreateOwnerDn(-1, "", ACL_DNTYPE_ACCESSID, req);
  if (rc == 0) rc = CreateEntryInAclPropTable(-1, 1, req);
  if (rc == 0) rc = CreateEntryInAclInheritTable(-2, 1, req);
  static const unsigned kClasses[] = {ACL_CLASS_NORMAL, ACL_CLASS_SYSTEM, ACL_CLASS_RESTRICTED};
  const int rsc = ACL_PERM_R | ACL_PERM_S | ACL_PERM_C;
  for (int eid : {-1, -2}) {
    aclstruct* acl = nullptr;
    const char* f = eid == -2 ? "(objectClass=*)" : nullptr;
    for (unsigned c : kClasses)
      if (rc == 0) rc = AddAclValue(ACL_DN_ANYBODY, ACL_DNTYPE_GROUP, c, rsc, 0, &acl, nullptr, f);
    // The three classes gather under one subject, so its permission list gives one insert per
    // class: six over both ids.
    for (permstruct* p = acl ? acl->perms : nullptr; p && rc == 0; p = p->next) rc = InsertAclEntry(eid, acl, p, req);
    FreeAclStruct(acl);
  }
  return rc;
}
