/*
 * acl_cache.h - the administrator table (GAT) with its built-in grants,
 * and the three ACL caches that hang on it.
 *
 * The caches (ACL information, owner information, ACL source) are AVL
 * trees over the entry ID with a least-recently-used list threaded through
 * the cached records. Each has its own mutex; callers always get copies.
 * A full cache is trimmed to three quarters of its maximum before the next
 * record goes in.
 */
#ifndef WEV_STORE_ACCESS_ACL_CACHE_H
#define WEV_STORE_ACCESS_ACL_CACHE_H

#include <pthread.h>

#include "platform/host/include/slap_backend.h"
#include "store/access/include/acl.h"

// One cache. head is the most recently used record, tail the least.
struct aclcache {
  int max_size;
  int cur_size;
  Avlnode* root;
  void* head;
  void* tail;
  pthread_mutex_t mutex;
};

// Subject kinds of the built-in rows.
enum { GAT_ADMIN = 1, GAT_PRIVILEGED = 2, GAT_OTHER = 3, GAT_CARRIED = 4 };

struct gatrow {
  int objperms;
  int attrperms;
  int attrclass;
  int kind;
  gatrow* next;
};

struct gatstruct {
  char* admin;
  gatrow* rows;
  int cache_on;
  aclcache source_cache;
  aclcache owner_cache;
  aclcache acl_cache;
  int acls_in_db;
  pthread_mutex_t mutex;
};

// The administrator table of a back end (hung on its private block).
gatstruct* rdbm_gat(_Backend* be);

extern char* ANYBODY_STR;

int InitializeGat(_Backend* be);
void FreeGAT(_Backend* be);
int AddToGAT(char* dn, int type, _Backend* be);
int SetACLinGAT(_Backend* be, int aclsInDatabase);
int CheckGATId(int requested, int classes, int* granted, accessrequestinfo* request);
void setACLCacheMaxSize(gatstruct* gat, int size);

int AclCacheAddEntry(int eid, aclinfostruct* info, gatstruct* gat);
int OwnerCacheAddEntry(int eid, ownerinfostruct* info, gatstruct* gat);
int SourceCacheAddEntry(int eid, int ownerSource, int aclSource, int aclType, gatstruct* gat);
int AclCacheFindEntry(int eid, aclinfostruct** out, gatstruct* gat);
int OwnerCacheFindEntry(int eid, ownerinfostruct** out, gatstruct* gat);
int SourceCacheFindEntry(int eid, int* ownerSource, int* aclSource, int* aclType, gatstruct* gat);
int AclCacheDeleteEntry(int eid, gatstruct* gat);
int OwnerCacheDeleteEntry(int eid, gatstruct* gat);
int SourceCacheDeleteEntry(int eid, gatstruct* gat);
int InvalidateAclCache(gatstruct* gat);
int InvalidateOwnerCache(gatstruct* gat);
int InvalidateSourceCache(gatstruct* gat);
void TrimAclCache(gatstruct* gat);
int TrimOwnerCache(gatstruct* gat);
int TrimSourceCache(gatstruct* gat);
int InvalidateAllAclCaches(gatstruct* gat);
int DeleteEntryFromAllAclCaches(int eid, gatstruct* gat);
int LRUTrimSize(const aclcache* c);
int isSame(int a, int b);

int AclInfoCacheIdCmp(const void* a, const void* b);
int OwnerInfoCacheIdCmp(const void* a, const void* b);
int SourceInfoCacheIdCmp(const void* a, const void* b);
int AclLRUAdd(aclcache* c, aclinfostruct* r);
int OwnerLRUAdd(aclcache* c, ownerinfostruct* r);
int SourceLRUAdd(aclcache* c, sourcestruct* r);
void AclLRUDelete(aclcache* c, aclinfostruct* r);
void OwnerLRUDelete(aclcache* c, ownerinfostruct* r);
void SourceLRUDelete(aclcache* c, sourcestruct* r);
void Print_AclLRU_List(aclcache* c);
void Print_OwnerLRU_List(aclcache* c);
void Print_SourceLRU_List(aclcache* c);

// Debug dumps (only when debug output is on).
void DumpAttrStruct(const attrstruct* a);
void DumpAclStruct(const aclstruct* a);
void DumpClassPerms(const permstruct* p);
void DumpAclInfoStruct(const aclinfostruct* a);
void DumpOwnerDnStruct(const ownerdnstruct* o);
void DumpOwnerInfoStruct(const ownerinfostruct* o);

#endif
