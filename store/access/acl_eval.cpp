// The access decision: administrator table, then owners, then the ACL in
// force; object permissions for add and delete, attribute permissions by
// class and by single attribute with a fixed order of levels.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "platform/host/include/host_connection.h"
#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/srvutil.h"
#include "store/access/include/acl_cache.h"
#include "store/access/include/acl_eval.h"
#include "store/access/include/acl_groups.h"
#include "store/access/include/acl_tables.h"
#include "store/access/include/acl_update.h"
#include "platform/host/include/host_operation.h"
#include "store/core/include/rdbm_debug.h"
#include "store/search/include/entry_cache.h"
#include "store/update/include/eid_lookup.h"
#include "support/include/catmsg.h"

namespace {

// Lets ProcessAcls() tell updates that run inside a transaction, which do not take the read side
// of the ACL lock.
bool inTransaction(const accessrequestinfo* ari) {
  return ari && ari->req && ari->req->op && ari->req->op->o_txn;
}

// Whether the requester, by DN or by alias, is the target entry. The names are compared as text
// without regard to case and not normalized here. The evaluators compute this once and pass it to
// UserGroupCheck(), which tests for exactly 1.
int isSelf(const accessrequestinfo* ari) {
  if (!ari->targetdn) return 0;
  if (ari->subjectdn && strcasecmp(ari->targetdn, ari->subjectdn) == 0) return 1;
  return ari->subjectalias && strcasecmp(ari->targetdn, ari->subjectalias) == 0 ? 1 : 0;
}

bool isThis(const char* dn) { return dn && strcasecmp(dn, ACL_DN_THIS) == 0; }

void markAll(attrstruct* attrs, int denied) {
  for (attrstruct* a = attrs; a; a = a->next) a->denied = denied;
}

// The five attribute classes evaluated by class, as array slots.
int classSlot(unsigned c) {
  // Matches one class exactly, so object and single-attribute permissions and masks combining
  // several classes give -1.
  switch (c) {
    case ACL_CLASS_NORMAL: return 0;
    case ACL_CLASS_SENSITIVE: return 1;
    case ACL_CLASS_CRITICAL: return 2;
    case ACL_CLASS_RESTRICTED: return 3;
    case ACL_CLASS_SYSTEM: return 4;
    default: return -1;
  }
}

// present separates a class without a rule from a rule without bits: the first passes the question
// to the next level, the second ends it as NOT_GRANTED.
struct Bits {
  bool present = false;
  int grant = 0;
  int deny = 0;
};

// name is borrowed from the permission record, so the list must not outlive the ACL chain it was
// built from.
struct AttrBits {
  const char* name;
  int grant;
  int deny;
};

// The merge of a single-attribute permission: bits given last win over
// opposite bits held before.
void mergeAttr(std::vector<AttrBits>& list, const char* name, int grant, int deny) {
  for (AttrBits& a : list)
    if (strcasecmp(a.name, name) == 0) {
      // Holding grant 3 and deny 0, a new deny of 1 leaves grant 2 and deny 1; a further grant of
      // 1 turns that back into grant 3 and deny 0.
      a.grant = (a.grant | grant) & ~deny;
      a.deny = (a.deny | deny) & ~grant;
      return;
    }
  list.push_back({name, grant, deny});
}

// The result points into the vector and is valid until the next mergeAttr() may grow it, so
// EvalAclAttr() looks names up only after the whole chain has been read.
const AttrBits* findAttr(const std::vector<AttrBits>& list, const char* name) {
  for (const AttrBits& a : list)
    if (name && strcasecmp(a.name, name) == 0) return &a;
  return nullptr;
}

// Only UNDECIDED lets the next level answer. NOT_GRANTED ends the search as DENIED does, but adds
// nothing to the denied bits.
enum Verdict { UNDECIDED, GRANTED, DENIED, NOT_GRANTED };

// One level's answer for the bits b.
Verdict level(int grant, int deny, int b) {
  // With grant 6 and deny 1, b = 2 is granted, b = 1 denied and b = 8 undecided. When b holds
  // several bits, all of them must be granted, while a single denied one is enough to refuse: b =
  // 3 is denied.
  if (grant == 0 && deny == 0) return NOT_GRANTED;
  if ((grant & b) == b) return GRANTED;
  if (deny & b) return DENIED;
  return UNDECIDED;
}

// Prefers the first name in the attribute information, so an attribute requested under another of
// its names is looked up under that first one.
const char* attrName(const attrstruct* a) {
  if (a->attrinfo && a->attrinfo->asi_names && a->attrinfo->asi_names[0]) return a->attrinfo->asi_names[0];
  return a->name;
}

bool isSystemAttr(const char* name) {
  asyntaxinfo* info = name ? ldcf_api_attr_get_info(name, 0) : nullptr;
  return info && info->asi_access_class == ACL_CLASS_SYSTEM;
}

}  // namespace

int set_access_req_info_vals(accessrequestinfo* ari, Operation* op) {
  if (!ari || !op) return 89;
  // An empty DN counts as no DN: the requester becomes the anybody subject, without an alias. The
  // names are borrowed from op, or point to a constant, so they must not be freed or changed
  // through ari.
  if (op->o_dn && *op->o_dn) {
    ari->subjectdn = op->o_dn;
    ari->subjectalias = op->o_dn_alt && *op->o_dn_alt ? op->o_dn_alt : nullptr;
  } else {
    ari->subjectdn = const_cast<char*>(ACL_DN_ANYBODY);
    ari->subjectalias = nullptr;
  }
  return 0;
}

