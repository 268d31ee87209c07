// ACL and owner upkeep of modify, delete and modify-DN: validation of the
// restricted attributes against the entry's ACL state, the rows written
// and removed, and the SRC rows re-pointed.
#include <stdlib.h>
#include <string.h>

#include "platform/host/include/host_connection.h"
#include "platform/host/include/ldcf_api.h"
#include "store/access/include/acl_cache.h"
#include "store/access/include/acl_eval.h"
#include "store/access/include/acl_tables.h"
#include "store/access/include/acl_update.h"
#include "platform/host/include/host_operation.h"
#include "store/core/include/rdbm_debug.h"
#include "store/update/include/eid_lookup.h"
#include "support/include/catmsg.h"

namespace {

// Takes the ACL and owner attributes of an add or modify out of the request and sorts them into
// two lists. For a modify, each list is checked against the entry's loaded state, rows made void
// are removed, the new values are written, SRC rows are re-pointed and cached data is dropped, in
// that order. The request record carries the state that steers each choice, so GetAclAttributes
// must fill it before the checks run. The checks also pass on decisions by rewriting op in the
// list nodes, where -1 marks a node to skip. A nonzero code ends the chain before the next step.
int typeOf(const attrstruct* a) { return AttrToAclType(a->name, a->attrinfo); }
// A null pointer and an empty string both count as no value, which is what tells a whole deletion
// from a deletion of single values.
bool hasValue(const attrstruct* a) { return a->value && *a->value; }

// Null when the record or its request is missing; the update and delete paths then leave out their
// cache steps and still change the tables.
gatstruct* gatOf(const accessrequestinfo* ari) { return ari && ari->req ? rdbm_gat(ari->req->be) : nullptr; }

// Whether the list deletes the attribute of typemask as a whole (kind 10
// or a replacement by no value).
bool deletesWhole(attrstruct* list, int typemask) {
  int del = 0, rep = 0;
  // The last argument asks for nodes without a value, so deleting one named value does not count
  // as deleting the attribute.
  CheckAclOrOwnerOp(list, typemask, &del, ACL_MODE_DELETE, 1);
  CheckAclOrOwnerOp(list, typemask, &rep, ACL_MODE_REPLACE, 1);
  return del || rep;
}

// Counterpart of deletesWhole: a replacement without a value is a deletion there and is passed
// over here.
bool replacesByValues(attrstruct* list, int typemask) {
  for (attrstruct* a = list; a; a = a->next)
    if (a->op == ACL_MODE_REPLACE && (typeOf(a) & typemask) && hasValue(a)) return true;
  return false;
}

// The nodes of a list that bring values of typemask: additions and
// replacements by values (new list, in reverse order), or null.
attrstruct* addingNodes(attrstruct* list, int typemask, int* rc) {
  bool any = false;
  // Only this pass looks at typemask. A list that brings a flag but no entry value yields null,
  // and the caller then goes on with a plain deletion.
  for (attrstruct* a = list; a; a = a->next)
    any = any || ((a->op == ACL_MODE_ADD || a->op == ACL_MODE_REPLACE) && (typeOf(a) & typemask) && hasValue(a));
  attrstruct* out = nullptr;
  // Copies each added or replacing value, flags included, as an addition. With aclEntry and
  // aclPropagate both given, both nodes reach the new list, and keepFlag then finds the flag
  // already there.
  for (attrstruct* a = list; any && a && *rc == 0; a = a->next)
    if ((a->op == ACL_MODE_ADD || a->op == ACL_MODE_REPLACE) && hasValue(a))
      *rc = AddAttribute(&out, a->name, a->value, ACL_MODE_ADD, a->attrclass, a->attrinfo, 0);
  // After a failed AddAttribute this may be a partial list, which the caller frees as well.
  return out;
}

// Keeps a flag in force that the modify neither deletes nor sets: a node
// with its value joins the fresh list.
int keepFlag(attrstruct** fresh, const char* name, int typebit, int deleted, int value) {
  // A value given in the same modify wins over the one in force.
  for (attrstruct* a = *fresh; a; a = a->next)
    if (typeOf(a) & typebit) return 0;
  // A deleted flag is not carried over, and neither is a stored value other than 0 or 1, such as
  // -1, since it has no TRUE or FALSE form.
  if ((deleted & typebit) || (value != 0 && value != 1)) return 0;
  // The lookup may yield null; the node then gets access class 0.
  asyntaxinfo* info = ldcf_api_attr_get_info(name, 0);
  return AddAttribute(fresh, name, value ? "TRUE" : "FALSE", ACL_MODE_ADD,
                      info ? static_cast<unsigned>(info->asi_access_class) : 0, info, 0);
}

// Gives -1 as the parent when there is none: an id of 0 or below becomes -1, and return code 32 is
// turned into success so that the ancestor search can still run.
int parentOf(accessrequestinfo* ari, int* parent) {
  long p = -1;
  int rc = rdbm_eid_get_peid(ari->req, ari->targeteid, &p);
  *parent = rc == 0 && p > 0 ? static_cast<int>(p) : -1;
  return rc == 32 ? 0 : rc;
}

// The closest propagating sources above the target, on a record of its
// own so that the caller's loaded information stays.
int ancestorSources(accessrequestinfo* ari, int* ownsrc, int* aclsrc, int* acltype) {
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "Getting ancestor info for closest prop flag \n");
  int parent = -1;
  int rc = parentOf(ari, &parent);
  if (rc) return rc;
  accessrequestinfo* tmp = nullptr;
  rc = CreateAccessRequestStruct(&tmp);
  if (rc) return rc;
  tmp->req = ari->req;
  tmp->targeteid = ari->targeteid;
  rc = GetAncestorProp(tmp, ownsrc, aclsrc, acltype, parent);
  // Freed whether or not the search succeeded; its code is returned afterwards.
  FreeAccessRequestInfoStruct(tmp);
  return rc;
}

}  // namespace

