/*
 * dn_lookup.h - a normalised DN looked up in LDAP_ENTRY: its row or its
 * EID, and for a missing DN the nearest existing ancestor (matched DN).
 *
 * Each lookup runs on the request's connection (or the fallback given),
 * with statements prepared once per connection. The DN is compared whole:
 * the truncated column narrows and the full column decides by equality, so
 * the characters of a DN never act as a pattern.
 */
#ifndef WEV_STORE_SEARCH_DN_LOOKUP_H
#define WEV_STORE_SEARCH_DN_LOOKUP_H

#include "platform/host/include/slap_records.h"
#include "store/core/include/rdbm.h"

int dn_cache_dn2entry(_RDBMRequest* req, const char* ndn, char** matched, entry** e, int parseFlags,
                      connection_entry* fallback);
int dn_cache_dn2id(_RDBMRequest* req, const char* ndn, int* eid, connection_entry* fallback);
int dn_cache_dn2id_ext(_RDBMRequest* req, const char* ndn, char** matched, int* eid, connection_entry* fallback);
int rebind_d2e_hstmts(rdbminfo* ri, connection_entry* ce);

// The entry of a DN read-locked from the entry cache (released with
// entry_cache_release_entry_lock); 32 with the matched DN when missing.
int dn_lookup_entry_locked(_RDBMRequest* req, const char* ndn, int* eid, entry** e, char** matched);

#endif