// Reading asks for the read and the search bit together, which EvalAclAttr() later judges one by
// one. Operation types without a case give -1, and CheckAttrAccess() passes that on before asking
// any table.
int GetOpPermission(int optype) {
  switch (optype) {
    case ACL_OP_ADD: return ACL_PERM_A;
    case ACL_OP_DELETE: return ACL_PERM_D;
    case ACL_OP_MODDN:
    case ACL_OP_MODIFY: return ACL_PERM_W;
    case ACL_OP_READ: return ACL_PERM_R | ACL_PERM_S;
    case ACL_OP_SEARCH: return ACL_PERM_S;
    case ACL_OP_COMPARE: return ACL_PERM_C;
    default:
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "Asking for permission on an invalid op type\n");
      return -1;
  }
}

// 0 means equal, 1 that a name could not be normalized, 2 that one is null and 3 that they differ.
// Identical text is settled without parsing, so even a malformed name equals itself.
int DnCompare(const char* a, const char* b) {
  if (!a || !b) return 2;
  if (a == b || strcmp(a, b) == 0) return 0;
  ldap_escDN* na = dn_normalize_esc(a);
  ldap_escDN* nb = dn_normalize_esc(b);
  int rc = 1;
  if (na && nb && na->errcode == 0 && nb->errcode == 0 && na->ndn && nb->ndn) rc = strcmp(na->ndn, nb->ndn) ? 3 : 0;
  free_ldap_escDN(&na);
  free_ldap_escDN(&nb);
  return rc;
}

// 0 means that the subject matches; 1, or an error from gathering the groups, means that it does
// not. The callers here test only for 0, so a failed gathering makes the entry not apply.
int UserGroupCheck(const char* dn, int dntype, accessrequestinfo* ari, int isself) {
  if (!dn || !ari) return 1;
  switch (dntype) {
    case ACL_DNTYPE_ACCESSID:
      // Access IDs are compared with case, unlike in isSelf(), so both sides must already be in
      // the same normal form.
      if (ari->subjectdn && strcmp(dn, ari->subjectdn) == 0) return 0;
      if (ari->subjectalias && strcmp(dn, ari->subjectalias) == 0) return 0;
      return isself == 1 && isThis(dn) ? 0 : 1;
    case ACL_DNTYPE_GROUP:
    case ACL_DNTYPE_ROLE: {
      // The order matters: the anybody group matches even an unnamed requester, who must then be
      // turned away before the authenticated group is tried. Only real groups reach the costlier
      // gathering.
      if (strcasecmp(dn, ACL_DN_ANYBODY) == 0) return 0;
      if (!ari->subjectdn || strcasecmp(ari->subjectdn, ACL_DN_ANYBODY) == 0) return 1;
      if (strcasecmp(dn, ACL_DN_AUTHENTICATED) == 0) return 0;
      // The groups must be gathered before InRequesterGroups() looks them up in the request.
      int rc = CheckAccessGroups(ari);
      if (rc) return rc;
      return InRequesterGroups(ari->req, dn) ? 0 : 1;
    }
    default: return 1;
  }
}

// Reads the owners already stored in ari, so GetEffectiveAclAttributes() has to run first, as both
// callers do. Without owner information the answer is 1, without a target name 50.
int OwnerDnCheck(accessrequestinfo* ari) {
  if (!ari || !ari->targetdn) return 50;
  const int self = isSelf(ari);
  for (ownerdnstruct* o = ari->ownerinfo ? ari->ownerinfo->owners : nullptr; o; o = o->next)
    if (UserGroupCheck(o->dn, static_cast<int>(o->dntype), ari, self) == 0) return 0;
  return 1;
}

// Collects the object bits of every matching entry in the chain, then lets one set decide. Bits
// given to the requester's own ID replace the group bits instead of adding to them.
int EvalObjAcl(aclinfostruct* chain, accessrequestinfo* ari, int perm) {
  if (!ari) return 50;
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "EvalObjAcl: subject [%s] asking for 0x%x perm on obj [%s]\n",
             ari->subjectdn ? ari->subjectdn : "", perm, ari->targetdn ? ari->targetdn : "");
  if (!ari->targetdn) return 50;
  const int self = isSelf(ari);
  int specGrant = 0, specDeny = 0, grpGrant = 0, grpDeny = 0;
  bool specific = false, thisMatched = false, idContributed = false;
  for (aclinfostruct* info = chain; info; info = info->chain)
    for (aclstruct* s = info->acls; s; s = s->next) {
      if (UserGroupCheck(s->dn, static_cast<int>(s->dntype), ari, self) != 0) continue;
      const bool thisSubject = isThis(s->dn);
      if (thisSubject) thisMatched = true;
      for (permstruct* p = s->perms; p; p = p->next) {
        if (p->attrclass != ACL_CLASS_OBJECT) continue;
        RDBM_DEBUG(RDBM_LEVEL_TRACE, "Adding obj grantperms %d, denyperms %d for type %d\n", p->grant, p->deny,
                   static_cast<int>(s->dntype));
        if (s->dntype == ACL_DNTYPE_ACCESSID) {
          specGrant |= p->grant;
          specDeny |= p->deny;
          // A cn=this permission goes into both sets. If it grants 1 and a group grants 2, the
          // requester holds 3 on its own entry. If an entry for its own ID also grants 4, the
          // specific set 1 | 4 = 5 decides and the group's 2 is lost.
          if (!thisSubject) {
            specific = true;
          } else {
            grpGrant |= p->grant;
            grpDeny |= p->deny;
          }
          idContributed = true;
        } else {
          grpGrant |= p->grant;
          grpDeny |= p->deny;
        }
      }
    }
  // Deny wins over grant within a set, in whatever order the entries came: grant 3 with deny 1
  // leaves 2.
  const int spec = specGrant & ~specDeny;
  const int group = grpGrant & ~grpDeny;
  int set;
  // No object permission at ID level leaves the decision to the groups; a matching ID entry
  // without object permissions does not count here.
  if (!idContributed) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "EvalObjAcl: user has group acl \n");
    set = group;
  } else if (thisMatched && self && !specific) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "EvalObjAcl: user has group + cn=this acl \n");
    set = group;
  } else {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "EvalObjAcl: user has specific acl \n");
    set = spec;
  }
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "set, isself, num : %d %d %d", set, self, specific ? 1 : 0);
  // The extra test on perm refuses an empty request, which the mask comparison alone would grant.
  if ((set & perm) == perm && perm) return 0;
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "Insufficient access to obj at this time \n");
  return 50;
}