int ChangeDelLegalCheck(int, int, int, int) { return 50; }

// Looks for nodes whose op equals kind and whose type is in typemask. With emptyonly 0 a single
// match sets found; with emptyonly 1 each match writes found anew, 1 for a node without a value
// and 0 for one with a value, so the last match decides. The outcome is in found, as the return
// value is 0 in either case.
int CheckAclOrOwnerOp(attrstruct* list, int typemask, int* found, int kind, int emptyonly) {
  *found = 0;
  for (attrstruct* a = list; a; a = a->next) {
    if (a->op != kind || !(typeOf(a) & typemask)) continue;
    *found = emptyonly ? (hasValue(a) ? 0 : 1) : 1;
  }
  return 0;
}

// Clears the permissions, the propagation flag and the inherit flag, stopping at the first error.
// SRC rows are not touched here: the caller has to follow up with UpdateSrc, or descendants keep
// naming this entry as their source.
int DeleteAcl(accessrequestinfo* ari) {
  int rc = RemoveAllEidRows(ari->targeteid, ACL_TABLE_ACLPERM, ari->req);
  if (rc == 0) rc = RemoveAllEidRows(ari->targeteid, ACL_TABLE_ACLPROP, ari->req);
  if (rc == 0) rc = RemoveAllEidRows(ari->targeteid, ACL_TABLE_ACLINHERIT, ari->req);
  return rc;
}

// Owner counterpart of DeleteAcl; here too the SRC rows are left to UpdateSrc.
int DeleteOwner(accessrequestinfo* ari) {
  int rc = RemoveAllEidRows(ari->targeteid, ACL_TABLE_ENTRYOWNER, ari->req);
  if (rc == 0) rc = RemoveAllEidRows(ari->targeteid, ACL_TABLE_OWNERPROP, ari->req);
  return rc;
}

