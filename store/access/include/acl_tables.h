/*
 * acl_tables.h - the six access-control tables and the loading of what is
 * in force for an entry.
 *
 * ACLPERM (one row per class permission of a subject), ACLPROP,
 * ACLINHERIT, ENTRYOWNER, OWNERPROP and SRC (per entry: whose ACL and
 * owners apply). Subject DNs are found through their 240-byte key and
 * compared in full with "=", so no character of a DN acts as a wildcard.
 * Every value is bound. The ACLPERM and SRC inserts and the four readers
 * stay prepared on each pooled connection; the rest are prepared per call.
 * Nothing here commits: the operation does.
 */
#ifndef WEV_STORE_ACCESS_ACL_TABLES_H
#define WEV_STORE_ACCESS_ACL_TABLES_H

#include "include/wev_export.h"
#include "platform/qx7/include/sqlcli.h"
#include "store/access/include/acl.h"
#include "store/core/include/rdbm.h"

enum { ACL_DN_MAX = 4000, ACL_KEY_MAX = 240 };

// Selectors of RemoveAllEidRows.
enum {
  ACL_TABLE_ACLPROP = 1,
  ACL_TABLE_ACLPERM = 2,
  ACL_TABLE_OWNERPROP = 4,
  ACL_TABLE_ENTRYOWNER = 8,
  ACL_TABLE_SRC = 16,
  ACL_TABLE_ACLINHERIT = 32,
};
// Kinds of the DN-row functions.
enum { ACL_KIND_ACL = 1, ACL_KIND_OWNER = 16 };

// The statements and bound buffers of one pooled connection.
struct aclStmtStruct;
void free_aclStmtStruct(aclStmtStruct* s);

// "SCHEMA.TABLE" of one of the six tables (selector) for the store.
int acl_table_name(const rdbminfo* ri, int selector, char* buf, size_t size);

// Creates the six tables and their indexes on the request's connection and
// writes the default rows (InitializeAclTables). An LDAP result code.
int create_acl_tables(_RDBMRequest* req);

// ---- Keys ----
// These four are the offline bulk loader's too (by name).
WEV_EXTERN_C_BEGIN
WEV_EXPORT int getDnTrunc(const char* dn, char** key, int* keylen, int* allocated);
WEV_EXPORT void freeDnTrunc(char* key, int allocated);
WEV_EXPORT int checkProp(int* value, int which, _RDBMRequest* req, int eid);
WEV_EXPORT int GetSrcTableInfo(int* aclsrc, int* ownsrc, int* acltype, int eid, _RDBMRequest* req);
WEV_EXTERN_C_END

// ---- Writers ----
int InsertAclEntry(int eid, aclstruct* subject, permstruct* perm, _RDBMRequest* req);
int InsertAclValues(aclstruct* acl, accessrequestinfo* ari, int mode);
int CreateOwnerDn(int eid, const char* dn, int dntype, _RDBMRequest* req);
int UpdateOwnerAttr(int eid, int ownerprop, _RDBMRequest* req, int insert);
int CreateEntryInOwnerPropTable(int eid, int ownerprop, _RDBMRequest* req);
int UpdateAclAttr(int eid, int aclprop, _RDBMRequest* req, int insert);
int CreateEntryInAclPropTable(int eid, int aclprop, _RDBMRequest* req);
int UpdateAclInheritAttr(int eid, int inherit, _RDBMRequest* req, int insert);
int CreateEntryInAclInheritTable(int eid, int inherit, _RDBMRequest* req);
int AddToSrcTable(int eid, int ownsrc, int aclsrc, int acltype, _RDBMRequest* req);
int RemoveAllEidRows(int eid, int selector, _RDBMRequest* req);
int DeleteDnEidRows(int eid, int kind, _RDBMRequest* req, const char* dn);
int BlankoutDnEidRows(int eid, int kind, _RDBMRequest* req, const char* dn);
int RemoveAllDnRows(int eid, int kind, _RDBMRequest* req, const char* dn);
int ModRdnUpdate(_RDBMRequest* req, int eid, const char* newdn, int kind, const char* olddn);
int UpdateDescendants(int aeid, int newsrc, int newtype, _RDBMRequest* req, int kind, int scope, int oldsrc);

// ---- Readers ----
// checkProp and the three below return SQL-layer codes: DBX_SUCCESS with
// *value set, DBX_NO_DATA without a row.
int checkOwnerProp(ownerinfostruct* info, _RDBMRequest* req, int eid);
int checkAclProp(aclinfostruct* info, _RDBMRequest* req, int eid);
int checkAclInherit(aclinfostruct* info, _RDBMRequest* req, int eid);
int GetAclTableInfo(aclinfostruct* info, _RDBMRequest* req, int srceid);
int GetFilterAclTableInfo(aclinfostruct* info, _RDBMRequest* req, int srceid);
int GetOwnerTableInfo(ownerinfostruct* info, _RDBMRequest* req, int srceid);
int AclsDefinedinDB(_Backend* be, int* defined, SQLHDBC hdbc);
int reset_hstmt(SQLHSTMT hstmt);
// The parent of an entry from its row: 0 with *peid (-1 for a top entry),
// 32 when the entry has no row.
int acl_parent_eid(_RDBMRequest* req, int eid, int* peid);

// ---- What is in force for an entry ----
int GetSrcInfo(int* aclsrc, int* ownsrc, int* acltype, int eid, _RDBMRequest* req);
int GetAclInfo(aclinfostruct** info, _RDBMRequest* req, int srceid);
int GetOwnerInfo(ownerinfostruct** info, _RDBMRequest* req, int srceid);
int GetFilterAclInfo(aclinfostruct** chain, _RDBMRequest* req, int srceid, entry* e);
int GetEffectiveAclAttributes(accessrequestinfo* ari, entry* e);
int GetAclAttributes(accessrequestinfo* ari);
int GetExplicitAclAttributes(accessrequestinfo* ari);
int MergeEffectiveFilterAcls(aclinfostruct* chain, aclstruct** out);
int InitializeAclTables(_RDBMRequest* req);

#endif