// First gathers the matching rules of the chain into four sets, ID or group level by single
// attribute or class, then asks them in a fixed order for each attribute. Returns 1 for missing
// input or an unknown class, 50 for a refusal under strict, and otherwise 0 with the answers in
// the denied flags.
int EvalAclAttr(aclinfostruct* chain, accessrequestinfo* ari, int perm, int*, int, attrstruct* attrs, int, int strict) {
  if (!ari) return 1;
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "EvalAclClass: evaluating access on obj [%s] for subject [%s]\n",
             ari->targetdn ? ari->targetdn : "", ari->subjectdn ? ari->subjectdn : "");
  if (ari->subjectalias) RDBM_DEBUG(RDBM_LEVEL_TRACE, "and subject's ldap alias [%s]\n", ari->subjectalias);
  if (!ari->targetdn) return 1;
  const int self = isSelf(ari);
  std::vector<AttrBits> idAttrs, grpAttrs;
  Bits idClass[5], grpClass[5];
  bool specific = false, systemAttrAcl = false;
  for (aclinfostruct* info = chain; info; info = info->chain)
    for (aclstruct* s = info->acls; s; s = s->next) {
      if (UserGroupCheck(s->dn, static_cast<int>(s->dntype), ari, self) != 0) continue;
      const bool id = s->dntype == ACL_DNTYPE_ACCESSID;
      // Any matching entry for the requester's own ID sets this, whatever permissions it carries,
      // and so shuts out the group level below. A cn=this entry does not, so group rules can still
      // fill in what it leaves open.
      if (id && !isThis(s->dn)) specific = true;
      for (permstruct* p = s->perms; p; p = p->next) {
        if (p->attrclass == ACL_CLASS_ATTR) {
          if (!p->attrname) continue;
          RDBM_DEBUG(RDBM_LEVEL_TRACE,
                     id ? "found id level attr acl for subjectdn[%s] with attrname %s grant:%d, deny:%d\n"
                        : "found group level attr acl for subjectdn[%s] with attrname %s grant:%d, deny:%d\n",
                     s->dn, p->attrname, p->grant, p->deny);
          // Single-attribute bits depend on the order of the chain, since the last rule wins;
          // class bits are only collected here and settled after the loop.
          mergeAttr(id ? idAttrs : grpAttrs, p->attrname, p->grant, p->deny);
          // One matching rule on any system attribute ends the default readability of all system
          // attributes further down.
          if (isSystemAttr(p->attrname)) systemAttrAcl = true;
          continue;
        }
        if (p->attrclass == ACL_CLASS_NONE || p->attrclass == ACL_CLASS_OBJECT) continue;
        int slot = classSlot(p->attrclass);
        // An unknown class ends the evaluation for all attributes, which CheckAttrAccess() turns
        // into 50.
        if (slot < 0) return 1;
        RDBM_DEBUG(RDBM_LEVEL_TRACE, "found class acl for subjectdn[%s] with class %d grant:%d, deny:%d\n", s->dn,
                   static_cast<int>(p->attrclass), p->grant, p->deny);
        Bits& b = (id ? idClass : grpClass)[slot];
        b.present = true;
        b.grant |= p->grant;
        b.deny |= p->deny;
      }
    }
  // Deny beats grant within a class. This waits for the end of the chain, because a later entry
  // may still add a deny.
  for (Bits* set : {idClass, grpClass})
    for (int i = 0; i < 5; ++i) set[i].grant &= ~set[i].deny;

  // Read and search asked together are judged apart, so that read may come from one level and
  // search from another. As one unit, a level granting only one of them would fail the test for
  // both.
  const bool split = (perm & (ACL_PERM_R | ACL_PERM_S)) == (ACL_PERM_R | ACL_PERM_S);
  std::vector<int> units;
  if (split) {
    units = {ACL_PERM_R, ACL_PERM_S};
    if (perm & ~(ACL_PERM_R | ACL_PERM_S)) units.push_back(perm & ~(ACL_PERM_R | ACL_PERM_S));
  } else {
    units = {perm};
  }
  for (attrstruct* a = attrs; a; a = a->next) {
    const int slot = classSlot(a->attrclass);
    if (slot < 0) return 1;
    const char* name = attrName(a);
    const AttrBits* idA = findAttr(idAttrs, name);
    const AttrBits* grpA = findAttr(grpAttrs, name);
    int granted = 0, denied = 0;
    for (int b : units) {
      // From the most to the least specific: ID by attribute, ID by class, group by attribute,
      // group by class. The first level that gives an answer ends the search for this unit.
      Verdict v = UNDECIDED;
      if (idA) v = level(idA->grant, idA->deny, b);
      if (v == UNDECIDED && idClass[slot].present) v = level(idClass[slot].grant, idClass[slot].deny, b);
      // A requester with an entry for its own ID never falls back to group rules: what its own
      // rules leave open is not granted.
      if (v == UNDECIDED && specific) v = NOT_GRANTED;
      if (v == UNDECIDED && grpA) v = level(grpA->grant, grpA->deny, b);
      if (v == UNDECIDED && grpClass[slot].present) v = level(grpClass[slot].grant, grpClass[slot].deny, b);
      if (v == GRANTED) granted |= b;
      if (v == DENIED) denied |= b;
    }
    bool ok;
    // The default applies only when no matching rule concerns system attributes, by class or by
    // name, and it never covers writing.
    if (a->attrclass == ACL_CLASS_SYSTEM && !(perm & ACL_PERM_W) && !systemAttrAcl && !idClass[4].present &&
        !grpClass[4].present)
      ok = true;  // system attributes are readable by default
    else
      ok = ((granted & ~denied) & perm) == perm;
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "EvalAclAttr: granted access for attr %s is %d, denied %d\n", name, granted, denied);
    a->denied = ok ? 0 : 1;
    // Under strict the first refusal ends the loop, so attributes after it keep whatever denied
    // value they had.
    if (!ok && strict) return 50;
  }
  return 0;
}