// Besides judging the request this prepares it: on an entry without its own ACL it rewrites op in
// the nodes and sets acltype, and later steps depend on both. It therefore has to run before the
// caller's own GetTypes call and before any row is removed.
int CheckRestrictedAclModifyAttrs(attrstruct* acls, accessrequestinfo* ari) {
  if (!ari->aclexplicit) {
    // Replacing an inherited ACL adds to nothing; an empty one does nothing.
    for (attrstruct* a = acls; a; a = a->next)
      if ((typeOf(a) & ACLTYPE_ACL) && a->op != ACL_MODE_DELETE) a->op = hasValue(a) ? ACL_MODE_ADD : -1;
  }
  int all = 0, added = 0, deleted = 0, modified = 0;
  // Must follow the rewriting above. A replacement of aclEntry on an inheriting entry is now an
  // addition, so it passes the test below that refuses deletions and modifications.
  if (GetTypes(acls, &all, &added, &deleted, &modified) != 0) return -1;
  if (!(all & ACLTYPE_ACL)) return 0;
  const int filterKind = ACLTYPE_FILTER | ACLTYPE_INHERIT, plainKind = ACLTYPE_ACLPROP | ACLTYPE_ACLENTRY;
  aclinfostruct* info = ari->aclinfo;
  if (ari->aclexplicit) {
    // acltype 2 is a filter ACL and 1 a plain one; an entry holds one sort at a time, so
    // attributes of the other sort are refused with 19.
    if (info->acltype == 2 && (all & plainKind)) return 19;
    if (info->acltype == 1 && (all & filterKind)) return 19;
    // Propagation can't be dropped while the entries stay; it may only go together with aclEntry.
    if (!(all & filterKind) && (deleted & ACLTYPE_ACLPROP) && !(deleted & ACLTYPE_ACLENTRY)) {
      PrintMessage(2, 2, 44);
      return ACL_ERR_ACL_STATE;
    }
  } else {
    // The entry has no ACL yet, so the request itself settles the sort and may not name both.
    if ((all & filterKind) && (all & plainKind)) return 19;
    // UpdateSrc and the later writing steps read the sort from here, as the tables hold none for
    // this entry.
    if (all & filterKind) info->acltype = 2;
    else if (all & plainKind) info->acltype = 1;
    // There is nothing of the entry's own to delete or modify. A list that names the inherit flag
    // is exempt from this test.
    if (!(all & ACLTYPE_INHERIT) && ((deleted | modified) & ACLTYPE_ACL)) {
      PrintMessage(2, 2, 9, acls->name);
      return ACL_ERR_ACL_STATE;
    }
    // A propagation flag alone would have no ACL to propagate, so aclEntry must be added with it.
    if (!(all & filterKind) && (added & ACLTYPE_ACLPROP) && !(added & ACLTYPE_ACLENTRY)) {
      PrintMessage(2, 2, 43, acls->name);
      return ACL_ERR_ACL_STATE;
    }
  }
  // While the entry has ACL values, the inherit flag may be deleted only along with the filter
  // values it belongs to.
  if (info->acls && (deleted & ACLTYPE_INHERIT) && !(deleted & ACLTYPE_FILTER)) return 19;
  return 0;
}

// Works like the ACL check but is stricter on an entry without its own owners: several ops are
// refused outright, and only the remaining ones are turned into additions or, without a value,
// into skipped nodes.
int CheckRestrictedOwnerModifyAttrs(attrstruct* owners, accessrequestinfo* ari) {
  int rc = 0;
  if (!ari->ownerexplicit) {
    for (attrstruct* a = owners; a; a = a->next) {
      if (!(typeOf(a) & ACLTYPE_OWNER)) continue;
      if (a->op == 2 || a->op == ACL_MODE_DELETE || a->op == ACL_MODE_DELETE_VALUES) {
        PrintMessage(2, 2, 10);
        rc = ACL_ERR_OWNER_STATE;
      } else {
        a->op = hasValue(a) ? ACL_MODE_ADD : -1;
      }
    }
    // Tested after the loop, so each refused node has printed its message by then.
    if (rc) return rc;
  }
  int all = 0, added = 0, deleted = 0, modified = 0;
  if (GetTypes(owners, &all, &added, &deleted, &modified) != 0) return -1;
  // A node of this type refuses the whole list, even if it also holds valid owner values.
  if (all & ACLTYPE_OWNSRC) return ACL_ERR_OWNERSOURCE;
  if (!(all & ACLTYPE_OWNER)) return 0;
  if (!ari->ownerexplicit) {
    if ((deleted | modified) & ACLTYPE_OWNER) {
      PrintMessage(2, 2, 10);
      rc = ACL_ERR_OWNER_STATE;
    }
    // The flag needs at least one owner to propagate, so it can't be the first owner attribute on
    // an entry.
    if ((added & ACLTYPE_OWNERPROP) && !(added & ACLTYPE_OWNERENTRY)) {
      PrintMessage(2, 2, 41);
      rc = ACL_ERR_OWNER_STATE;
    }
    return rc;
  }
  if ((deleted & ACLTYPE_OWNERPROP) && !(deleted & ACLTYPE_OWNERENTRY)) {
    PrintMessage(2, 2, 42);
    return ACL_ERR_ACL_STATE;
  }
  return 0;
}

// A whole deletion clears all three tables and sets removed; a replacement by values clears only
// the permission rows, so the propagation row is still there to be updated. removed is never set
// to 0 here, so the caller must start it at 0.
int CleanupExistingAcl(attrstruct* acls, int* removed, accessrequestinfo* ari) {
  if (deletesWhole(acls, ACLTYPE_ACLENTRY)) {
    *removed = 1;
    return DeleteAcl(ari);
  }
  if (replacesByValues(acls, ACLTYPE_ACLENTRY)) return RemoveAllEidRows(ari->targeteid, ACL_TABLE_ACLPERM, ari->req);
  return 0;
}

