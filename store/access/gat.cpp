// The administrator table: built-in grants by kind of requester, the
// administrator DN, the ACL cache switch and the "ACLs exist" flag.
#include <stdlib.h>

#include <initializer_list>
#include <string.h>
#include <strings.h>

#include "platform/host/include/host_connection.h"
#include "platform/host/include/srvutil.h"
#include "store/access/include/acl_cache.h"
#include "platform/host/include/host_operation.h"
#include "store/core/include/rdbm.h"
#include "store/core/include/rdbm_debug.h"
#include "support/include/debuglog.h"

// Holds, for each back end, the permissions that follow from who is asking and answers requests
// from them. InitializeGat copies kRows into a linked list, sets up the three ACL caches and hangs
// the result on the back end's private block, where rdbm_gat finds it. AddToGAT then supplies the
// administrator DN, and SetACLinGAT removes the rows for ordinary requesters once the database has
// ACLs. CheckGATId turns a request into a kind and combines that kind's rows; it shares the
// table's mutex with SetACLinGAT, which unlinks rows.
char* ANYBODY_STR = nullptr;

namespace {

// By value, read 1, search 4 and compare 8 make 13; write brings it to 15. Add 16 and delete 32
// make 48.
constexpr int kRSC = ACL_PERM_R | ACL_PERM_S | ACL_PERM_C;
constexpr int kRWSC = kRSC | ACL_PERM_W;
constexpr int kAD = ACL_PERM_A | ACL_PERM_D;

// The built-in rows, in table order: subject kind, class, attribute and
// object permissions.
const struct {
  // A kind gets nothing from the table for a class it has no row for: GAT_OTHER has none for
  // sensitive or critical. GAT_ADMIN may write normal, sensitive, critical and restricted
  // attributes, but its system row lacks write.
  int kind, attrclass, attrperms, objperms;
} kRows[] = {
    {GAT_OTHER, ACL_CLASS_NORMAL, kRSC, 0},          {GAT_ADMIN, ACL_CLASS_OBJECT, 0, kAD},
    {GAT_ADMIN, ACL_CLASS_NORMAL, kRWSC, 0},         {GAT_ADMIN, ACL_CLASS_SENSITIVE, kRWSC, 0},
    {GAT_ADMIN, ACL_CLASS_CRITICAL, kRWSC, 0},       {GAT_ADMIN, ACL_CLASS_RESTRICTED, kRWSC, 0},
    {GAT_ADMIN, ACL_CLASS_SYSTEM, kRSC, 0},          {GAT_OTHER, ACL_CLASS_SYSTEM, kRSC, 0},
    {GAT_PRIVILEGED, ACL_CLASS_OBJECT, 0, kAD},      {GAT_PRIVILEGED, ACL_CLASS_NORMAL, kRWSC, 0},
    {GAT_PRIVILEGED, ACL_CLASS_SENSITIVE, kRWSC, 0}, {GAT_PRIVILEGED, ACL_CLASS_CRITICAL, kRWSC, 0},
    {GAT_PRIVILEGED, ACL_CLASS_RESTRICTED, kRWSC, 0}, {GAT_PRIVILEGED, ACL_CLASS_SYSTEM, kRWSC, 0},
    {GAT_CARRIED, ACL_CLASS_NONE, 0, kAD},           {GAT_CARRIED, ACL_CLASS_NORMAL, kRWSC, 0},
    {GAT_CARRIED, ACL_CLASS_SENSITIVE, kRWSC, 0},    {GAT_CARRIED, ACL_CLASS_CRITICAL, kRWSC, 0},
    {GAT_CARRIED, ACL_CLASS_RESTRICTED, kRWSC, 0},   {GAT_CARRIED, ACL_CLASS_SYSTEM, kRWSC, 0},
    {GAT_OTHER, ACL_CLASS_RESTRICTED, kRSC, 0},
};

void freeRows(gatrow* r) {
  while (r) {
    gatrow* next = r->next;
    free(r);
    r = next;
  }
}

void initCache(aclcache* c) {
  c->max_size = c->cur_size = 0;
  c->root = nullptr;
  c->head = c->tail = nullptr;
  pthread_mutex_init(&c->mutex, nullptr);
}

// Also used on a half-built table, whose list is terminated at every step. The caches are emptied
// before their mutexes are destroyed.
void freeGat(gatstruct* g) {
  if (!g) return;
  // The caches are emptied whether or not they were in use.
  InvalidateAllAclCaches(g);
  freeRows(g->rows);
  free(g->admin);
  for (aclcache* c : {&g->source_cache, &g->owner_cache, &g->acl_cache}) pthread_mutex_destroy(&c->mutex);
  pthread_mutex_destroy(&g->mutex);
  free(g);
}

// The requester's kind from the request's operation and bound DN.
int requesterKind(const gatstruct* g, const accessrequestinfo* ari) {
  const char* bound = ari ? ari->subjectdn : nullptr;
  // An exact, case-sensitive comparison, so both DNs must already be in the same normal form.
  bool isAdmin = g->admin && bound && strcmp(g->admin, bound) == 0;
  // Without an operation there are no flags, and the DN alone decides. With one, bit 0x4 makes an
  // administrator whatever the DN, while a DN match counts only if o_admin_group_mark is not 1.
  // The administrator test comes first, so an internal request that passes it gets the GAT_ADMIN
  // rows.
  Operation* op = ari && ari->req ? ari->req->op : nullptr;
  if (!op) return isAdmin ? GAT_ADMIN : GAT_OTHER;
  // The authority flags, the assumed-identity mark and the trusted-request
  // mark of the host's operation.
  if ((op->o_user_type & 0x4) || (op->o_admin_group_mark != 1 && isAdmin)) return GAT_ADMIN;
  // The server's own requests, and a configured master server's
  // replicated updates: the supplier decided on access already.
  if (op->o_internal == 1 || op->o_repl == 1) return GAT_PRIVILEGED;
  return GAT_OTHER;
}

}  // namespace

