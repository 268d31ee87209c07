// The ACL and owner rows of an added entry, its SRC row, and the walks up
// the ancestors that find the closest source reaching an entry.
#include <stdlib.h>
#include <string.h>

#include "store/access/include/acl_tables.h"
#include "store/access/include/acl_update.h"
#include "store/core/include/opattrs.h"
#include "store/core/include/rdbm_debug.h"
#include "store/update/include/eid_lookup.h"
#include "support/include/catmsg.h"

namespace {

int typeOf(const attrstruct* a) { return AttrToAclType(a->name, a->attrinfo); }
// An item whose op is -1 is passed over by the loops below, so it neither sets a flag nor supplies
// a value.
bool active(const attrstruct* a) { return a->op != -1; }
bool hasValue(const attrstruct* a) { return a->value && *a->value; }

bool anyActive(const attrstruct* list) {
  for (; list; list = list->next)
    if (active(list)) return true;
  return false;
}

// One walk for the three forms: wantOwner / wantAcl say what is sought.
int walk(accessrequestinfo* ari, int* ownsrc, int* aclsrc, int* acltype, int start, bool wantOwner, bool wantAcl) {
  // The walk borrows ari: targeteid is overwritten for each ancestor loaded, so it and the two
  // explicit flags are saved here and put back on success and failure alike.
  if (!ari) return 1;
  const int target = ari->targeteid;
  const int aclexplicit = ari->aclexplicit, ownerexplicit = ari->ownerexplicit;
  // A side that is not wanted counts as found from the start, so its out-parameters are never
  // written and it cannot prolong the loop.
  bool ownerFound = !wantOwner, aclFound = !wantAcl;
  int rc = 0;
  // Example: starting at 7, whose parent is 3, with ownerprop 0 on 7 and 1 on 3, the owner search
  // passes over 7 and reports the srceid loaded for 3. The closest match wins because a found side
  // is not looked at again.
  for (long eid = start; eid != -1 && !(ownerFound && aclFound);) {
    ari->targeteid = static_cast<int>(eid);
    rc = GetAclAttributes(ari);
    if (rc) break;
    // A record that loaded nothing (srceid 0) is no source.
    if (!ownerFound && ari->ownerinfo && ari->ownerinfo->srceid != 0 && ari->ownerinfo->ownerprop == 1) {
      *ownsrc = ari->ownerinfo->srceid;
      ownerFound = true;
    }
    const aclinfostruct* a = ari->aclinfo;
    // A type 1 ACL reaches descendants only when its aclprop is 1, while type 2 is accepted
    // whatever its aclprop says.
    if (!aclFound && a && a->srceid != 0 && ((a->acltype == 1 && a->aclprop == 1) || a->acltype == 2)) {
      *aclsrc = a->srceid;
      *acltype = a->acltype;
      aclFound = true;
    }
    if (ownerFound && aclFound) break;
    long parent = -1;
    rc = rdbm_eid_get_peid(ari->req, eid, &parent);
    if (rc) break;
    // A parent id of zero or less means the top has been passed; -1 ends the loop.
    eid = parent > 0 ? parent : -1;
  }
  ari->targeteid = target;
  ari->aclexplicit = aclexplicit;
  ari->ownerexplicit = ownerexplicit;
  // What the walk loaded belongs to the ancestors.
  ResetAccessRequestStruct(ari, ARI_RESET_ACL | ARI_RESET_OWNER);
  // The reset above works on the same struct, so the flags are set once more to be sure the caller
  // gets its own values back.
  ari->aclexplicit = aclexplicit;
  ari->ownerexplicit = ownerexplicit;
  // On an error the out-parameters may be half filled, for instance an owner source found before a
  // later load failed, so callers must test the result first.
  if (rc) return rc;
  if (wantOwner && !ownerFound) *ownsrc = -1;
  if (wantAcl && !aclFound) {
    *aclsrc = -1;
    *acltype = 1;
  }
  return 0;
}

}  // namespace

int setProp(int* value, const char* text) {
  // The -1 preset tells an unrecognised text from a converted one. A null text is tried as an
  // empty string, and on failure *value stays unchanged.
  int v = -1;
  ConvertBool(&v, text ? text : "");
  if (v == -1) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "TRUE / FALSE are only allowed values for propagation flag \n");
    return 21;
  }
  *value = v;
  return 0;
}