int CleanupExistingFilterAcl(attrstruct* acls, int* removed, int* inheritremoved, accessrequestinfo* ari) {
  int rc = 0;
  if (deletesWhole(acls, ACLTYPE_FILTER)) {
    *removed = 1;
    rc = RemoveAllEidRows(ari->targeteid, ACL_TABLE_ACLPERM, ari->req);
    // The inherit row goes here only if the loaded flag is 1; in the fresh-value path of
    // UpdateAclAttributes, DeleteAcl removes what is left.
    if (rc == 0 && ari->aclinfo->inherit == 1) rc = RemoveAllEidRows(ari->targeteid, ACL_TABLE_ACLINHERIT, ari->req);
  } else if (replacesByValues(acls, ACLTYPE_FILTER)) {
    rc = RemoveAllEidRows(ari->targeteid, ACL_TABLE_ACLPERM, ari->req);
  }
  if (rc) return rc;
  // Judged apart from the filter values, as the flag can be deleted when they are not.
  if (deletesWhole(acls, ACLTYPE_INHERIT)) {
    rc = RemoveAllEidRows(ari->targeteid, ACL_TABLE_ACLINHERIT, ari->req);
    *inheritremoved = 1;
  }
  return rc;
}

// As with the ACL, replacing the owners by values keeps the propagation row, while a whole
// deletion removes both tables' rows.
int CleanupExistingOwner(attrstruct* owners, int* removed, accessrequestinfo* ari) {
  if (deletesWhole(owners, ACLTYPE_OWNERENTRY)) {
    *removed = 1;
    return DeleteOwner(ari);
  }
  if (replacesByValues(owners, ACLTYPE_OWNERENTRY))
    return RemoveAllEidRows(ari->targeteid, ACL_TABLE_ENTRYOWNER, ari->req);
  return 0;
}

int ModifyExistingAclAttributes(attrstruct* acls, accessrequestinfo* ari, int* emptied) {
  *emptied = 0;
  aclstruct* acl = nullptr;
  int rc = 0;
  // Each parse adds to the same acl list, so several values of one modify are gathered before a
  // row is written. Flag nodes are passed over, as UpdateAclAttributes handles them.
  for (attrstruct* a = acls; a && rc == 0; a = a->next) {
    const int t = typeOf(a);
    if (a->op == -1 || !hasValue(a) || !(t & (ACLTYPE_FILTER | ACLTYPE_ACLENTRY))) continue;
    rc = ParseAclEntry(a->value, static_cast<unsigned>(t), &acl, a->op, ari->aclinfo->acls, emptied, ari);
  }
  // When parsing reports that no values are left, nothing is written and the caller deletes the
  // ACL as a whole.
  if (rc == 0 && !*emptied) {
    if (ari->aclinfo->acltype == 2) {
      // Rows of one subject are joined on reading, so a filter ACL is
      // rewritten whole: the changed subjects and those left as they were.
      rc = RemoveAllEidRows(ari->targeteid, ACL_TABLE_ACLPERM, ari->req);
      if (rc == 0) rc = InsertAclValues(acl, ari, 1);
      if (rc == 0) rc = InsertAclValues(ari->aclinfo->acls, ari, 1);
    } else {
      rc = InsertAclValues(acl, ari, 5);
    }
  }
  FreeAclStruct(acl);
  return rc;
}

// Re-points SRC rows after a change of one kind, ACL or owner. The cases are tried in order: the
// entry becomes a source, the entry stops being one, or only its propagation flag changed. In
// each, UpdateDescendants gets the new source and, as its last argument, the old one to be
// replaced.
int UpdateSrc(int added, int deleted, int modified, accessrequestinfo* ari, int newprop, int kind) {
  (void)modified;
  const bool owner = kind == ACL_KIND_OWNER;
  const int E = ari->targeteid;
  const int oldsrc = owner ? ari->ownerinfo->srceid : ari->aclinfo->srceid;
  const int oldprop = owner ? ari->ownerinfo->ownerprop : ari->aclinfo->aclprop;
  const int type = owner ? -1 : (ari->aclinfo->acltype == 2 ? 2 : 1);
  const int scope = newprop == 1 || type == 2 ? kind : -1;
  // Entry 12 inheriting from 10 has oldsrc 10; once it gets its own ACL, rows below it that name
  // 10 are moved to 12. If oldsrc is already 12, an addition moves nothing here.
  if ((added & kind) && oldsrc != E)
    return UpdateDescendants(E, E, type, ari->req, kind, scope, oldsrc);
  int ownsrc = -1, aclsrc = -1, acltype = 1;
  // The entry is no longer a source, so what named it goes to the closest propagating ancestor,
  // with that ancestor's ACL type.
  if (deleted & kind) {
    int rc = ancestorSources(ari, &ownsrc, &aclsrc, &acltype);
    if (rc) return rc;
    return UpdateDescendants(E, owner ? ownsrc : aclsrc, acltype, ari->req, kind, scope, E);
  }
  // The propagation flag alone changed (by a new value or a replacement):
  // the descendants move between the ancestor's source and the target.
  if (oldsrc == E && newprop != oldprop && newprop != -1) {
    int rc = ancestorSources(ari, &ownsrc, &aclsrc, &acltype);
    if (rc) return rc;
    const int above = owner ? ownsrc : aclsrc;
    if (newprop == 1) return UpdateDescendants(E, E, type, ari->req, kind, 0, above);
    return UpdateDescendants(E, above, acltype, ari->req, kind, 0, E);
  }
  return 0;
}

