/*
 * acl_eval.h - the access decision of the store's operations.
 *
 * ProcessAcls is the one entry point: under the read side of the store's
 * ACL lock it checks the requester's right for the access type, carries
 * out the ACL-table upkeep of a granted update (acl_update.h) and maps the
 * internal negative codes to LDAP result codes. Every decision tries, in
 * this order, the administrator table (GAT), the entry's owners, then the
 * ACL in force for the entry. Within one set of permissions a deny beats a
 * grant; an access-id subject naming the requester replaces every group
 * and role decision.
 */
#ifndef WEV_STORE_ACCESS_ACL_EVAL_H
#define WEV_STORE_ACCESS_ACL_EVAL_H

#include <string>
#include <vector>

#include "include/wev_export.h"

#include "store/access/include/acl.h"
#include "store/core/include/rdbm.h"

// Access types (ProcessAcls optype).
enum {
  ACL_OP_ADD = 1,            // add permission on the parent
  ACL_OP_DELETE = 2,         // delete permission on the entry
  ACL_OP_MODDN_MOVE = 3,     // new superior: delete, add on the new parent, write
  ACL_OP_MODDN = 4,          // same parent: write on the listed attributes
  ACL_OP_MODIFY = 5,         // write
  ACL_OP_READ = 6,           // attributes returned with values: read and search
  ACL_OP_SEARCH = 7,         // filter attributes, attributes returned without values
  ACL_OP_COMPARE = 8,        // compare
  ACL_OP_RESTRICTED = 13,    // store restricted attributes without any check
};

// Internal codes of the checks (ProcessAcls maps them).
enum {
  ACL_ERR_PROP_WITHOUT_OWNER = -6,  // reported 50
  ACL_ERR_ACL_STATE = -7,           // reported 16
  ACL_ERR_OWNER_STATE = -8,         // reported 16
  ACL_ERR_OWNERSOURCE = -14,        // reported 50
};

// The requester of an operation: its normalised bound DN and alias, or
// "CN=ANYBODY" without a bound DN. The strings are the operation's. 0, 89.
int set_access_req_info_vals(accessrequestinfo* ari, Operation* op);

// The permission bits an access type needs; -1 for an unknown type.
int GetOpPermission(int optype);

// The access check of an operation for the entry e (the target; for an
// add its parent is taken by EID from ari->parenteid). attrs and
// restricted: for 6-8 the filter attributes and the attributes to return;
// for 4 and 5 the attributes to write and the restricted ones among them;
// for 1, 5 and 13 attrs also carries the restricted values to store.
// 0 or an LDAP result code (50 refused).
int ProcessAcls(accessrequestinfo* ari, int optype, attrstruct* attrs, attrstruct* restricted, entry* e);

// After the commit or rollback of an operation (or client transaction)
// that changed restricted attributes: releases the ACL write lock the
// upkeep took and clears the connection's mark. Nothing when not held.
void ReleaseAclWriteLock(_RDBMRequest* req);
// Upgrades the request's hold of the ACL lock to the write side (the read
// side this thread took in ProcessAcls is given up first) and marks the
// connection; nothing when the connection holds it already.
void AclTakeWriteLock(accessrequestinfo* ari, rdbminfo* ri);

int CheckObjectOperationPermission(rdbminfo* li, accessrequestinfo* ari, int optype, entry* e);
// strict: any denied attribute gives 50; else each attribute's denied
// field carries the answer and the call succeeds.
int CheckAttrAccess(accessrequestinfo* ari, int optype, attrstruct* attrs, int strict, entry* e);
// Access types 6, 7 and 8 for one entry: the filter attributes, the RDN's
// attributes, then the attributes to return or compare (marked denied
// for 6 and 7; 16 for a compare of an unreadable attribute, 32 for a
// compare on an entry whose name may not be read).
int CheckSearchResults(accessrequestinfo* ari, int optype, attrstruct* filterattrs, attrstruct* retattrs, entry* e);
// The types of dn's leftmost RDN, upper case, as the DN parser gives them,
// read straight from a plain RDN (the usual one of a name in normal form);
// false when the RDN needs the parser (escapes, quotes, blanks, hex form).
bool acl_plain_rdn_types(const char* dn, std::vector<std::string>* types);

int EvalObjAcl(aclinfostruct* chain, accessrequestinfo* ari, int perm);
int EvalAclAttr(aclinfostruct* chain, accessrequestinfo* ari, int perm, int* gatclasses, int classes,
                attrstruct* attrs, int optype, int strict);
// 0 when an owner in force matches the requester, 1 when none does, 50
// without a target.
int OwnerDnCheck(accessrequestinfo* ari);
// 0 when the subject (dn of type dntype) names the requester, 1 when not,
// else the failure of gathering the requester's groups.
int UserGroupCheck(const char* dn, int dntype, accessrequestinfo* ari, int isself);
// 0 equal DNs, 2 when either is null, 1 when either does not normalise,
// else non-zero.
WEV_EXPORT int DnCompare(const char* a, const char* b);
int EvalClassPerms(permstruct* perms, int classes, int perm, int* granted, const char* attrname);

// Replaces the requested restricted attributes by their values for e, as
// far as the requester may search them (nothing when it may not).
int GetRestrictedAttribute(accessrequestinfo* ari, attrstruct** attrs, int explicitonly, entry* e);

// The rules for an added entry of class orv-splitlevelParent (53 when
// broken); they set the operation's split-ACL-checked flag when they pass.
int checkForSplitAclsOnAdd(_Backend* be, Operation* op, entry* e);

#endif
