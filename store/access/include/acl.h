/*
 * acl.h - the records of the store's access control, and the syntax of the
 * ACL and owner values.
 *
 * ACLs, owners, the source row of an entry, attribute lists and the
 * per-operation access request are plain singly linked heap records; new
 * nodes go to the head of their list. A record's strings share its
 * allocation, so one free releases node and strings. Functions return 0,
 * 90 when memory runs out, 89 for a bad argument and 16 when an item to
 * remove is missing, unless said otherwise.
 *
 * ACL values (aclEntry, orv-filterAclEntry) and owner values (entryOwner)
 * are ":"-separated token lists: subject type, DN (plain or in double
 * quotes), for filter ACLs a filter, then class permissions. The writer
 * produces the canonical text the parser reads back to the same record.
 */
#ifndef WEV_STORE_ACCESS_ACL_H
#define WEV_STORE_ACCESS_ACL_H

#include "include/wev_export.h"

#include "platform/host/include/slap_records.h"

struct _RDBMRequest;

// Permission bits.
enum { ACL_PERM_R = 1, ACL_PERM_W = 2, ACL_PERM_S = 4, ACL_PERM_C = 8, ACL_PERM_A = 16, ACL_PERM_D = 32 };
// Attribute classes.
enum {
  ACL_CLASS_NONE = 0,
  ACL_CLASS_NORMAL = 1,
  ACL_CLASS_SENSITIVE = 2,
  ACL_CLASS_CRITICAL = 4,
  ACL_CLASS_RESTRICTED = 8,
  ACL_CLASS_SYSTEM = 16,
  ACL_CLASS_OBJECT = 32,
  ACL_CLASS_ATTR = 256,
};
// Subject types.
enum { ACL_DNTYPE_ACCESSID = 1, ACL_DNTYPE_GROUP = 2, ACL_DNTYPE_ROLE = 4 };
// Parse and modification modes (the op of an attribute node).
enum { ACL_MODE_ADD_ENTRY = 1, ACL_MODE_ADD = 9, ACL_MODE_DELETE = 10, ACL_MODE_DELETE_VALUES = 11, ACL_MODE_REPLACE = 12 };
// Parser result codes beside the LDAP ones.
enum { ACL_SYNTAX_ERROR = -3, ACL_UNKNOWN_TYPE = -4 };
// Type bits of the restricted attributes (AttrToAclType).
enum {
  ACLTYPE_ACL = 1,
  ACLTYPE_FILTER = 2,
  ACLTYPE_ACLPROP = 4,
  ACLTYPE_ACLENTRY = 8,
  ACLTYPE_OWNER = 16,
  ACLTYPE_OWNERENTRY = 32,
  ACLTYPE_OWNERPROP = 64,
  ACLTYPE_INHERIT = 128,
  ACLTYPE_ACLSRC = 256,
  ACLTYPE_OWNSRC = 512,
  ACLTYPE_EFFECTIVE = 1024,
};

extern const char ACL_DN_THIS[];           // "CN=THIS"
extern const char ACL_DN_ANYBODY[];        // "CN=ANYBODY"
extern const char ACL_DN_AUTHENTICATED[];  // "CN=AUTHENTICATED"

struct permstruct {
  unsigned attrclass;
  char* attrname;  // class 256: the schema record's name (not owned)
  int grant;
  int deny;
  permstruct* next;
};

struct aclstruct {
  permstruct* perms;
  char* dn;
  unsigned dntype;
  char* filter;  // filter ACLs only, else null
  aclstruct* next;
};

struct ownerdnstruct {
  char* dn;
  unsigned dntype;
  ownerdnstruct* next;
};

struct aclinfostruct {
  aclinfostruct* next;  // cache recency list
  aclinfostruct* prev;
  int aclprop;  // 1 TRUE, else FALSE, -1 not loaded
  int srceid;   // 0 nothing loaded, -1 root default, -2 default filter ACL
  int acltype;  // 1 ordinary, 2 filter-based, -1 unknown
  int inherit;  // 1, 0, -1 not set
  aclstruct* acls;
  aclinfostruct* chain;  // filter ACLs of several ancestors; owned by the head
};

struct ownerinfostruct {
  ownerinfostruct* next;
  ownerinfostruct* prev;
  int ownerprop;
  int srceid;
  ownerdnstruct* owners;
};

struct sourcestruct {
  sourcestruct* next;
  sourcestruct* prev;
  int eid;
  int aclsrc;
  int ownsrc;
  int acltype;
};

struct attrstruct {
  char* name;
  char* value;
  int namelen;  // with the terminator
  unsigned attrclass;
  int op;
  int denied;  // -1 not evaluated, 0 granted, 1 denied
  aclstruct* acl;  // owned
  asyntaxinfo* attrinfo;
  attrstruct* next;
};