int UpdateAclAttributes(accessrequestinfo* ari, attrstruct* acls) {
  if (!acls) return 0;
  // Both flags default to 1 for an entry that gets its first ACL; AddAclAttributes may change them
  // through the pointers.
  int aclprop = 1, inherit = 1;
  int rc = CheckRestrictedAclModifyAttrs(acls, ari);
  int all = 0, added = 0, deleted = 0, modified = 0;
  // Computed again because the check keeps its masks to itself, and it may have changed the ops.
  if (rc == 0) rc = GetTypes(acls, &all, &added, &deleted, &modified);
  if (rc) return rc;
  int removed = 0, inheritremoved = 0;
  if (all & (ACLTYPE_FILTER | ACLTYPE_INHERIT))
    rc = CleanupExistingFilterAcl(acls, &removed, &inheritremoved, ari);
  else
    rc = CleanupExistingAcl(acls, &removed, ari);
  if (rc) return rc;
  gatstruct* gat = gatOf(ari);
  if (removed) {
    // Deleted as a whole and given values in the same modify: those values
    // are the entry's ACL from now on, its sources stay.
    attrstruct* fresh = addingNodes(acls, ACLTYPE_FILTER | ACLTYPE_ACLENTRY, &rc);
    // Without new values fresh is null, and the code below treats the modify as a plain deletion.
    if (rc == 0 && fresh) {
      const bool filter = (all & (ACLTYPE_FILTER | ACLTYPE_INHERIT)) != 0;
      rc = filter ? keepFlag(&fresh, "orv-filterAclInherit", ACLTYPE_INHERIT, deleted, ari->aclinfo->inherit)
                  : keepFlag(&fresh, "aclPropagate", ACLTYPE_ACLPROP, deleted, ari->aclinfo->aclprop);
      // The cleanup may have left flag rows, for filter ACLs above all; they have to go before
      // AddAclAttributes writes the full set.
      if (rc == 0) rc = DeleteAcl(ari);
      if (rc == 0) rc = AddAclAttributes(ari, fresh, &aclprop, &inherit);
      // Added and deleted are passed as 0 on purpose: the entry stays its own source, so
      // descendants move only if the propagation flag differs from the loaded one.
      if (rc == 0) rc = UpdateSrc(0, 0, ACLTYPE_ACLPROP, ari, aclprop, ACL_KIND_ACL);
      if (rc == 0 && gat) rc = InvalidateSourceCache(gat);
      if (rc == 0 && gat) rc = AclCacheDeleteEntry(ari->targeteid, gat);
    }
    FreeAttrStruct(fresh);
    if (rc || fresh) return rc;
  }
  if (!removed && !inheritremoved) {
    if (ari->aclexplicit) {
      // -1 stands for a flag not given, so that the stored value can be put in below instead of a
      // default.
      aclprop = inherit = -1;
      int replaced = 0;
      CheckAclOrOwnerOp(acls, ACLTYPE_FILTER | ACLTYPE_ACLENTRY, &replaced, ACL_MODE_REPLACE, 0);
      if (replaced) {
        // The cleanup has already removed the old permission rows, so the new values need no
        // merging with them.
        rc = AddAclPermsToTables(ari, acls);
      } else {
        int emptied = 0;
        rc = ModifyExistingAclAttributes(acls, ari, &emptied);
        // Deleting values one by one can take the last of them; from here on that counts as a
        // whole deletion.
        if (rc == 0 && emptied) {
          rc = DeleteAcl(ari);
          removed = 1;
        }
      }
      if (rc) return rc;
      if (!removed) {
        // One flag value is enough: for an entry with its own ACL the check admits only the flag
        // that fits its acltype.
        for (attrstruct* a = acls; a; a = a->next) {
          const int t = typeOf(a);
          if (a->op == -1 || !hasValue(a) || !(t & (ACLTYPE_ACLPROP | ACLTYPE_INHERIT))) continue;
          rc = setProp((t & ACLTYPE_ACLPROP) ? &aclprop : &inherit, a->value);
          break;
        }
        if (rc) return rc;
        if (aclprop == -1) aclprop = ari->aclinfo->aclprop;
        if (inherit == -1) inherit = ari->aclinfo->inherit;
        rc = ari->aclinfo->acltype == 2 ? UpdateAclInheritAttr(ari->targeteid, inherit, ari->req, 0)
                                        : UpdateAclAttr(ari->targeteid, aclprop, ari->req, 0);
        if (rc) return rc;
      }
    } else {
      rc = AddAclAttributes(ari, acls, &aclprop, &inherit);
      if (rc) return rc;
    }
  }
  // A new value of aclPropagate moves sources as a replacement does.
  const bool propChanged = ((modified | added) & ACLTYPE_ACLPROP) != 0;
  // Only the permissions of an existing ACL changed. Descendants refer to this entry by its eid
  // and go on doing so, so dropping its own cached ACL is enough.
  if (!propChanged && ari->aclexplicit && !removed && !inheritremoved && !(deleted & ACLTYPE_ACLENTRY)) {
    return gat ? AclCacheDeleteEntry(ari->targeteid, gat) : 0;
  }
  if (removed) {
    aclprop = 1;
    // Marks the ACL as deleted for UpdateSrc even when the request only removed single values
    // until none was left.
    deleted |= ACLTYPE_ACL | ACLTYPE_ACLENTRY;
  }
  rc = UpdateSrc(added, deleted, modified, ari, aclprop, ACL_KIND_ACL);
  if (rc == 0 && gat) rc = InvalidateSourceCache(gat);
  if (rc == 0 && gat) rc = AclCacheDeleteEntry(ari->targeteid, gat);
  return rc;
}

