// The access-control records: creation, search, merge, copy and release.
#include <stdlib.h>
#include <string.h>

#include "store/access/include/acl.h"
#include "store/core/include/rdbm_debug.h"

// Builds, searches, merges and frees the linked records that hold access-control data: subjects
// with their class permissions, attributes, owners, and the request record that ties them
// together. Attribute, subject and owner records keep copies of their strings in the same
// allocation, so one free releases both. New records go to the head of their list, which callers
// rely on to find the one just added and which makes copied lists come out reversed. The functions
// take no locks, so a list shared between threads needs protection by its users. Results are 0 for
// success, 89 for bad arguments, 90 for no memory and 16 for a permission that is not there.
const char ACL_DN_THIS[] = "CN=THIS";
const char ACL_DN_ANYBODY[] = "CN=ANYBODY";
const char ACL_DN_AUTHENTICATED[] = "CN=AUTHENTICATED";

namespace {

// A copy of s placed at *at inside a record's allocation; null stays null.
char* place(char*& at, const char* s) {
  if (!s) return nullptr;
  size_t n = strlen(s) + 1;
  memcpy(at, s, n);
  char* r = at;
  at += n;
  return r;
}

// Counts the terminator, and gives 0 for null to match place(), which writes nothing then.
size_t room(const char* s) { return s ? strlen(s) + 1 : 0; }

// Two absent filters are equal, but an absent one differs from an empty string.
bool sameFilter(const char* a, const char* b) { return (!a && !b) || (a && b && strcmp(a, b) == 0); }

// Type, DN and filter together identify a subject, so one DN can appear several times with
// different filters.
bool sameSubject(const aclstruct* n, const char* dn, unsigned dntype, const char* filter) {
  return n->dntype == dntype && strcmp(n->dn, dn) == 0 && sameFilter(n->filter, filter);
}

// The name counts only for ACL_CLASS_ATTR; any other class has one record per subject. Callers
// check that attrname is set before asking for ACL_CLASS_ATTR.
permstruct* findClass(aclstruct* s, unsigned attrclass, const char* attrname) {
  for (permstruct* p = s->perms; p; p = p->next)
    if (p->attrclass == attrclass && (attrclass != ACL_CLASS_ATTR || (p->attrname && strcmp(p->attrname, attrname) == 0)))
      return p;
  return nullptr;
}

}  // namespace

// ---- Attribute lists ----

int AddAttribute(attrstruct** list, const char* name, const char* value, int op, unsigned attrclass,
                 asyntaxinfo* attrinfo, int dedup) {
  if (!list || !name) return 89;
  if (dedup && attrinfo) {
    // Uses the schema's first name, so two aliases of one attribute are recognized as the same and
    // stored under one spelling.
    const char* canonical = attrinfo->asi_names && attrinfo->asi_names[0] ? attrinfo->asi_names[0] : name;
    for (attrstruct* a = *list; a; a = a->next) {
      bool same;
      // Well-known attributes are compared by their number. Names decide when the new one has no
      // number or the listed one has no schema data.
      if (attrinfo->asi_wellknown == ATTR_WK_NONE || !a->attrinfo)
        same = a->namelen == static_cast<int>(strlen(canonical) + 1) && memcmp(a->name, canonical, a->namelen) == 0;
      else
        same = a->attrinfo->asi_wellknown == attrinfo->asi_wellknown;
      // A duplicate counts as success and the first record stays as it is, with its old value, op
      // and class.
      if (same) return 0;
    }
    name = canonical;
  }
  // One zeroed block holds the record and both strings; a null value takes no room.
  attrstruct* n = static_cast<attrstruct*>(calloc(1, sizeof(attrstruct) + room(name) + room(value)));
  if (!n) return 90;
  char* at = reinterpret_cast<char*>(n + 1);
  n->name = place(at, name);
  n->value = place(at, value);
  // Includes the terminator: "cn" has namelen 3. The duplicate test above compares that many
  // bytes.
  n->namelen = static_cast<int>(strlen(name) + 1);
  n->attrclass = attrclass;
  n->op = op;
  n->denied = -1;
  n->attrinfo = attrinfo;
  n->next = *list;
  *list = n;
  return 0;
}