// Null before InitializeGat and after FreeGAT, so callers must test the result.
gatstruct* rdbm_gat(_Backend* be) {
  rdbminfo* ri = rdbm_info(be);
  return ri ? static_cast<gatstruct*>(ri->aclcache) : nullptr;
}

// The new table is attached to the back end only as the last step. A failure with 90 therefore
// leaves no table at all, the previous one having been freed at the start.
int InitializeGat(_Backend* be) {
  rdbminfo* ri = rdbm_info(be);
  if (!ri) return 89;
  FreeGAT(be);  // a second set-up replaces the first
  free(ANYBODY_STR);
  ANYBODY_STR = strdup(ACL_DN_ANYBODY);
  gatstruct* g = ANYBODY_STR ? static_cast<gatstruct*>(calloc(1, sizeof(gatstruct))) : nullptr;
  if (!g) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - InitializeGat: malloc for gat failed. Out of memory\n");
    free(ANYBODY_STR);
    ANYBODY_STR = nullptr;
    return 90;
  }
  pthread_mutex_init(&g->mutex, nullptr);
  for (aclcache* c : {&g->source_cache, &g->owner_cache, &g->acl_cache}) initCache(c);
  // The entry cache's limit is the default; ACLCACHESIZE, when set, replaces it below.
  setACLCacheMaxSize(g, ri->ecache.max_size);
  g->cache_on = 1;
  // Only the server uses the caches; the offline loaders run without.
  bool server = be->be_caller == BE_CALLER_SERVER;
  // Both arms give a heap string, as the free below needs. On the server an unset variable leaves
  // the cache on; NO in either case turns it off.
  char* off = server ? ldap_getenv("ACLCACHE") : strdup("NO");
  if (off && strcasecmp(off, "NO") == 0) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "Turning off acl cache \n");
    g->cache_on = 0;
  }
  free(off);
  char* size = server ? ldap_getenv("ACLCACHESIZE") : strdup("0");
  if (size) {
    // Text that is not a number reads as 0.
    int n = atoi(size);
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "Setting acl cache size to %d ", n < 0 ? 0 : n);
    setACLCacheMaxSize(g, n);
  }
  free(size);
  // The flag starts at 0 together with the GAT_OTHER rows; SetACLinGAT relies on this pairing when
  // it removes them on the change to 1.
  g->acls_in_db = 0;
  // Appending through a tail pointer keeps the order of kRows. Nodes come zeroed from calloc, so
  // the list ends in null after each step.
  gatrow** tail = &g->rows;
  for (const auto& r : kRows) {
    gatrow* n = static_cast<gatrow*>(calloc(1, sizeof(gatrow)));
    if (!n) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - InitializeGat: malloc for GAT entry failed. Out of memory\n");
      freeGat(g);
      free(ANYBODY_STR);
      ANYBODY_STR = nullptr;
      return 90;
    }
    n->kind = r.kind;
    n->attrclass = r.attrclass;
    n->attrperms = r.attrperms;
    n->objperms = r.objperms;
    *tail = n;
    tail = &n->next;
  }
  ri->aclcache = g;
  return 0;
}