int GetAncestorOwnerProp(accessrequestinfo* ari, int* ownsrc, int start) {
  // Placeholders for the ACL side, which the walk leaves untouched when wantAcl is false.
  int a = -1, t = 1;
  return walk(ari, ownsrc, &a, &t, start, true, false);
}

int GetAncestorAclProp(accessrequestinfo* ari, int* aclsrc, int* acltype, int start) {
  int o = -1;
  return walk(ari, &o, aclsrc, acltype, start, false, true);
}

int GetAncestorProp(accessrequestinfo* ari, int* ownsrc, int* aclsrc, int* acltype, int start) {
  return walk(ari, ownsrc, aclsrc, acltype, start, true, true);
}

// Decides from the attribute types alone whether the new entry is its own ACL source. With no ACL
// attributes *aclsrc stays -1 and *acltype is not written, which tells the caller to look to the
// ancestors.
int CheckRestrictedAddAclAttrs(attrstruct* acls, int* aclsrc, int* acltype, int eid) {
  *aclsrc = -1;
  int all = 0, added = 0, deleted = 0, modified = 0;
  if (GetTypes(acls, &all, &added, &deleted, &modified) != 0) return -1;
  if (all & ACLTYPE_ACLSRC) return 50;  // the source is never the client's
  if (all & (ACLTYPE_ACLPROP | ACLTYPE_ACLENTRY)) {
    // A propagation flag needs an ACL entry beside it, and the plain kind cannot be mixed with the
    // filter kind: an aclentry plus a filter gives 19.
    if (!(all & ACLTYPE_ACLENTRY)) {
      PrintMessage(2, 2, 8);
      return 65;
    }
    if (all & (ACLTYPE_FILTER | ACLTYPE_INHERIT)) return 19;
    *aclsrc = eid;
    *acltype = 1;
  } else if (all & (ACLTYPE_FILTER | ACLTYPE_INHERIT)) {
    *aclsrc = eid;
    *acltype = 2;
  }
  return 0;
}

// The owner counterpart: *ownsrc becomes eid only if an owner entry is present, and owner types
// without one are refused with -6.
int CheckRestrictedAddOwnAttrs(attrstruct* owners, int* ownsrc, int eid) {
  *ownsrc = -1;
  int all = 0, added = 0, deleted = 0, modified = 0;
  if (GetTypes(owners, &all, &added, &deleted, &modified) != 0) return -1;
  if (all & ACLTYPE_OWNSRC) return 50;
  if (!(all & ACLTYPE_OWNER)) return 0;
  if (all & ACLTYPE_OWNERENTRY) {
    *ownsrc = eid;
    return 0;
  }
  PrintMessage(2, 2, 7);
  return -6;
}

int InsertNewAclValues(aclstruct* acl, accessrequestinfo* ari) { return InsertAclValues(acl, ari, 1); }

int AddAclPermsToTables(accessrequestinfo* ari, attrstruct* acls) {
  aclstruct* acl = nullptr;
  int rc = 0;
  // Values are gathered into one list first and inserted together, so a parse error in a later
  // value means none of them is inserted; the list is freed either way.
  for (attrstruct* a = acls; a && rc == 0; a = a->next) {
    const int t = typeOf(a);
    if (!active(a) || !hasValue(a) || !(t & (ACLTYPE_FILTER | ACLTYPE_ACLENTRY))) continue;
    int emptied = 0;
    rc = ParseAclEntry(a->value, static_cast<unsigned>(t), &acl, a->op, nullptr, &emptied, ari);
  }
  if (rc == 0) rc = InsertNewAclValues(acl, ari);
  FreeAclStruct(acl);
  return rc;
}