int UpdateOwnerAttributes(accessrequestinfo* ari, attrstruct* owners) {
  if (!owners) return 0;
  int ownerprop = -1;
  int rc = CheckRestrictedOwnerModifyAttrs(owners, ari);
  int all = 0, added = 0, deleted = 0, modified = 0;
  if (rc == 0) rc = GetTypes(owners, &all, &added, &deleted, &modified);
  if (rc) return rc;
  int removed = 0;
  rc = CleanupExistingOwner(owners, &removed, ari);
  if (rc) return rc;
  gatstruct* gat = gatOf(ari);
  if (removed) {
    // Deleted as a whole and given values in the same modify.
    attrstruct* fresh = addingNodes(owners, ACLTYPE_OWNERENTRY, &rc);
    if (rc == 0 && fresh) {
      // Must read the loaded owner information, since the cleanup has already deleted the flag's
      // row. With ownerPropagate 0 in force, the new owners are stored with FALSE.
      rc = keepFlag(&fresh, "ownerPropagate", ACLTYPE_OWNERPROP, deleted, ari->ownerinfo->ownerprop);
      if (rc == 0) rc = AddOwnerAttributes(ari, fresh, &ownerprop);
      if (rc == 0) rc = UpdateSrc(0, 0, ACLTYPE_OWNERPROP, ari, ownerprop, ACL_KIND_OWNER);
      if (rc == 0 && gat) rc = InvalidateSourceCache(gat);
      if (rc == 0 && gat) rc = OwnerCacheDeleteEntry(ari->targeteid, gat);
    }
    FreeAttrStruct(fresh);
    if (rc || fresh) return rc;
  }
  if (!removed) {
    if (ari->ownerexplicit) {
      for (attrstruct* a = owners; a && rc == 0; a = a->next) {
        const int t = typeOf(a);
        if (a->op == -1 || !hasValue(a)) continue;
        if (t & ACLTYPE_OWNERENTRY) {
          // Drops what an earlier parse left on the node before the new owners are attached to it.
          FreeAclStruct(a->acl);
          a->acl = nullptr;
          rc = ParseEntryOwner(a->value, &a->acl);
          // An owner the syntax refuses (a forbidden subject too) is an invalid value.
          if (rc == 89 || rc < 0) rc = 21;
          // One value can name several owners; each is removed or written on its own, and the
          // first error ends both loops.
          for (aclstruct* o = a->acl; o && rc == 0; o = o->next)
            rc = a->op == ACL_MODE_DELETE_VALUES
                     ? BlankoutDnEidRows(ari->targeteid, ACL_KIND_OWNER, ari->req, o->dn)
                     : CreateOwnerDn(ari->targeteid, o->dn, static_cast<int>(o->dntype), ari->req);
        } else if (t & ACLTYPE_OWNERPROP) {
          rc = setProp(&ownerprop, a->value);
        }
      }
      if (rc) return rc;
      // A new ownerPropagate value is written as a replacement is.
      if ((modified & ACLTYPE_OWNER) || ownerprop != -1) {
        // Replacing only the owners gives no flag value, so the loaded one is written again.
        rc = UpdateOwnerAttr(ari->targeteid, ownerprop == -1 ? ari->ownerinfo->ownerprop : ownerprop, ari->req, 0);
        if (rc) return rc;
      }
    } else {
      rc = AddOwnerAttributes(ari, owners, &ownerprop);
      if (rc) return rc;
    }
  }
  const bool propChanged = ((modified | added) & ACLTYPE_OWNERPROP) != 0;
  // The entry stays the source for the same descendants, so only its own cached owners are
  // dropped.
  if (!propChanged && ari->ownerexplicit && !removed && !(deleted & ACLTYPE_OWNER))
    return gat ? OwnerCacheDeleteEntry(ari->targeteid, gat) : 0;
  // A flag still unknown counts as 1, which makes UpdateSrc pass the owner kind as scope instead
  // of -1.
  if (ownerprop == -1) ownerprop = 1;
  if (removed) deleted |= ACLTYPE_OWNER | ACLTYPE_OWNERENTRY;
  rc = UpdateSrc(added, deleted, modified, ari, ownerprop, ACL_KIND_OWNER);
  if (rc == 0 && gat) rc = InvalidateSourceCache(gat);
  if (rc == 0 && gat) rc = OwnerCacheDeleteEntry(ari->targeteid, gat);
  return rc;
}