void FreeGAT(_Backend* be) {
  rdbminfo* ri = rdbm_info(be);
  if (!ri) return;
  freeGat(static_cast<gatstruct*>(ri->aclcache));
  ri->aclcache = nullptr;
}

// A null DN is accepted and changes nothing. The copy is made before the old DN is freed, so
// running out of memory keeps the previous administrator.
int AddToGAT(char* dn, int type, _Backend* be) {
  if (!dn) return 0;
  if (type != 1) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "AddToGAT: Invalid type\n");
    return 1;
  }
  gatstruct* g = rdbm_gat(be);
  if (!g) return 1;
  char* copy = strdup(dn);
  if (!copy) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - AddToGAT: malloc for gat->admin failed. Out of memory\n");
    return 90;
  }
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "AddToGAT : %s of type : %d\n", dn, type);
  free(g->admin);
  g->admin = copy;
  return 0;
}

// Removal happens only on the change from 0 to 1 and is one-way: a later call with 0 resets the
// flag, but the rows return only through InitializeGat.
int SetACLinGAT(_Backend* be, int aclsInDatabase) {
  gatstruct* g = rdbm_gat(be);
  if (!g) return 0;
  pthread_mutex_lock(&g->mutex);
  if (g->acls_in_db == 0 && aclsInDatabase == 1) {
    // Explicit ACLs now decide for ordinary requesters.
    for (gatrow** p = &g->rows; *p;) {
      if ((*p)->kind == GAT_OTHER) {
        gatrow* gone = *p;
        *p = gone->next;
        free(gone);
      } else {
        // Advances only past a row that is kept; after a removal p already refers to the
        // successor. Working on the link itself lets the first row go without a special case.
        p = &(*p)->next;
      }
    }
  }
  g->acls_in_db = aclsInDatabase;
  pthread_mutex_unlock(&g->mutex);
  return 0;
}