// Walks the permissions until each requested class has been seen, reading only their grant bits.
// *granted is added to and never cleared, so the caller must set it first. With classes 3, a grant
// for class 1 and none for class 2 leaves *granted at 1 and returns 50.
int EvalClassPerms(permstruct* perms, int classes, int perm, int* granted, const char*) {
  int decided = 0;
  for (permstruct* p = perms; p && (decided & classes) != classes; p = p->next) {
    if (p->attrclass == ACL_CLASS_ATTR && !p->attrname) {
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "Unclassified perm with null attrname in EvalClassPerms()\n");
      return 89;
    }
    if (!(p->attrclass & static_cast<unsigned>(classes))) continue;
    decided |= static_cast<int>(p->attrclass);
    if ((p->grant & perm) == perm) *granted |= static_cast<int>(p->attrclass);
  }
  return (*granted & classes) == classes ? 0 : 50;
}

// Asks the administrator table, then ownership, then the object ACL, and stops at the first that
// grants. The table can also refuse for good.
int CheckObjectOperationPermission(rdbminfo*, accessrequestinfo* ari, int optype, entry* e) {
  if (!ari) return 1;
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "Checking object permissions for %s \n", ari->targetdn ? ari->targetdn : "");
  if (optype != ACL_OP_ADD && optype != ACL_OP_DELETE) return GetOpPermission(0);
  const int perm = GetOpPermission(optype);
  int gatclasses = 0;
  int rc = CheckGATId(perm, ACL_CLASS_OBJECT, &gatclasses, ari);
  if (rc == 0) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "The access is granted from GAT\n");
    return 0;
  }
  // 1 is a final refusal by the table; any other non-zero code means that it has no answer, and
  // the owners are asked next.
  if (rc == 1) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "The access is determined from GAT: not enough rights\n");
    return 50;
  }
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "GAT check didn't give access \n");
  // An add is decided on the parent.
  const int target = ari->targeteid;
  entry* parent = nullptr;
  entry* use = e;
  if (optype == ACL_OP_ADD) {
    // GetEffectiveAclAttributes() works from targeteid, so the parent stands in for the entry
    // being added. The old value must be put back on every way out. targetdn is not swapped, so
    // cn=this still refers to the new entry.
    ari->targeteid = ari->parenteid;
    use = nullptr;
    if (ari->parenteid != -1) {
      // The parent stays read-locked until its ACL information has been gathered. Without a
      // parent, marked by -1, the gathering gets a null entry.
      rc = entry_cache_get_entry(static_cast<uint32_t>(ari->parenteid), ari->req, &parent, ENTRY_READ_LOCK);
      if (rc) {
        ari->targeteid = target;
        return rc;
      }
      use = parent;
    }
  }
  rc = GetEffectiveAclAttributes(ari, use);
  // Runs before rc is looked at, so that a failed gathering also restores the target and releases
  // the parent.
  if (optype == ACL_OP_ADD) {
    ari->targeteid = target;
    if (parent) entry_cache_release_entry_lock(rdbm_info(ari->req->be), static_cast<uint32_t>(ari->parenteid), &parent, 0);
  }
  // Without the information in force nothing is decided on it.
  if (rc) return rc;
  if (OwnerDnCheck(ari) == 0) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "The access is granted from ownership\n");
    return 0;
  }
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "GAT and Owner check didn't give access \n");
  DumpAclInfoStruct(ari->aclinfo);
  if (EvalObjAcl(ari->aclinfo, ari, perm) == 0) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "User is granted permission from aclperm!!\n");
    return 0;
  }
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "User does not have permission to execute the desired operation \n");
  return 50;
}

// Same order as for objects, but the answer is also left in each attribute's denied flag, which
// callers with strict 0 read. An empty list is allowed outright.
int CheckAttrAccess(accessrequestinfo* ari, int optype, attrstruct* attrs, int strict, entry* e) {
  if (!ari) return 1;
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "Checking attribute permissions for %s \n", ari->targetdn ? ari->targetdn : "");
  if (!attrs) return 0;
  int classes = 0;
  // The table is asked once for the union of the classes, so it answers 0 only for the request as
  // a whole.
  for (attrstruct* a = attrs; a; a = a->next) classes |= static_cast<int>(a->attrclass);
  const int perm = GetOpPermission(optype);
  if (perm < 0) return perm;
  int gatclasses = 0;
  int rc = CheckGATId(perm, classes, &gatclasses, ari);
  if (rc == 0) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "Answer: %d Access %d given on %d Req via GAT to %s \n", rc, perm, classes,
               ari->subjectdn ? ari->subjectdn : "");
    markAll(attrs, 0);
    return 0;
  }
  if (rc == 1) {
    // A partial answer from the table is final. Attributes whose class it covered are marked
    // allowed and the others denied, yet the result is 50, so a caller that can live with part of
    // the list has to read the flags.
    for (attrstruct* a = attrs; a; a = a->next)
      a->denied = (static_cast<int>(a->attrclass) & gatclasses) ? 0 : 1;
    return 50;
  }
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "GAT check didn't give access \n");
  rc = GetEffectiveAclAttributes(ari, e);
  if (rc) return rc;
  if (OwnerDnCheck(ari) == 0) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "Access given via onwership to %s \n", ari->subjectdn ? ari->subjectdn : "");
    markAll(attrs, 0);
    return 0;
  }
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "GAT and Owner check didn't give access \n");
  DumpAclInfoStruct(ari->aclinfo);
  if (EvalAclAttr(ari->aclinfo, ari, perm, &gatclasses, classes, attrs, optype, strict) != 0) return 50;
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "User is granted permission!!\n");
  return 0;
}