// Copies without the duplicate test, so repeated names survive, in reverse order. The copies start
// with denied at -1 and no acl of their own.
attrstruct* DupAttrStruct(attrstruct* list) {
  attrstruct* out = nullptr;
  for (attrstruct* a = list; a; a = a->next)
    if (AddAttribute(&out, a->name, a->value, a->op, a->attrclass, a->attrinfo, 0) != 0) {
      // Releases the part already copied, so null means nothing is left to free. An empty source
      // also gives null.
      FreeAttrStruct(out);
      return nullptr;
    }
  return out;
}

void FreeAttrStruct(attrstruct* list) {
  while (list) {
    attrstruct* next = list->next;
    // An attribute record owns its acl list, so that goes before the block holding the record and
    // its strings.
    FreeAclStruct(list->acl);
    free(list);
    list = next;
  }
}

// ---- Subjects and class permissions ----

int FindAclEntry(aclstruct* list, const char* dn, unsigned dntype, const char* filter, aclstruct** found) {
  *found = nullptr;
  for (aclstruct* s = list; s && dn; s = s->next)
    if (sameSubject(s, dn, dntype, filter)) {
      *found = s;
      break;
    }
  // The result is 0 whether or not a subject was found; callers must look at *found.
  return 0;
}

int FindandRemoveAclEntry(aclstruct** list, const char* dn, unsigned dntype, const char* filter, aclstruct** found) {
  *found = nullptr;
  if (!list || !dn) return 0;
  // Walks the links rather than the records, so removing the head needs no special case.
  for (aclstruct** p = list; *p; p = &(*p)->next)
    if (sameSubject(*p, dn, dntype, filter)) {
      *found = *p;
      *p = (*p)->next;
      (*found)->next = nullptr;
      break;
    }
  return 0;
}

int AddAclEntry(aclstruct** list, const char* dn, unsigned dntype, const char* filter) {
  if (!list || !dn) return 0;
  aclstruct* found = nullptr;
  FindAclEntry(*list, dn, dntype, filter, &found);
  // An existing subject is left alone and reported as success, so the head of the list is the
  // wanted one only when something was added.
  if (found) return 0;
  aclstruct* n = static_cast<aclstruct*>(calloc(1, sizeof(aclstruct) + room(dn) + room(filter)));
  if (!n) return 90;
  char* at = reinterpret_cast<char*>(n + 1);
  n->dn = place(at, dn);
  n->filter = place(at, filter);
  n->dntype = dntype;
  n->next = *list;
  *list = n;
  return 0;
}

int AddClassPerm(aclstruct* subject, unsigned attrclass, int grant, int deny, char* attrname, permstruct** out) {
  if (!subject) return 89;
  if (attrclass == ACL_CLASS_ATTR && (!attrname || !*attrname)) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "Unclassified perm with null attrname in AddClassPerm()\n");
    return 89;
  }
  // A bit cannot be granted and denied in the same call, which keeps the two masks of a record
  // disjoint.
  if (grant & deny) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "grant/deny perm conflict in AddClassPerm()\n");
    return 89;
  }
  permstruct* p = findClass(subject, attrclass, attrname);
  if (p) {
    // The bits given last win over opposite bits held before.
    int g = (p->grant | grant) & ~deny;
    int d = (p->deny | deny) & ~grant;
    p->grant = g;
    p->deny = d;
  } else {
    p = static_cast<permstruct*>(calloc(1, sizeof(permstruct)));
    if (!p) return 90;
    p->attrclass = attrclass;
    // Keeps the caller's pointer, not a copy, so the name must outlive the permission record.
    // FreeClassPerms leaves it alone.
    p->attrname = attrclass == ACL_CLASS_ATTR ? attrname : nullptr;
    p->grant = grant;
    p->deny = deny;
    p->next = subject->perms;
    subject->perms = p;
  }
  if (out) *out = p;
  return 0;
}