// Entry point for add and modify; other operations, or a null record, return 0 with nothing done.
int UpdateRestrictedAttributes(accessrequestinfo* ari, attrstruct* attrs, int optype, rdbminfo* be) {
  if (!ari || (optype != ACL_OP_MODIFY && optype != ACL_OP_ADD)) return 0;
  attrstruct *acls = nullptr, *owners = nullptr;
  int rc = 0;
  for (attrstruct* a = attrs; a && rc == 0; a = a->next) {
    const int t = typeOf(a);
    // Must come before the mask tests: -1 has all bits set and would pass for an ACL attribute.
    if (t == -1) continue;
    // The nodes are rebuilt in new lists, so the checks can rewrite op without changing the
    // caller's list.
    if (t & ACLTYPE_ACL) rc = AddAttribute(&acls, a->name, a->value, a->op, a->attrclass, a->attrinfo, 0);
    else if (t & ACLTYPE_OWNER) rc = AddAttribute(&owners, a->name, a->value, a->op, a->attrclass, a->attrinfo, 0);
  }
  if (rc == 0 && optype == ACL_OP_ADD) {
    rc = AddNewObjectWithAcl(ari, acls, owners);
  } else if (rc == 0 && (acls || owners)) {
    // Taken before the state is read, so that the checks judge the same state the updates then
    // change.
    AclTakeWriteLock(ari, be);
    rc = GetAclAttributes(ari);
    // Owners go first; if they fail, the ACL is not touched.
    if (rc == 0) rc = UpdateOwnerAttributes(ari, owners);
    if (rc == 0) rc = UpdateAclAttributes(ari, acls);
    // What the request record holds may no longer be what is in force.
    const int ae = ari->aclexplicit, oe = ari->ownerexplicit;
    ResetAccessRequestStruct(ari, ARI_RESET_ACL | ARI_RESET_OWNER);
    // Saved before the reset and put back, so the record still tells whether the entry had its own
    // ACL and owners when they were loaded.
    ari->aclexplicit = ae;
    ari->ownerexplicit = oe;
  }
  FreeAttrStruct(acls);
  FreeAttrStruct(owners);
  return rc;
}