namespace {
// The leftmost RDN of dn: up to its first separator that is neither
// escaped nor quoted.
std::string first_rdn(const char* dn) {
  // Separators inside quotes belong to the value, and so does one after a backslash: cn=a\,b,o=x
  // gives cn=a\,b.
  bool quoted = false;
  const char* p = dn;
  for (; *p; ++p) {
    if (*p == '\\') {
      // A backslash at the very end has no partner; stopping here keeps the walk from stepping
      // past the terminator.
      if (!p[1]) break;
      ++p;
    } else if (*p == '"') {
      quoted = !quoted;
    } else if (!quoted && (*p == ',' || *p == ';')) {
      break;
    }
  }
  return std::string(dn, static_cast<size_t>(p - dn));
}

}  // namespace

// The types of dn's leftmost RDN read straight from the text, upper case,
// as the parser gives them, when the RDN is plain (the usual name in
// normal form: each AVA a type, "=" and a value without escapes, quotes,
// blanks around the type or a hexadecimal form); false when it needs the
// parser.
bool acl_plain_rdn_types(const char* dn, std::vector<std::string>* types) {
  // A false return may leave some types in the list already, so the caller must clear it before
  // filling it another way.
  types->clear();
  const char* p = dn;
  for (;;) {
    const char* start = p;
    // A leading digit marks a numeric type, which may hold only digits and dots and may not end in
    // a dot; any other type starts with a letter.
    const bool oid = *p >= '0' && *p <= '9';
    if (!oid && !((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z'))) return false;
    for (; *p && *p != '='; ++p) {
      const char c = *p;
      const bool ok = oid ? ((c >= '0' && c <= '9') || c == '.')
                          : ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
      if (!ok) return false;
    }
    if (*p != '=' || p == start || (oid && p[-1] == '.')) return false;
    std::string type(start, static_cast<size_t>(p - start));
    for (char& c : type)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (!oid && type.size() > 3 && type.compare(0, 4, "OID.") == 0) return false;
    types->push_back(std::move(type));
    ++p;
    if (*p == '#' || *p == ' ') return false;
    for (; *p && *p != ',' && *p != ';' && *p != '+'; ++p)
      if (*p == '\\' || *p == '"') return false;
    // Looks for a blank at the end of the value. Even for an empty value p[-1] can be read, since
    // it is then the equals sign.
    if (p[-1] == ' ') return false;
    // A plus sign joins a further type to the same RDN: cn=a+uid=b,o=c yields CN and UID.
    if (*p != '+') return true;
    ++p;
  }
}

// Three checks in a row: the filter attributes must all be searchable, the types in the entry's
// RDN readable, and only then are the requested attributes judged.
int CheckSearchResults(accessrequestinfo* ari, int optype, attrstruct* filterattrs, attrstruct* retattrs, entry* e) {
  if (!ari) return 1;
  int rc = CheckAttrAccess(ari, ACL_OP_SEARCH, filterattrs, 1, e);
  // 51 goes back as it is, without being reported as a denied filter.
  if (rc == 51) return rc;
  if (rc) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "CheckSearchResults: %d Filter deny! rc = %d\n", ari->targeteid, rc);
    PrintMessage(2, 4, 5, ari->subjectdn ? ari->subjectdn : "");
    return rc;
  }
  // The entry's name must be readable and searchable: the types of its
  // RDN, parsed from that RDN alone (this runs for every entry a search
  // returns, and the rest of the name says nothing here).
  if (ari->targetdn && *ari->targetdn) {
    // Kept per thread so that its storage is reused from one entry to the next; both ways of
    // filling it clear it first.
    thread_local std::vector<std::string> types;
    if (!acl_plain_rdn_types(ari->targetdn, &types)) {
      ldap_escDN* dn = dn_normalize_esc(first_rdn(ari->targetdn).c_str());
      if (!dn) return 90;
      if (dn->errcode || !dn->elems) {
        RDBM_DEBUG(RDBM_LEVEL_TRACE, "CheckSearchResults: Bad DN [%s]\n", ari->targetdn);
        free_ldap_escDN(&dn);
        return 21;
      }
      types.clear();
      for (int i = 0; i < dn->elems->ava_count; ++i) types.emplace_back(dn->elems->avas[i].type);
      free_ldap_escDN(&dn);
    }
    attrstruct* rdnattrs = nullptr;
    for (size_t i = 0; rc == 0 && i < types.size(); ++i) {
      asyntaxinfo* info = ldcf_api_attr_get_info(types[i].c_str(), 0);
      // Types without attribute information are left out of the check.
      if (info)
        rc = AddAttribute(&rdnattrs, types[i].c_str(), nullptr, 0, static_cast<unsigned>(info->asi_access_class),
                          info, 1);
    }
    if (rc == 0) rc = CheckAttrAccess(ari, ACL_OP_READ, rdnattrs, 1, e);
    FreeAttrStruct(rdnattrs);
    if (rc) {
      // A compare on an entry whose name may not be read answers 32, no such object, rather than
      // revealing that access was refused.
      if (rc == 50 && optype == ACL_OP_COMPARE) rc = 32;
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "Error - CheckSearchResults: %d RDN deny! rc = %d\n", ari->targeteid, rc);
      return rc;
    }
  }
  rc = CheckAttrAccess(ari, optype, retattrs, optype == ACL_OP_COMPARE ? 1 : 0, e);
  // A refused compare becomes 16, no such attribute. For the other operations the refusal is not
  // an error: the caller finds it in the denied flags and leaves those attributes out.
  if (rc == 50) return optype == ACL_OP_COMPARE ? 16 : 0;
  return rc;
}

