/*
 * eid_lookup.h - from an entry identifier to its parent and to its DN.
 */
#ifndef WEV_STORE_UPDATE_EID_LOOKUP_H
#define WEV_STORE_UPDATE_EID_LOOKUP_H

#include "store/core/include/rdbm.h"

// The ACL and owner sources that are no entry.
enum { RDBM_DEFAULT_ACL_SOURCE = -1, RDBM_DEFAULT_OWNER_SOURCE = -2 };

// The parent EID of an entry, on the request's connection: 0, 32 when no
// row has the EID, or an LDAP code.
int rdbm_eid_get_peid(_RDBMRequest* req, long eid, long* peid);
// The DN of an entry (the caller frees it); "default" for the two default
// sources. 0, or the look-up's code; 90 without memory.
int rdbm_eid2dn(_RDBMRequest* req, long eid, char** dn);

#endif