// Removes what the access tables hold for an entry that is being deleted. Needs a record with a
// request, otherwise it returns 1; the first failing table ends the work, and the caches are then
// left alone.
int DeleteRestrictedAttributes(accessrequestinfo* ari) {
  if (!ari || !ari->req) return 1;
  const int E = ari->targeteid;
  _RDBMRequest* req = ari->req;
  int rc = RemoveAllEidRows(E, ACL_TABLE_ACLPERM, req);
  // Rows are removed by DN as well as by eid; without a target DN this step is left out.
  if (rc == 0 && ari->targetdn) rc = RemoveAllDnRows(E, ACL_KIND_ACL, req, ari->targetdn);
  if (rc == 0) rc = RemoveAllEidRows(E, ACL_TABLE_ACLPROP, req);
  if (rc == 0) rc = RemoveAllEidRows(E, ACL_TABLE_ACLINHERIT, req);
  if (rc == 0) rc = RemoveAllEidRows(E, ACL_TABLE_ENTRYOWNER, req);
  if (rc == 0 && ari->targetdn) rc = RemoveAllDnRows(E, ACL_KIND_OWNER, req, ari->targetdn);
  if (rc == 0) rc = RemoveAllEidRows(E, ACL_TABLE_OWNERPROP, req);
  if (rc == 0) rc = RemoveAllEidRows(E, ACL_TABLE_SRC, req);
  gatstruct* gat = gatOf(ari);
  if (rc == 0 && gat) {
    // The source cache loses just this entry, while the owner and ACL caches are invalidated as a
    // whole.
    rc = SourceCacheDeleteEntry(E, gat);
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "Invalidating owner cache \n");
    if (rc == 0) rc = InvalidateOwnerCache(gat);
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "Owner tree gone \n");
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "Invalidating acl cache \n");
    if (rc == 0) rc = InvalidateAclCache(gat);
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "Acl tree gone \n");
  }
  return rc;
}

// Works out the sources again after a move. The record, the back end and its cache block are all
// required, and a missing one gives 1 before any table is read.
int UpdateSrcForModDn(accessrequestinfo* ari, rdbminfo* be) {
  if (!ari) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - UpdateSrcForModDn: accessInfo is NULL.\n");
    return 1;
  }
  if (!be) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - UpdateSrcForModDn: beinfo is NULL.\n");
    return 1;
  }
  gatstruct* gat = static_cast<gatstruct*>(be->aclcache);
  if (!gat) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - UpdateSrcForModDn: beinfo->gat is NULL.\n");
    return 1;
  }
  int rc = GetAclAttributes(ari);
  if (rc) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - UpdateSrcForModDn: GetAclAttributes failed. rc=%d\n", rc);
    return rc;
  }
  // An entry with both its own ACL and its own owners takes neither from above, so the move
  // changes no source of its own.
  if (ari->aclexplicit == 1 && ari->ownerexplicit == 1) return 0;
  const int E = ari->targeteid;
  // Copied out first, because GetAncestorProp is given this same record.
  const int oldOwner = ari->ownerinfo->srceid, oldAcl = ari->aclinfo->srceid;
  const bool ownOwners = ari->ownerexplicit == 1, ownAcl = ari->aclexplicit == 1;
  int ownsrc = -1, aclsrc = -1, acltype = 1;
  // The search starts from the parent in the record; unlike ancestorSources, this does not look
  // the parent up.
  rc = GetAncestorProp(ari, &ownsrc, &aclsrc, &acltype, ari->parenteid);
  if (rc) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - UpdateSrcForModDn: GetAncestorProp failed. rc=%d\n", rc);
    return rc;
  }
  // The subtree moves with the entry: rows that inherited the old source
  // through it get the new one (rows with sources of their own, or from
  // inside the subtree, hold other values and stay).
  bool changed = false;
  // Moved from below source 10 to below source 20, the entry has oldOwner 10 and ownsrc 20, so
  // rows in its subtree that name 10 now get 20. With equal sources nothing is written.
  if (!ownOwners && ownsrc != oldOwner) {
    changed = true;
    rc = UpdateDescendants(E, ownsrc, -1, ari->req, ACL_KIND_OWNER, ACL_KIND_OWNER, oldOwner);
    if (rc) RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - UpdateSrcForModDn: UpdateDescendants owner failed. rc=%d\n", rc);
  }
  // Judged apart from the owners, as an entry may have its own owners and still inherit its ACL.
  if (rc == 0 && !ownAcl && aclsrc != oldAcl) {
    changed = true;
    rc = UpdateDescendants(E, aclsrc, acltype, ari->req, ACL_KIND_ACL, ACL_KIND_ACL, oldAcl);
    if (rc) RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - UpdateSrcForModDn: UpdateDescendants acl failed. rc=%d\n", rc);
  }
  // changed is set before the update is tried, so the source cache is dropped even after a failed
  // one; that earlier error is the code returned.
  if (changed && gat->cache_on) {
    int crc = InvalidateSourceCache(gat);
    if (rc == 0) rc = crc;
  }
  return rc;
}