namespace {
// Whether this thread holds the read side taken by ProcessAcls.
thread_local bool tl_acl_read_held = false;
}  // namespace

void AclTakeWriteLock(accessrequestinfo* ari, rdbminfo* ri) {
  Connection* conn = ari && ari->req ? ari->req->conn : nullptr;
  // The flag on the connection records the holder, so a second call in the same update does not
  // lock again.
  if (!ri || !conn || conn->c_acl_wr_locked) return;
  // The read side must go first; waiting for the write side while holding it would make the thread
  // wait for itself.
  if (tl_acl_read_held) {
    _rdbm_rd_unlock(&ri->acl_lock);
    tl_acl_read_held = false;
  }
  _rdbm_wr_lock(&ri->acl_lock);
  conn->c_acl_wr_locked = 1;
}

void ReleaseAclWriteLock(_RDBMRequest* req) {
  Connection* conn = req ? req->conn : nullptr;
  rdbminfo* ri = req ? rdbm_info(req->be) : nullptr;
  if (!conn || !ri || !conn->c_acl_wr_locked) return;
  // The flag is cleared while the lock is still held, so it never claims a lock that has already
  // been given up.
  conn->c_acl_wr_locked = 0;
  _rdbm_wr_unlock(&ri->acl_lock);
}

// Decides access, then carries out the ACL upkeep that belongs to the operation, and finally turns
// internal negative codes into LDAP result codes.
int ProcessAcls(accessrequestinfo* ari, int optype, attrstruct* attrs, attrstruct* restricted, entry* e) {
  if (!ari || !ari->req) return 1;
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "Processing Acls for dn %s on obj %d\n", ari->subjectdn ? ari->subjectdn : "",
             ari->targeteid);
  rdbminfo* li = rdbm_info(ari->req->be);
  // Reading operations take the read side even inside a transaction, while updates take it only
  // outside one.
  const bool reading = optype == ACL_OP_READ || optype == ACL_OP_SEARCH || optype == ACL_OP_COMPARE;
  Connection* conn = ari->req->conn;
  // A connection holding the write side already reads under it.
  const bool lock = li && (!inTransaction(ari) || reading) && !(conn && conn->c_acl_wr_locked) && !tl_acl_read_held;
  // The group walk must know the entry this request holds, or it would
  // lock it a second time.
  entry* const held = ari->entry_;
  if (!held) ari->entry_ = e;
  // The requester's groups are gathered before the read side is taken: the
  // gathering locks entries, and an update holding one of them waits for
  // the write side.
  if (lock && conn && ari->subjectdn && strcasecmp(ari->subjectdn, ACL_DN_ANYBODY) != 0) CheckAccessGroups(ari);
  if (lock) {
    _rdbm_rd_lock(&li->acl_lock);
    tl_acl_read_held = true;
  }
  int rc;
  switch (optype) {
    case ACL_OP_ADD:
    case ACL_OP_DELETE: rc = CheckObjectOperationPermission(li, ari, optype, e); break;
    case ACL_OP_MODDN:
    case ACL_OP_MODIFY:
      rc = CheckAttrAccess(ari, optype, attrs, 1, e);
      if (rc == 0) rc = CheckAttrAccess(ari, optype, restricted, 1, e);
      break;
    case ACL_OP_READ:
    case ACL_OP_SEARCH:
    case ACL_OP_COMPARE: rc = CheckSearchResults(ari, optype, attrs, restricted, e); break;
    // A move needs delete permission on the entry, add permission at the new parent and write
    // permission on the attributes, in that order; the first refusal ends it.
    case ACL_OP_MODDN_MOVE:
      rc = CheckObjectOperationPermission(li, ari, ACL_OP_DELETE, e);
      if (rc == 0) rc = CheckObjectOperationPermission(li, ari, ACL_OP_ADD, e);
      if (rc == 0) rc = CheckAttrAccess(ari, ACL_OP_MODDN, attrs, 1, e);
      if (rc == 0) rc = CheckAttrAccess(ari, ACL_OP_MODDN, restricted, 1, e);
      break;
    // No access check is made for this type; it goes straight to the upkeep below.
    case ACL_OP_RESTRICTED: rc = 0; break;
    default:
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "Requested an unknown operation type \n");
      rc = 1;
  }
  // Upkeep changes stored ACL data, so it runs only after access has been granted.
  if (rc == 0) {
    switch (optype) {
      case ACL_OP_ADD:
      case ACL_OP_MODIFY: rc = UpdateRestrictedAttributes(ari, attrs, optype, li); break;
      case ACL_OP_DELETE: rc = DeleteRestrictedAttributes(ari); break;
      case ACL_OP_MODDN_MOVE:
      case ACL_OP_MODDN: {
        if (optype == ACL_OP_MODDN_MOVE) rc = UpdateSrcForModDn(ari, li);
        const char* newdn = ari->newdn && ari->newdn->ndn ? ari->newdn->ndn : nullptr;
        gatstruct* gat = rdbm_gat(ari->req->be);
        if (rc == 0 && newdn)
          rc = ModRdnUpdate(ari->req, ari->targeteid, newdn, ACL_KIND_ACL, ari->targetdn);
        // Cached lists may still carry the old DN, so each cache is emptied once its stored values
        // are rewritten. A failed step skips the rest, and without a new DN neither happens.
        if (rc == 0 && newdn && gat) rc = InvalidateAclCache(gat);
        if (rc == 0 && newdn) rc = ModRdnUpdate(ari->req, ari->targeteid, newdn, ACL_KIND_OWNER, ari->targetdn);
        if (rc == 0 && newdn && gat) rc = InvalidateOwnerCache(gat);
        break;
      }
      case ACL_OP_RESTRICTED:
        rc = UpdateRestrictedAttributes(ari, attrs, ACL_OP_MODIFY, li);
        if (rc) {
          RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - ProcessAcls: UpdateRestrictedAttributes failed at %d. rc = %d\n",
                     237, rc);
        }
        break;
      default: break;
    }
  }
  ari->entry_ = held;
  // The upkeep may have upgraded to the write side, kept until the commit.
  if (lock && tl_acl_read_held) {
    _rdbm_rd_unlock(&li->acl_lock);
    tl_acl_read_held = false;
  }
  // Codes of zero and above pass unchanged. Syntax and type errors become 21, -9 becomes 92, state
  // errors become 16, and all others are reported as 50.
  if (rc < 0) {
    if (rc == ACL_SYNTAX_ERROR || rc == ACL_UNKNOWN_TYPE) {
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "Converting internal error to ldap code LDAP_INVALID_SYNTAX\n");
      PrintMessage(2, 2, 88, e && e->e_dn ? e->e_dn : (ari->targetdn ? ari->targetdn : ""));
      rc = 21;
    } else if (rc == -9) {
      rc = 92;
    } else if (rc == ACL_ERR_ACL_STATE || rc == ACL_ERR_OWNER_STATE) {
      rc = 16;
    } else {
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "Converting internal error to ldap code LDAP_INSUFFICIENT_ACCESS\n");
      rc = 50;
    }
  }
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "Access has been determined!! rc = %d \n", rc);
  return rc;
}