int RemoveClassPerm(aclstruct* subject, unsigned attrclass, int grant, int deny, const char* attrname,
                    permstruct** out) {
  if (!subject) return 89;
  if (attrclass == ACL_CLASS_ATTR && (!attrname || !*attrname)) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "Unclassified perm with null attrname in RemoveClassPerms()\n");
    return 89;
  }
  if (grant & deny) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "grant/deny perm conflict in RemoveClassPerms()\n");
    return 89;
  }
  permstruct* p = findClass(subject, attrclass, attrname);
  if (!p) return 16;
  // All the bits named must be held, otherwise nothing changes. With grant 6, removing 2 leaves 4,
  // while removing 1 returns 89.
  if ((p->grant & grant) != grant || (p->deny & deny) != deny) return 89;
  p->grant &= ~grant;
  p->deny &= ~deny;
  // A record left with no bits is unlinked and freed, and *out becomes null to tell the caller it
  // is gone.
  if (p->grant == 0 && p->deny == 0) {
    for (permstruct** q = &subject->perms; *q; q = &(*q)->next)
      if (*q == p) {
        *q = p->next;
        break;
      }
    free(p);
    p = nullptr;
  }
  if (out) *out = p;
  return 0;
}

void FreeClassPerms(permstruct* list) {
  while (list) {
    permstruct* next = list->next;
    free(list);
    list = next;
  }
}

// Leaves the subject with one ACL_CLASS_NONE record without bits rather than an empty list. The
// old records are gone even if that last step fails with 90.
int EraseClassPerms(aclstruct* subject) {
  if (!subject) return 89;
  FreeClassPerms(subject->perms);
  subject->perms = nullptr;
  return AddClassPerm(subject, ACL_CLASS_NONE, 0, 0, nullptr, nullptr);
}

void FreeAclStruct(aclstruct* list) {
  while (list) {
    aclstruct* next = list->next;
    FreeClassPerms(list->perms);
    free(list);
    list = next;
  }
}

int AddAclValue(const char* dn, unsigned dntype, unsigned attrclass, int grant, int deny, aclstruct** list,
                char* attrname, const char* filter) {
  // An empty DN is skipped as success, before the list is even checked.
  if (!dn || !*dn) return 0;
  if (!list) return 89;
  // The subject wanted: dn and type; a filter given must be absent or equal
  // there, and without one the subject's filter is not looked at.
  aclstruct* s = nullptr;
  // Looser than sameSubject, and the first match in list order wins. A value with filter F can
  // land on a subject that has no filter, and that subject then stays without one.
  for (aclstruct* n = *list; n; n = n->next)
    if (n->dntype == dntype && strcmp(n->dn, dn) == 0 && (!filter || !n->filter || strcmp(n->filter, filter) == 0)) {
      s = n;
      break;
    }
  if (!s) {
    int rc = AddAclEntry(list, dn, dntype, filter);
    if (rc) return rc;
    // The new subject is the head here: the loose search found nothing, so the exact one in
    // AddAclEntry could not have stopped the insertion.
    s = *list;
  }
  return AddClassPerm(s, attrclass, grant, deny, attrname, nullptr);
}

int DupAclEntry(aclstruct** list, const char* dn, unsigned dntype, const char* filter, aclstruct* src) {
  if (!list || !src) return 89;
  aclstruct* s = nullptr;
  FindAclEntry(*list, dn, dntype, filter, &s);
  if (!s) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "Didn't find AclStruct matches dn:[%s]+dntype[%d] in target struct\n", dn,
               static_cast<int>(dntype));
    int rc = AddAclEntry(list, dn, dntype, src->filter);
    if (rc) return rc;
    s = *list;
  } else {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "Found AclStruct mathces dn:[%s]+dntype[%d] in target struct\n", dn,
               static_cast<int>(dntype));
  }
  // Bits from src override opposite bits already in the target, as AddClassPerm does. A failure
  // part way leaves the classes merged so far in place.
  for (permstruct* p = src->perms; p; p = p->next) {
    int rc = AddClassPerm(s, p->attrclass, p->grant, p->deny, p->attrname, nullptr);
    if (rc) return rc;
  }
  return 0;
}