struct accessrequestinfo {
  int parenteid;
  int targeteid;
  char* targetdn;
  void* groups;
  char* subjectdn;
  char* subjectalias;
  ldap_escDN* newdn;
  aclinfostruct* aclinfo;
  ownerinfostruct* ownerinfo;
  _RDBMRequest* req;
  int ownerexplicit;
  int aclexplicit;
  entry* entry_;
};

// ---- Attribute lists ----
WEV_EXPORT int AddAttribute(attrstruct** list, const char* name, const char* value, int op, unsigned attrclass,
                 asyntaxinfo* attrinfo, int dedup);
attrstruct* DupAttrStruct(attrstruct* list);
WEV_EXPORT void FreeAttrStruct(attrstruct* list);

// ---- Subjects and class permissions ----
int AddAclEntry(aclstruct** list, const char* dn, unsigned dntype, const char* filter);
int FindAclEntry(aclstruct* list, const char* dn, unsigned dntype, const char* filter, aclstruct** found);
int FindandRemoveAclEntry(aclstruct** list, const char* dn, unsigned dntype, const char* filter, aclstruct** found);
int AddClassPerm(aclstruct* subject, unsigned attrclass, int grant, int deny, char* attrname, permstruct** out);
int RemoveClassPerm(aclstruct* subject, unsigned attrclass, int grant, int deny, const char* attrname,
                    permstruct** out);
int EraseClassPerms(aclstruct* subject);
void FreeClassPerms(permstruct* list);
WEV_EXPORT void FreeAclStruct(aclstruct* list);
int AddAclValue(const char* dn, unsigned dntype, unsigned attrclass, int grant, int deny, aclstruct** list,
                char* attrname, const char* filter);
int DupAclEntry(aclstruct** list, const char* dn, unsigned dntype, const char* filter, aclstruct* src);
int DupAclStruct(aclstruct** out, aclstruct* src);

// ---- Owners ----
int AddOwnerDn(ownerdnstruct** list, const char* dn, unsigned dntype);
void FreeOwnerDnStruct(ownerdnstruct* list);
int CreateOwnerInfoStruct(ownerinfostruct** out, int ownerprop);
int DupOwnerInfoStruct(ownerinfostruct** out, const ownerinfostruct* src);
void FreeOwnerInfoStruct(ownerinfostruct* info);

// ---- ACL information ----
int CreateAclInfoStruct(aclinfostruct** out);
void FreeAclInfoStruct(aclinfostruct* info);
void FreeAclInfoList(aclinfostruct** head);
int DupAclInfoStruct(aclinfostruct** out, const aclinfostruct* src);

// ---- Sources ----
int CreateSourceInfoStruct(sourcestruct** out, int aclsrc, int ownsrc, int acltype, int eid);
void FreeSourceInfoStruct(sourcestruct* s);

// ---- Access-request records ----
enum { ARI_RESET_ACL = 1, ARI_RESET_OWNER = 16 };
WEV_EXPORT int CreateAccessRequestStruct(accessrequestinfo** out);
WEV_EXPORT void ResetAccessRequestStruct(accessrequestinfo* ari, int flags);
WEV_EXPORT void FreeAccessRequestInfoStruct(accessrequestinfo* ari);

// ---- Value syntax ----
WEV_EXPORT int AttrToAclType(const char* name, const asyntaxinfo* info);
WEV_EXPORT int ParseAclEntry(char* value, unsigned typebits, aclstruct** out, int mode, aclstruct* existing, int* emptied,
                  accessrequestinfo* ari);
WEV_EXPORT int ParseEntryOwner(char* value, aclstruct** out);
int GetTypes(attrstruct* mods, int* all, int* added, int* deleted, int* modified);
int GetCompleteAclVal(aclstruct* list, attrstruct** out, const attrstruct* like, int typebits);
int GetCompleteOwnerValue(const ownerinfostruct* info, attrstruct** out, const attrstruct* like,
                          const char* admindn);
int GetSubjectVal(char** out, const char* dn, int dntype);
int GetFilterVal(char** buf, const char* filter);
int GetClassPerms(char** buf, const permstruct* perms);

// Tokenisers (they cut buf in place).
void getNextValue(char* buf, char** token, char** rest);
int getDnValue(char* p, char** dn, char** rest);
int ParseDnType(const char* token, int* type);
int CheckDNValue(const char* normdn, int type);
int ParsePerms(const char* token, int* bits);
int CheckPerms(const permstruct* perm, const asyntaxinfo* info);
// Attribute class text: 0 with the class (and for 256 the schema record),
// or -1.
int ParseAttributeClass(const char* text, int* attrclass, asyntaxinfo** attribute);

#endif