// Replaces the list of requested attributes with a list of their values. Until the access check is
// through, an error leaves *attrs to the caller; after that the request list is freed here.
int GetRestrictedAttribute(accessrequestinfo* ari, attrstruct** attrs, int explicitonly, entry* e) {
  if (!ari || !attrs) return 89;
  int rc = explicitonly ? GetExplicitAclAttributes(ari) : GetEffectiveAclAttributes(ari, e);
  if (rc) return rc;
  attrstruct* requested = *attrs;
  rc = CheckAttrAccess(ari, ACL_OP_SEARCH, requested, 0, e);
  // A refusal is not an error to the caller: it gets an empty list and 0.
  if (rc == 50) {
    FreeAttrStruct(requested);
    *attrs = nullptr;
    return 0;
  }
  if (rc) return rc;
  // In explicit mode, information the entry does not hold itself counts as absent, so the branches
  // below yield no value for it.
  aclinfostruct* acl = !explicitonly || ari->aclexplicit ? ari->aclinfo : nullptr;
  ownerinfostruct* owner = !explicitonly || ari->ownerexplicit ? ari->ownerinfo : nullptr;
  // The target's own filter ACL, read apart from the merged chain.
  accessrequestinfo* own = nullptr;
  auto ownFilterAcl = [&](aclinfostruct** out) -> int {
    if (explicitonly) {
      *out = acl;
      return 0;
    }
    // Read on first use and kept for the other filter attributes. A separate request structure is
    // used so that the chain in ari is not overwritten.
    if (!own) {
      int r = CreateAccessRequestStruct(&own);
      if (r) return r;
      own->targeteid = ari->targeteid;
      own->targetdn = ari->targetdn;
      own->req = ari->req;
      r = GetExplicitAclAttributes(own);
      if (r) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - GetRestrictedAttribute: GetExplicitAclAttributes() failed.\n");
        return r;
      }
    }
    *out = own->aclexplicit ? own->aclinfo : nullptr;
    return 0;
  };
  gatstruct* gat = rdbm_gat(ari->req ? ari->req->be : nullptr);
  attrstruct *flags = nullptr, *owners = nullptr, *acls = nullptr;
  auto flagValue = [&](const attrstruct* like, const char* text) {
    return AddAttribute(&flags, like->name, text, like->op, like->attrclass, like->attrinfo, 0);
  };
  // Puts the new list in front of what is there: B, C added to A gives B, C, A. An empty list
  // changes nothing.
  auto append = [](attrstruct** to, attrstruct* list) {
    if (!list) return;
    attrstruct* last = list;
    while (last->next) last = last->next;
    last->next = *to;
    *to = list;
  };
  for (attrstruct* r = requested; r && rc == 0; r = r->next) {
    // Only what the requester may search is shown.
    if (r->denied == 1) continue;
    const int type = AttrToAclType(r->name, r->attrinfo);
    if (type == -1) {
      rc = -1;
      break;
    }
    attrstruct* vals = nullptr;
    // The first matching branch wins, so the order counts. acltype 1 serves the entry and
    // propagation values, 2 the filter and inherit values; the effective and source branches take
    // either.
    if ((type & ACLTYPE_ACLENTRY) && acl && acl->acltype == 1) {
      rc = GetCompleteAclVal(acl->acls, &vals, r, 0);
      append(&acls, vals);
    } else if ((type & ACLTYPE_ACLPROP) && acl && acl->acltype == 1) {
      rc = flagValue(r, acl->aclprop == 1 ? "TRUE" : "FALSE");
    } else if ((type & ACLTYPE_FILTER) && acl && acl->acltype == 2) {
      aclinfostruct* f = nullptr;
      rc = ownFilterAcl(&f);
      if (rc == 0 && f && f->acls) {
        rc = GetCompleteAclVal(f->acls, &vals, r, ACLTYPE_FILTER);
        append(&acls, vals);
      }
    } else if ((type & ACLTYPE_INHERIT) && acl && acl->acltype == 2) {
      aclinfostruct* f = nullptr;
      rc = ownFilterAcl(&f);
      // An inherit setting of -1 yields no value at all rather than FALSE.
      if (rc == 0 && f && f->inherit != -1) rc = flagValue(r, f->inherit == 1 ? "TRUE" : "FALSE");
    } else if ((type & ACLTYPE_EFFECTIVE) && acl) {
      aclstruct* merged = nullptr;
      rc = MergeEffectiveFilterAcls(acl, &merged);
      if (rc == 0) rc = GetCompleteAclVal(merged, &vals, r, 0);
      // The values are joined whatever rc says, so a partial result still has an owner.
      append(&acls, vals);
      FreeAclStruct(merged);
    } else if ((type & ACLTYPE_ACLSRC) && acl) {
      // Gives one value for each source in the chain; sources without a positive ID or a
      // resolvable name are left out without an error.
      for (aclinfostruct* i = acl; i && rc == 0; i = i->chain) {
        char* dn = nullptr;
        if (i->srceid > 0 && rdbm_eid2dn(ari->req, i->srceid, &dn) == 0 && dn) rc = flagValue(r, dn);
        free(dn);
      }
    } else if ((type & ACLTYPE_OWNERENTRY) && owner) {
      rc = GetCompleteOwnerValue(owner, &vals, r, gat ? gat->admin : nullptr);
      append(&owners, vals);
    } else if ((type & ACLTYPE_OWNSRC) && owner) {
      char* dn = nullptr;
      if (owner->srceid > 0 && rdbm_eid2dn(ari->req, owner->srceid, &dn) == 0 && dn) rc = flagValue(r, dn);
      free(dn);
    } else if ((type & ACLTYPE_OWNERPROP) && owner) {
      rc = flagValue(r, owner->ownerprop == 1 ? "TRUE" : "FALSE");
    }
  }
  FreeAccessRequestInfoStruct(own);
  FreeAttrStruct(requested);
  // Flag and source values, then owners, then ACL values.
  attrstruct* out = flags;
  // tail always points at the link to fill, so an empty list needs no case of its own: with no
  // flags, the owners become the head.
  attrstruct** tail = &out;
  while (*tail) tail = &(*tail)->next;
  *tail = owners;
  while (*tail) tail = &(*tail)->next;
  *tail = acls;
  *attrs = out;
  return rc;
}