// On failure *out still receives the subjects copied so far, and the caller must free them;
// DupAclInfoStruct does so through the record that holds them. Attribute names are shared with the
// source, not copied.
int DupAclStruct(aclstruct** out, aclstruct* src) {
  aclstruct* copy = nullptr;
  int rc = 0;
  for (aclstruct* s = src; s && rc == 0; s = s->next) {
    rc = AddAclEntry(&copy, s->dn, s->dntype, s->filter);
    // The copy made just now is the head (a repeated subject is reused).
    aclstruct* target = nullptr;
    if (rc == 0) FindAclEntry(copy, s->dn, s->dntype, s->filter, &target);
    for (permstruct* p = s->perms; p && rc == 0 && target; p = p->next)
      rc = AddClassPerm(target, p->attrclass, p->grant, p->deny, p->attrname, nullptr);
  }
  *out = copy;
  return rc;
}

// ---- Owners ----

int AddOwnerDn(ownerdnstruct** list, const char* dn, unsigned dntype) {
  if (!list || !dn) return 0;
  // The same DN with another type is a different owner; an exact repeat is success and adds
  // nothing.
  for (ownerdnstruct* o = *list; o; o = o->next)
    if (o->dntype == dntype && strcmp(o->dn, dn) == 0) return 0;
  ownerdnstruct* n = static_cast<ownerdnstruct*>(calloc(1, sizeof(ownerdnstruct) + room(dn)));
  if (!n) return 90;
  char* at = reinterpret_cast<char*>(n + 1);
  n->dn = place(at, dn);
  n->dntype = dntype;
  n->next = *list;
  *list = n;
  return 0;
}

void FreeOwnerDnStruct(ownerdnstruct* list) {
  while (list) {
    ownerdnstruct* next = list->next;
    free(list);
    list = next;
  }
}

int CreateOwnerInfoStruct(ownerinfostruct** out, int ownerprop) {
  *out = static_cast<ownerinfostruct*>(calloc(1, sizeof(ownerinfostruct)));
  if (!*out) return 90;
  (*out)->ownerprop = ownerprop;
  return 0;
}

int DupOwnerInfoStruct(ownerinfostruct** out, const ownerinfostruct* src) {
  *out = nullptr;
  if (!src) return 89;
  ownerinfostruct* n = nullptr;
  if (CreateOwnerInfoStruct(&n, src->ownerprop)) return 90;
  n->srceid = src->srceid;
  for (const ownerdnstruct* o = src->owners; o; o = o->next)
    if (AddOwnerDn(&n->owners, o->dn, o->dntype)) {
      // The partial copy is freed with the owners it already has, and *out stays null.
      FreeOwnerInfoStruct(n);
      return 90;
    }
  *out = n;
  return 0;
}

void FreeOwnerInfoStruct(ownerinfostruct* info) {
  if (!info) return;
  FreeOwnerDnStruct(info->owners);
  free(info);
}

// ---- ACL information ----

int CreateAclInfoStruct(aclinfostruct** out) {
  *out = static_cast<aclinfostruct*>(calloc(1, sizeof(aclinfostruct)));
  if (!*out) return 90;
  (*out)->aclprop = -1;
  (*out)->acltype = -1;
  (*out)->inherit = -1;
  return 0;
}

// Frees this record and its subjects but not the rest of its chain; FreeAclInfoList walks that.
void FreeAclInfoStruct(aclinfostruct* info) {
  if (!info) return;
  FreeAclStruct(info->acls);
  free(info);
}