// Returns 0 when granted. A refusal is 1 while the database has no ACLs and 2 once it has; a
// missing table also gives 2. *granted is added to, never cleared, so bits the caller passes in
// count towards the answer.
int CheckGATId(int requested, int classes, int* granted, accessrequestinfo* request) {
  _Backend* be = request && request->req ? request->req->be : nullptr;
  gatstruct* g = rdbm_gat(be);
  if (!g) return 2;
  int kind = requesterKind(g, request);
  pthread_mutex_lock(&g->mutex);
  int refusal = g->acls_in_db ? 2 : 1;
  int rc;
  if (classes == ACL_CLASS_OBJECT) {
    // For the object class *granted collects permission bits, from all rows of the kind whatever
    // their class. One shared bit is enough: add, 16, against 48 leaves 16, so the result is 0.
    int grant = 0;
    for (gatrow* r = g->rows; r; r = r->next)
      if (r->kind == kind) grant |= r->objperms;
    *granted |= grant;
    rc = (requested & *granted) ? 0 : refusal;
  } else {
    // False for GAT_OTHER once SetACLinGAT has removed its rows. If *granted came in as 0, the
    // answer is then the refusal.
    bool anyRow = false;
    int refused = 0;
    for (gatrow* r = g->rows; r; r = r->next) {
      if (r->kind != kind) continue;
      anyRow = true;
      if (!(r->attrclass & classes)) continue;
      // A class is granted only if its row covers every requested bit, and here *granted collects
      // classes. Example: an administrator asks for write, 2, on normal and system, 17. Normal
      // passes as 2 & ~15 is 0; system is refused as 2 & ~13 is 2, so the whole request is
      // refused.
      if (requested & ~r->attrperms) refused |= r->attrclass;
      else *granted |= r->attrclass;
      // Stops once each requested class is decided. A kind has at most one row per class, so later
      // rows could not change the outcome.
      if (((refused | *granted) & classes) == classes) break;
    }
    if (anyRow)
      rc = ((*granted & classes) == classes && !(refused & classes)) ? 0 : refusal;
    else
      rc = (requested & *granted) ? 0 : refusal;
  }
  pthread_mutex_unlock(&g->mutex);
  return rc;
}

// ---- Debug dumps ----

void DumpClassPerms(const permstruct* p) {
  if (!rdbm_dump_on()) return;
  RDBM_DEBUG(RDBM_LEVEL_DUMP, "Dumping Class Struct \n");
  for (; p; p = p->next)
    RDBM_DEBUG(RDBM_LEVEL_DUMP, "Class:%d with grantperm:%d,denyperm:%d\n", static_cast<int>(p->attrclass), p->grant,
               p->deny);
}

void DumpAclStruct(const aclstruct* a) {
  if (!rdbm_dump_on()) return;
  RDBM_DEBUG(RDBM_LEVEL_DUMP, "Dumping Acl Struct \n");
  for (; a; a = a->next) {
    RDBM_DEBUG(RDBM_LEVEL_DUMP, "Acl Dn : %s  type %d \n", a->dn, static_cast<int>(a->dntype));
    DumpClassPerms(a->perms);
  }
}

void DumpAttrStruct(const attrstruct* a) {
  if (!rdbm_dump_on()) return;
  RDBM_DEBUG(RDBM_LEVEL_DUMP, "Dumping Attr Struct \n");
  for (; a; a = a->next) {
    // The value may be null, which %s must not be given.
    RDBM_DEBUG(RDBM_LEVEL_DUMP, "Attr Type : %s \nAttrVal : %s \n", a->name, a->value ? a->value : "");
    DumpAclStruct(a->acl);
  }
}

void DumpAclInfoStruct(const aclinfostruct* a) {
  // The null test is needed because fields are read directly, whereas the list dumps simply loop
  // zero times.
  if (!rdbm_dump_on() || !a) return;
  RDBM_DEBUG(RDBM_LEVEL_DUMP, "Dumping AclInfo Struct for eid %d \n", a->srceid);
  RDBM_DEBUG(RDBM_LEVEL_DUMP, "Propagation Value : %d\n", a->aclprop);
  // Prints this record's own subjects; records linked through chain are not followed.
  DumpAclStruct(a->acls);
}

void DumpOwnerDnStruct(const ownerdnstruct* o) {
  if (!rdbm_dump_on()) return;
  RDBM_DEBUG(RDBM_LEVEL_DUMP, "Dumping OwnerDn Struct (ownerList) \n");
  for (; o; o = o->next) RDBM_DEBUG(RDBM_LEVEL_DUMP, "Owner Dn : %s  type %d \n", o->dn, static_cast<int>(o->dntype));
}

void DumpOwnerInfoStruct(const ownerinfostruct* o) {
  if (!rdbm_dump_on() || !o) return;
  RDBM_DEBUG(RDBM_LEVEL_DUMP, "Dumping OwnerInfo Struct for eid %d \n", o->srceid);
  RDBM_DEBUG(RDBM_LEVEL_DUMP, "Propagation Value : %d\n", o->ownerprop);
  DumpOwnerDnStruct(o->owners);
}