// Returns 0 when the entry may be added, 53 when its ACL attributes break a rule and 1 for missing
// input. o_flags[1] is set only for a split-level parent that passes; other entries leave it
// alone.
int checkForSplitAclsOnAdd(_Backend* be, Operation* op, entry* e) {
  if (!be || !op || !e || !e->e_ndn) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - _checkForSplitAclsOnAdd: be or dn or e is NULL!\n");
    return 1;
  }
  attr* oc = attr_find(e, "objectclass", 0, nullptr);
  bool split = false;
  // The length is compared first, so a longer value that merely begins with this name does not
  // match.
  for (berval** v = oc ? oc->a_vals : nullptr; v && *v && !split; ++v)
    split = (*v)->bv_len == strlen("orv-splitlevelParent") && strcasecmp((*v)->bv_val, "orv-splitlevelParent") == 0;
  if (!split) return 0;
  // An entry that is itself a suffix passes without the ACL rules below.
  for (char** s = be->be_suffix; s && *s; ++s)
    if (strcmp(*s, e->e_ndn) == 0) {
      op->o_flags[1] = 1;
      return 0;
    }
  auto first = [&](const char* name) -> const char* {
    attr* a = attr_find(e, name, 0, nullptr);
    return a && a->a_vals && a->a_vals[0] ? a->a_vals[0]->bv_val : nullptr;
  };
  // The presence of this attribute replaces the four rules further down: it passes unless its
  // first value is TRUE, whatever the other ACL attributes say.
  if (attr_find(e, "ORV-FILTERACLINHERIT", 0, nullptr)) {
    const char* v = first("ORV-FILTERACLINHERIT");
    if (v && strcasecmp(v, "TRUE") == 0) {
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "_checkForSplitAclsOnAdd: orv-filterAclInherit can not be True!\n");
      return 53;
    }
    op->o_flags[1] = 1;
    return 0;
  }
  // Otherwise a propagating ACL and owners of its own. refused: a first
  // value that breaks the rule; null: the attribute must be there.
  static const struct {
    const char* attr;
    const char* refused;
    const char* message;
  } kRules[] = {
      {"ACLPROPAGATE", "FALSE", "_checkForSplitAcls:aclpropagate cannot be False!\n"},
      {"ACLENTRY", nullptr, "_checkForSplitAclsOnAdd:aclentry cannot be Null!\n"},
      {"OWNERPROPAGATE", "FALSE", "_checkForSplitAclsOnAdd:ownerpropagate cannot be False!\n"},
      {"ENTRYOWNER", nullptr, "_checkForSplitAclsOnAdd:entryowner cannot be Null!\n"},
  };
  for (const auto& r : kRules) {
    const char* v = r.refused ? first(r.attr) : nullptr;
    // A missing ACLPROPAGATE passes, since only an explicit FALSE breaks that rule; a missing
    // ACLENTRY breaks its rule at once.
    const bool broken = r.refused ? v && strcasecmp(v, r.refused) == 0 : !attr_find(e, r.attr, 0, nullptr);
    if (broken) {
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "%s", r.message);
      return 53;
    }
  }
  op->o_flags[1] = 1;
  return 0;
}