// With no active item this returns 0 without touching the out-parameters, so the caller's defaults
// stand. They are otherwise written only after the table row has been created.
int AddAclAttributes(accessrequestinfo* ari, attrstruct* acls, int* aclprop, int* inherit) {
  if (!anyActive(acls)) return 0;
  int prop = 1, inh = 1, all = 0;
  for (attrstruct* a = acls; a; a = a->next) {
    if (!active(a)) continue;
    const int t = typeOf(a);
    all |= t;
    int rc = 0;
    if (t & ACLTYPE_ACLPROP) {
      rc = setProp(&prop, a->value);
      // Each flag switches the other off with -1, since a row goes to either the propagation table
      // or the inherit table, chosen below from the types seen.
      inh = -1;
    } else if (t & ACLTYPE_INHERIT) {
      rc = setProp(&inh, a->value);
      prop = -1;
    }
    if (rc) return rc;
  }
  int rc = AddAclPermsToTables(ari, acls);
  if (rc) return rc;
  if (all & (ACLTYPE_FILTER | ACLTYPE_INHERIT))
    rc = CreateEntryInAclInheritTable(ari->targeteid, inh, ari->req);
  else
    rc = CreateEntryInAclPropTable(ari->targeteid, prop, ari->req);
  if (rc == 0) {
    *aclprop = prop;
    *inherit = inh;
  }
  return rc;
}

int AddOwnerAttributes(accessrequestinfo* ari, attrstruct* owners, int* ownerprop) {
  if (!anyActive(owners)) return 0;
  int prop = 1;
  for (attrstruct* a = owners; a; a = a->next) {
    if (!active(a)) continue;
    const int t = typeOf(a);
    int rc = 0;
    if ((t & ACLTYPE_OWNERENTRY) && hasValue(a)) {
      // Any earlier parse result is released before parsing again; the new list stays attached to
      // the attribute rather than being freed here.
      FreeAclStruct(a->acl);
      a->acl = nullptr;
      rc = ParseEntryOwner(a->value, &a->acl);
      // An owner the syntax refuses (a forbidden subject too) is an invalid value.
      if (rc == 89 || rc < 0) rc = 21;
      for (aclstruct* o = a->acl; o && rc == 0; o = o->next)
        rc = CreateOwnerDn(ari->targeteid, o->dn, static_cast<int>(o->dntype), ari->req);
    } else if (t & ACLTYPE_OWNERPROP) {
      rc = setProp(&prop, a->value);
    }
    if (rc) return rc;
  }
  // The propagation row is written once, after the loop, so a flag counts wherever it stands in
  // the list; without one it is 1.
  int rc = CreateEntryInOwnerPropTable(ari->targeteid, prop, ari->req);
  if (rc == 0) *ownerprop = prop;
  return rc;
}

int AddNewObjectWithAcl(accessrequestinfo* ari, attrstruct* acls, attrstruct* owners) {
  if (!ari) return 1;
  int ownsrc = -1, aclsrc = -1, acltype = -1;
  // Both checks run before any row is written, so a refused combination leaves the tables
  // untouched.
  int rc = CheckRestrictedAddAclAttrs(acls, &aclsrc, &acltype, ari->targeteid);
  if (rc == 0) rc = CheckRestrictedAddOwnAttrs(owners, &ownsrc, ari->targeteid);
  if (rc) return rc;
  const bool aclSet = aclsrc != -1, ownerSet = ownsrc != -1;
  // Only the missing sides are sought, starting at the parent. Entry 12 under 7 with its own owner
  // but no ACL keeps ownsrc 12 and walks from 7 for the ACL alone.
  if (!aclSet && !ownerSet)
    rc = GetAncestorProp(ari, &ownsrc, &aclsrc, &acltype, ari->parenteid);
  else if (!ownerSet)
    rc = GetAncestorOwnerProp(ari, &ownsrc, ari->parenteid);
  else if (!aclSet)
    rc = GetAncestorAclProp(ari, &aclsrc, &acltype, ari->parenteid);
  if (rc) return rc;
  if (acltype == -1) acltype = 1;
  int aclprop = 1, inherit = 1, ownerprop = 1;
  rc = AddAclAttributes(ari, acls, &aclprop, &inherit);
  if (rc == 0) rc = AddOwnerAttributes(ari, owners, &ownerprop);
  // The source row comes last, once the ACL and owner steps have succeeded, and is written even
  // when the entry brought no attributes of its own.
  if (rc == 0) rc = AddToSrcTable(ari->targeteid, ownsrc, aclsrc, acltype, ari->req);
  return rc;
}