void FreeAclInfoList(aclinfostruct** head) {
  if (!head) return;
  aclinfostruct* p = *head;
  while (p) {
    // The link is read before its record is freed. The head is set to null at the end, so a second
    // call does nothing.
    aclinfostruct* next = p->chain;
    FreeAclInfoStruct(p);
    p = next;
  }
  *head = nullptr;
}

// Copies one record only: the chain of the copy stays null, whatever follows src.
int DupAclInfoStruct(aclinfostruct** out, const aclinfostruct* src) {
  *out = nullptr;
  if (!src) return 89;
  aclinfostruct* n = nullptr;
  if (CreateAclInfoStruct(&n)) return 90;
  n->aclprop = src->aclprop;
  n->srceid = src->srceid;
  n->acltype = src->acltype;
  n->inherit = src->inherit;
  int rc = DupAclStruct(&n->acls, src->acls);
  if (rc) {
    // Also frees the subjects DupAclStruct had copied, because it stored them in n before
    // returning the error.
    FreeAclInfoStruct(n);
    return rc;
  }
  *out = n;
  return 0;
}

// ---- Sources ----

int CreateSourceInfoStruct(sourcestruct** out, int aclsrc, int ownsrc, int acltype, int eid) {
  *out = static_cast<sourcestruct*>(calloc(1, sizeof(sourcestruct)));
  if (!*out) return 90;
  (*out)->eid = eid;
  (*out)->aclsrc = aclsrc;
  (*out)->ownsrc = ownsrc;
  (*out)->acltype = acltype;
  return 0;
}

void FreeSourceInfoStruct(sourcestruct* s) { free(s); }

// ---- Access-request records ----

int CreateAccessRequestStruct(accessrequestinfo** out) {
  accessrequestinfo* a = static_cast<accessrequestinfo*>(calloc(1, sizeof(accessrequestinfo)));
  if (!a) return 90;
  if (CreateOwnerInfoStruct(&a->ownerinfo, 1) || CreateAclInfoStruct(&a->aclinfo)) {
    // If the owner record failed, the ACL record was never tried, and both pointers are still null
    // from calloc, which the frees accept.
    FreeOwnerInfoStruct(a->ownerinfo);
    free(a->aclinfo);
    free(a);
    return 90;
  }
  a->parenteid = -1;
  a->ownerexplicit = -1;
  a->aclexplicit = -1;
  *out = a;
  return 0;
}

// Clears the halves chosen by flags and keeps the two info records themselves, so the request can
// be used again without new allocations.
void ResetAccessRequestStruct(accessrequestinfo* ari, int flags) {
  if (!ari) return;
  if ((flags & ARI_RESET_OWNER) && ari->ownerinfo) {
    FreeOwnerDnStruct(ari->ownerinfo->owners);
    ari->ownerinfo->owners = nullptr;
    ari->ownerinfo->srceid = 0;
    ari->ownerinfo->ownerprop = -1;
    ari->ownerexplicit = -1;
  }
  if ((flags & ARI_RESET_ACL) && ari->aclinfo) {
    aclinfostruct* info = ari->aclinfo;
    // Frees the records chained behind the first one and clears the link; the first stays in place
    // and is emptied below.
    FreeAclInfoList(&info->chain);
    FreeAclStruct(info->acls);
    info->acls = nullptr;
    info->srceid = 0;
    info->aclprop = -1;
    info->acltype = -1;
    info->inherit = -1;
    ari->aclexplicit = -1;
  }
}

// Frees the whole ACL chain and the owner data. The subject DNs, the entry and the request it
// points to are not released here and stay with whoever set them.
void FreeAccessRequestInfoStruct(accessrequestinfo* ari) {
  if (!ari) return;
  FreeAclInfoList(&ari->aclinfo);
  FreeOwnerInfoStruct(ari->ownerinfo);
  free(ari);
}
