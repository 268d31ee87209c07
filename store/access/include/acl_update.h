/*
 * acl_update.h - the ACL-table upkeep of the store's updates: the rows of
 * an entry's ACL and owners and its SRC row (whose ACL and whose owners
 * apply to it) on add, modify, delete and modify-DN, and the walks up the
 * ancestors that find the closest propagating source.
 *
 * Everything runs after the access check granted the update (ProcessAcls),
 * on the request's pooled connection inside the operation's transaction;
 * nothing here commits. Attribute lists are attrstruct lists, one node
 * per value, with the node's op the modification kind (9 add, 10 delete,
 * 11 delete a value, 12 replace, -1 nothing to do; 1 for an added entry).
 * Results are LDAP result codes or the negative internal codes of
 * acl_eval.h that ProcessAcls maps.
 */
#ifndef WEV_STORE_ACCESS_ACL_UPDATE_H
#define WEV_STORE_ACCESS_ACL_UPDATE_H

#include "store/access/include/acl.h"
#include "store/core/include/rdbm.h"

// ---- Entry points (called by ProcessAcls) ----
// optype 5 (modify) or 1 (add) with the entry's restricted attributes;
// other types do nothing. A modify that changes ACL or owner attributes
// takes the write side of the ACL lock until its transaction ends
// (ReleaseAclWriteLock).
int UpdateRestrictedAttributes(accessrequestinfo* ari, attrstruct* attrs, int optype, rdbminfo* be);
// The deleted entry's rows go; rows of other entries naming it as subject
// are blanked and owner rows naming it read as the administrator.
int DeleteRestrictedAttributes(accessrequestinfo* ari);
// A move under ari->parenteid: the SRC rows of the entry and of its
// subtree that inherited through the old place get the sources found
// from the new parent.
int UpdateSrcForModDn(accessrequestinfo* ari, rdbminfo* be);

// ---- Modify ----
int UpdateAclAttributes(accessrequestinfo* ari, attrstruct* acls);
int UpdateOwnerAttributes(accessrequestinfo* ari, attrstruct* owners);
int CheckRestrictedAclModifyAttrs(attrstruct* acls, accessrequestinfo* ari);
int CheckRestrictedOwnerModifyAttrs(attrstruct* owners, accessrequestinfo* ari);
int CleanupExistingAcl(attrstruct* acls, int* removed, accessrequestinfo* ari);
int CleanupExistingFilterAcl(attrstruct* acls, int* removed, int* inheritremoved, accessrequestinfo* ari);
int CleanupExistingOwner(attrstruct* owners, int* removed, accessrequestinfo* ari);
int ModifyExistingAclAttributes(attrstruct* acls, accessrequestinfo* ari, int* emptied);
int DeleteAcl(accessrequestinfo* ari);
int DeleteOwner(accessrequestinfo* ari);
// *found: whether a node of that kind shares a bit with typemask (with
// emptyonly: whether the last such node has no value). Always 0.
int CheckAclOrOwnerOp(attrstruct* list, int typemask, int* found, int kind, int emptyonly);
// Re-points SRC rows after the target's ACL (kind 1) or owners (kind 16)
// changed; newprop is the propagation value after the change.
int UpdateSrc(int added, int deleted, int modified, accessrequestinfo* ari, int newprop, int kind);
int ChangeDelLegalCheck(int, int, int, int);

// ---- Add ----
int AddNewObjectWithAcl(accessrequestinfo* ari, attrstruct* acls, attrstruct* owners);
int CheckRestrictedAddAclAttrs(attrstruct* acls, int* aclsrc, int* acltype, int eid);
int CheckRestrictedAddOwnAttrs(attrstruct* owners, int* ownsrc, int eid);
// The closest ancestor from start (upwards) whose owners / ACL reach
// their descendants: its source, else -1 (ACL type 1).
int GetAncestorOwnerProp(accessrequestinfo* ari, int* ownsrc, int start);
int GetAncestorAclProp(accessrequestinfo* ari, int* aclsrc, int* acltype, int start);
int GetAncestorProp(accessrequestinfo* ari, int* ownsrc, int* aclsrc, int* acltype, int start);
int AddAclAttributes(accessrequestinfo* ari, attrstruct* acls, int* aclprop, int* inherit);
int AddAclPermsToTables(accessrequestinfo* ari, attrstruct* acls);
int InsertNewAclValues(aclstruct* acl, accessrequestinfo* ari);
int AddOwnerAttributes(accessrequestinfo* ari, attrstruct* owners, int* ownerprop);
// "TRUE" 1, "FALSE" 0 (any case); anything else 21.
int setProp(int* value, const char* text);

#endif
